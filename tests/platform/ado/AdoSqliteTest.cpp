// The ADO objects over the SQLite ODBC driver: a real provider that needs no server.

#include <gtest/gtest.h>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/Command.h"
#include "tests/platform/ado/AdoTestSupport.h"

namespace platform::ado {
namespace {

using automation::MakeRef;
using zolt::testsupport::SqliteFile;

// Each test gets its own fixture object, and so its own database file and open connection; tables
// named t in different tests never meet. Members are destroyed in reverse order of declaration, so
// the connection reference goes before the folder that holds the file.
class AdoSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = MakeRef<Connection>();
    connection_->Open(file_.ConnectionString());
  }

  // A new command for each statement keeps parameters of an earlier one out. Parameters are
  // appended in the order of the vector, which has to match the question marks in the SQL. A
  // statement without rows also returns a recordset, but a closed one.
  Ref<Recordset> Run(const std::string& sql, std::vector<Ref<Parameter>> parameters = {}) {
    Ref<Command> command = MakeRef<Command>();
    command->SetActiveConnection(connection_);
    command->SetCommandText(sql);
    command->CommandType = adCmdText;
    for (const Ref<Parameter>& parameter : parameters) command->GetParameters().Append(parameter);
    return command->Execute();
  }

  Ref<Parameter> Param(DataTypeEnum type, Variant value) {
    Ref<Parameter> parameter = MakeRef<Parameter>();
    parameter->Type = type;
    parameter->Value = std::move(value);
    return parameter;
  }

  SqliteFile file_;
  Ref<Connection> connection_;
};

TEST_F(AdoSqlite, TypedParametersRoundTrip) {
  Run("create table t (i integer, r double, s varchar(40), d timestamp, b blob, n integer)");
  const DateValue when{2024, 2, 29, 13, 45, 7};
  // The blob is given with an explicit length of 3, because its first byte is zero and a plain C
  // string would end there.
  Run("insert into t values (?, ?, ?, ?, ?, ?)",
      {Param(adInteger, Variant::Integer(-42)), Param(adDouble, Variant::Double(2.5)),
       Param(adVarChar, Variant::String("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC")),  // été €
       Param(adDBTimeStamp, Variant::Date(when)), Param(adVarBinary, Variant::Bytes({"\0\1\2", 3})),
       Param(adInteger, Variant::Null())});

  Ref<Recordset> rows = Run("select i, r, s, d, b, n, length(s) from t");
  ASSERT_EQ(rows->State(), adStateOpen);
  ASSERT_FALSE(rows->Eof());
  Fields& fields = rows->GetFields();
  ASSERT_EQ(fields.Count(), 7);
  EXPECT_EQ(fields.Item(0).Value(), Variant::Integer(-42));
  // The select names this column r, so finding it as R shows that field names are matched without
  // regard to case.
  EXPECT_EQ(fields.Item("R").Value(), Variant::Double(2.5));
  EXPECT_EQ(fields.Item(2).Value(), Variant::String("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"));
  EXPECT_EQ(fields.Item(2).Type(), adVarChar);
  // The size is that of the declaration, varchar(40), not the length of the stored text.
  EXPECT_EQ(fields.Item(2).DefinedSize(), 40);
  EXPECT_EQ(fields.Item(3).Value(), Variant::Date(when));
  EXPECT_EQ(fields.Item(4).Value(), Variant::Bytes({"\0\1\2", 3}));
  EXPECT_TRUE(fields.Item(5).Value().IsNullOrEmpty());
  // The text takes 9 bytes in UTF-8 (2 + 1 + 2 + 1 + 3), so a length counted in bytes would show
  // here.
  EXPECT_EQ(fields.Item(6).Value(), Variant::Integer(5));  // five characters stored as UTF-8
  rows->MoveNext();
  EXPECT_TRUE(rows->Eof());
  // The inner catch checks the message and throws again, so that EXPECT_THROW still sees the
  // exception. A MoveNext that throws nothing fails at the outer macro.
  EXPECT_THROW(
      {
        try {
          rows->MoveNext();
        } catch (const EOleException& e) {
          EXPECT_STREQ(e.what(), AdoMessages::kNoCurrentRecord);
          throw;
        }
      },
      EOleException);
}

TEST_F(AdoSqlite, NonAsciiStatementTextReachesTheDriverIntact) {
  Run("create table t (s varchar(10))");
  Run("insert into t values ('\xC3\xBC\xE2\x82\xAC')");  // ü€ in the statement itself
  Ref<Recordset> rows = Run("select s, length(s) from t");
  EXPECT_EQ(rows->GetFields().Item(0).Value(), Variant::String("\xC3\xBC\xE2\x82\xAC"));
  // ü and € are two characters in five bytes. Text taken one byte to a character on its way to the
  // driver would be stored as five.
  EXPECT_EQ(rows->GetFields().Item(1).Value(), Variant::Integer(2));
}

// A closed recordset still answers State and gives an empty field list, while Eof and Close need
// an open one and throw.
TEST_F(AdoSqlite, ActionStatementGivesClosedRecordset) {
  Ref<Recordset> rows = Run("create table t (a integer)");
  EXPECT_EQ(rows->State(), adStateClosed);
  EXPECT_EQ(rows->GetFields().Count(), 0);
  EXPECT_THROW(rows->Eof(), EOleException);
  EXPECT_THROW(rows->Close(), EOleException);
}

TEST_F(AdoSqlite, ProviderErrorsCarryTheDriverMessage) {
  try {
    Run("select * from no_such_table");
    FAIL() << "no error";
  } catch (const EOleException& e) {
    // Only the table's name is looked for, so the test does not depend on the rest of the driver's
    // wording.
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  }
}

TEST_F(AdoSqlite, TransactionsCommitAndRollBack) {
  Run("create table t (a integer)");
  connection_->BeginTrans();
  EXPECT_THROW(connection_->BeginTrans(), EOleException);  // no nesting here
  Run("insert into t values (1)");
  connection_->RollbackTrans();
  connection_->BeginTrans();
  Run("insert into t values (2)");
  connection_->CommitTrans();
  // The commit above ended the transaction, so there is none left to commit.
  EXPECT_THROW(connection_->CommitTrans(), EOleException);
  Ref<Recordset> rows = Run("select count(*), max(a) from t");
  // Count and maximum together tell which row survived: 1 and 2 mean the second only. Had the
  // rollback done nothing, they would be 2 and 2.
  EXPECT_EQ(rows->GetFields().Item(0).Value(), Variant::Integer(1));
  EXPECT_EQ(rows->GetFields().Item(1).Value(), Variant::Integer(2));
}

TEST_F(AdoSqlite, SchemaRowsets) {
  Run("create table people (id integer primary key, name varchar(20), city varchar(20))");
  Run("create unique index ix_name on people (name, city)");
  Run("create view v as select name from people");

  Ref<Recordset> tables = connection_->OpenSchema(adSchemaTables);
  std::vector<std::string> seen;
  for (; !tables->Eof(); tables->MoveNext())
    seen.push_back(tables->GetFields().Item("TABLE_NAME").Value().InvariantText() + "=" +
                   tables->GetFields().Item("TABLE_TYPE").Value().InvariantText());
  // The rowset is searched rather than compared as a whole, so further tables in it do no harm.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "people=TABLE"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "v=VIEW"), seen.end());

  // Restrictions go by position. The fifth is the table name; the empty Variants before it leave
  // the catalog, schema, index name and type open.
  Ref<Recordset> indexes = connection_->OpenSchema(
      adSchemaIndexes, {Variant(), Variant(), Variant(), Variant(), Variant::String("people")});
  std::vector<std::string> columns;
  for (; !indexes->Eof(); indexes->MoveNext()) {
    Fields& f = indexes->GetFields();
    // The table's primary key can be listed as an index too, so other names are passed over.
    if (f.Item("INDEX_NAME").Value().InvariantText() != "ix_name") continue;
    EXPECT_EQ(f.Item("UNIQUE").Value(), Variant::Boolean(true));
    columns.push_back(f.Item("COLUMN_NAME").Value().InvariantText());
  }
  // An index gives one row for each of its columns, in the order of the index definition.
  EXPECT_EQ(columns, (std::vector<std::string>{"name", "city"}));
}

// The first result holds rows 1 and 2, the second only row 2. After the second Execute the first
// must still stand on 1 and then move to 2, so running the command again may not restart or close
// the statement the open result reads from.
TEST_F(AdoSqlite, PreparedCommandRunsAgainWhileAResultIsStillOpen) {
  Run("create table t (a integer)");
  Run("insert into t values (1)");
  Run("insert into t values (2)");
  Ref<Command> command = MakeRef<Command>();
  command->SetActiveConnection(connection_);
  command->SetCommandText("select a from t where a >= ? order by a");
  command->CommandType = adCmdText;
  command->Prepared = true;
  // Nothing appended yet: the collection asks the provider.
  ASSERT_EQ(command->GetParameters().Count(), 1);
  command->GetParameters().Item(0)->Type = adInteger;
  command->GetParameters().Item(0)->Value = Variant::Integer(1);
  Ref<Recordset> first = command->Execute();
  // The new value counts for the next Execute only; the result already open was selected with 1.
  command->GetParameters().Item(0)->Value = Variant::Integer(2);
  Ref<Recordset> second = command->Execute();
  EXPECT_EQ(first->GetFields().Item(0).Value(), Variant::Integer(1));
  EXPECT_EQ(second->GetFields().Item(0).Value(), Variant::Integer(2));
  first->MoveNext();
  EXPECT_EQ(first->GetFields().Item(0).Value(), Variant::Integer(2));
}

// Moves forward over five rows: moves made and the row reached (0 at the end).
struct TForwardMove {
  // Put in the trace, so that a failed check names its case.
  const char* name;
  int before;  // MoveNext calls first
  int count;
  int moved;
  int reached;
};

// A case starts on row before + 1. OntoTheLastRow starts on row 2 and makes 3 moves to row 5.
// PastTheEnd starts on row 3 and asks for 9, but only 3 can be made: to row 4, to row 5 and to the
// end, which counts as a move itself. A negative count moves nothing.
const TForwardMove kForwardMoves[] = {
    {"None", 0, 0, 0, 1},          {"OneRow", 0, 1, 1, 2},
    {"OntoTheLastRow", 1, 3, 3, 5}, {"OntoTheEnd", 0, 5, 5, 0},
    {"PastTheEnd", 2, 9, 3, 0},    {"Backwards", 0, -2, 0, 1},
};

TEST_F(AdoSqlite, MoveForwardReadsOnlyTheRowItReaches) {
  Run("create table t (a integer, s varchar(40))");
  for (int a = 1; a <= 5; ++a)
    Run("insert into t values (" + std::to_string(a) + ", 'Révision n°" + std::to_string(a) +
        " à 120 €')");
  for (const TForwardMove& move : kForwardMoves) {
    SCOPED_TRACE(move.name);
    // Each case selects anew, since the moves of the case before have used up its recordset.
    Ref<Recordset> rows = Run("select a, s from t order by a");
    for (int i = 0; i < move.before; ++i) rows->MoveNext();
    // Another statement on the connection leaves the result where it was.
    Run("update t set s = s where a = 1");
    EXPECT_EQ(rows->MoveForward(move.count), move.moved);
    EXPECT_EQ(rows->Eof(), move.reached == 0);
    if (move.reached == 0) {
      // At the end a further MoveForward returns 0, where MoveNext would throw.
      EXPECT_EQ(rows->MoveForward(1), 0);
      continue;
    }
    EXPECT_EQ(rows->GetFields().Item(0).Value(), Variant::Integer(move.reached));
    // The text carries the row's number, so both columns must come from the same row.
    EXPECT_EQ(rows->GetFields().Item(1).Value().AsText(),
              "Révision n°" + std::to_string(move.reached) + " à 120 €");
  }
}

TEST_F(AdoSqlite, ClosingTheConnectionClosesItsRecordsets) {
  Run("create table t (a integer)");
  Run("insert into t values (1)");
  Ref<Recordset> rows = Run("select a from t");
  ASSERT_EQ(rows->State(), adStateOpen);
  // The recordset is still referenced here, so it is the connection's Close that closes it and not
  // its own destruction. The object stays usable for State, but its values can no longer be read.
  connection_->Close();
  EXPECT_EQ(rows->State(), adStateClosed);
  EXPECT_THROW(rows->GetFields().Item(0).Value(), EOleException);
  try {
    connection_->Close();
    FAIL() << "closed twice";
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), AdoMessages::kObjectClosed);
  }
}

TEST_F(AdoSqlite, FieldValuesChangeOnlyInUpdatableRecordsets) {
  Run("create table t (a integer)");
  Run("insert into t values (1)");
  Ref<Recordset> readOnly = Run("select a from t");
  // Execute gives a read-only recordset, so setting a field is refused even though a current row
  // exists.
  EXPECT_THROW(readOnly->GetFields().Item(0).SetValue(Variant::Integer(5)), EOleException);

  Ref<Command> command = MakeRef<Command>();
  command->SetActiveConnection(connection_);
  command->SetCommandText("t");
  command->CommandType = adCmdTable;
  Ref<Recordset> editable = MakeRef<Recordset>();
  // The connection argument is null because the command passed as the source already has its
  // active connection. The optimistic lock is what makes the recordset updatable.
  editable->Open(command, nullptr, adOpenKeyset, adLockOptimistic, adCmdTable);
  editable->GetFields().Item("a").SetValue(Variant::Integer(5));
  // The new value is read back from the same recordset without an update call; the table itself is
  // not queried.
  EXPECT_EQ(editable->GetFields().Item("a").Value(), Variant::Integer(5));
}

TEST(AdoConnection, StateRulesAndProviderName) {
  Ref<Connection> connection = MakeRef<Connection>();
  EXPECT_EQ(connection->State(), adStateClosed);
  // Without a provider in the connection string the ODBC provider is the default.
  EXPECT_EQ(connection->Provider(), "MSDASQL");
  connection->SetConnectionString("Provider=MSIDXS.1;Data Source=x");
  EXPECT_EQ(connection->Provider(), "MSIDXS.1");
  // A provider set by name takes the place of the one in the connection string.
  connection->SetProvider("SQLite3");
  EXPECT_EQ(connection->Provider(), "SQLite3");
  // The connection was never opened, so both calls are refused.
  EXPECT_THROW(connection->Close(), EOleException);
  EXPECT_THROW(connection->BeginTrans(), EOleException);
}

TEST(AdoConnection, UnknownProviderIsNamed) {
  Ref<Connection> connection = MakeRef<Connection>();
  try {
    connection->Open("Provider=MSIDXS;Data Source=Web");
    FAIL() << "opened";
  } catch (const EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("\"MSIDXS\""), std::string::npos) << e.what();
  }
  // A failed Open leaves the connection closed, not half open.
  EXPECT_EQ(connection->State(), adStateClosed);
}

}  // namespace
}  // namespace platform::ado
