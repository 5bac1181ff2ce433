// The SQLite provider against the SQLite ODBC driver it stands in for: the same columns, values,
// schema rows and errors through either, and rows stepped as they are read.

#include <gtest/gtest.h>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/Command.h"
#include "platform/ado/ConnectionString.h"
#include "tests/platform/ado/AdoTestSupport.h"

namespace platform::ado {
namespace {

using automation::MakeRef;

// Runs a statement's text on the connection.
Ref<Recordset> RunOn(const Ref<Connection>& connection, const std::string& sql) {
  Ref<Command> command = MakeRef<Command>();
  command->SetActiveConnection(connection);
  command->SetCommandText(sql);
  command->CommandType = adCmdText;
  // The recordset returned outlives this function's own reference to the command.
  return command->Execute();
}

// The provider's connection items before the file's: the SQLite provider, or the ODBC driver.
struct TSqliteRoute {
  const char* name;
  // These come first in the connection string; Open adds the items both routes share.
  std::vector<ConnectionStringItem> items;
};

// Every SqliteRoutes test runs once for each entry against the same expected values, so a
// difference between the two routes fails one of them. The name becomes part of the test's name
// and may therefore hold only letters, digits and underscores.
const TSqliteRoute kRoutes[] = {
    {"Provider", {{"Provider", "SQLite3"}}},
    {"OdbcDriver", {{"Provider", "MSDASQL"}, {"Driver", "SQLite3"}}},
};

class SqliteRoutes : public ::testing::TestWithParam<TSqliteRoute> {
 protected:
  void SetUp() override { connection_ = Open(); }

  // Each call opens a further connection to the same file, which the locking test needs. An empty
  // timeout leaves the item out, so the default of the provider or driver applies.
  Ref<Connection> Open(const std::string& timeout = "") const {
    std::vector<ConnectionStringItem> items = GetParam().items;
    items.push_back({"Database", file_.Path()});
    if (!timeout.empty()) items.push_back({"Timeout", timeout});
    Ref<Connection> connection = MakeRef<Connection>();
    connection->Open(ComposeConnectionString(items));
    return connection;
  }

  // Without a connection of its own the statement runs on the fixture's.
  Ref<Recordset> Run(const std::string& sql, const Ref<Connection>& on = nullptr) {
    return RunOn(on ? on : connection_, sql);
  }

  // An empty result means that nothing was thrown, so a missing failure shows up as a mismatch
  // with the expected message. Exceptions of other types pass through and fail the test.
  std::string Failure(const std::function<void()>& run) {
    try {
      run();
    } catch (const EOleException& e) {
      return e.what();
    }
    return "";
  }

  zolt::testsupport::SqliteFile file_;
  Ref<Connection> connection_;
};

// A value of a declared type as a column of that type reads.
struct TDeclaredValue {
  const char* declared;
  const char* stored;  // SQL
  DataTypeEnum type;
  // Size, precision and scale are those reported for the column, not those of the value.
  int64_t definedSize;
  int precision, scale;
  Variant value;
};

// In an integer column '10 km' reads as its leading digits, 10, while 'dix' has none and reads as
// null. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a bigint must not pass
// through floating point. 0.1 + 0.2 is 0.30000000000000004 as a double and becomes 0.3 at 15
// digits. A time gets the day 1899-12-30, the zero of the date type, and loses its half second,
// while a timestamp keeps .123456 as 123456000 nanoseconds.
const TDeclaredValue kDeclaredValues[] = {
    {"integer", "-42", adInteger, 4, 10, 0, Variant::Integer(-42)},
    {"integer", "'10 km'", adInteger, 4, 10, 0, Variant::Integer(10)},
    {"integer", "'dix'", adInteger, 4, 10, 0, Variant::Null()},
    {"bigint", "9007199254740993", adBigInt, 8, 20, 0, Variant::Integer(9007199254740993)},
    {"smallint", "7", adSmallInt, 2, 6, 0, Variant::Integer(7)},
    {"boolean", "'yes'", adBoolean, 2, 255, 255, Variant::Boolean(true)},
    {"real", "0.1 + 0.2", adDouble, 8, 54, 0, Variant::Double(0.3)},  // 15 digits
    {"double", "'1e3'", adDouble, 8, 54, 0, Variant::Double(1000)},
    {"numeric(10,2)", "'12.50'", adDouble, 8, 10, 0, Variant::Double(12.5)},
    {"decimal(8,3)", "8.125", adVarChar, 8, 255, 255, Variant::String("8.125")},
    {"varchar(40)", "'Révision à 120 €'", adVarChar, 40, 255, 255,
     Variant::String("Révision à 120 €")},
    {"varchar(2000)", "'été'", adLongVarChar, 2000, 255, 255, Variant::String("été")},
    {"varchar", "x'41'", adVarChar, 255, 255, 255, Variant::String("X'41'")},
    {"text", "'texte long €'", adLongVarChar, 65536, 255, 255, Variant::String("texte long €")},
    {"date", "'2024-02-29 10:11:12'", adDBDate, 6, 255, 255, Variant::Date({2024, 2, 29})},
    {"time", "'13:45:07.5'", adDBTime, 6, 255, 255, Variant::Date({1899, 12, 30, 13, 45, 7})},
    {"datetime", "'20240229134507'", adDBTimeStamp, 16, 255, 255,
     Variant::Date({2024, 2, 29, 13, 45, 7})},
    {"timestamp", "'2024-02-29 13:45:07.123456'", adDBTimeStamp, 16, 255, 255,
     Variant::Date({2024, 2, 29, 13, 45, 7, 123456000})},
    {"timestamp", "'13:45:07 2024-02-29'", adDBTimeStamp, 16, 255, 255,
     Variant::Date({2024, 2, 29, 13, 45, 7})},
    {"timestamp", "'pas une date'", adDBTimeStamp, 16, 255, 255, Variant::Null()},
    {"blob", "x'00ff10'", adBinary, 255, 255, 255, Variant::Bytes({"\0\xff\x10", 3})},
    {"money", "12.34", adVarChar, 255, 255, 255, Variant::String("12.34")},
};

TEST_P(SqliteRoutes, EachDeclaredTypeReadsAsTheDriverReadsIt) {
  int table = 0;
  for (const TDeclaredValue& c : kDeclaredValues) {
    SCOPED_TRACE(std::string(c.declared) + " " + c.stored);
    // The type belongs to the column, so each case needs a table of its own; the number keeps two
    // cases of the same type apart.
    const std::string name = "t" + std::to_string(++table);
    Run("create table " + name + " (v " + c.declared + ")");
    Run("insert into " + name + " values (" + c.stored + ")");
    Ref<Recordset> rows = Run("select v from " + name);
    const Field& field = rows->GetFields().Item(0);
    EXPECT_EQ(field.Type(), c.type);
    EXPECT_EQ(field.DefinedSize(), c.definedSize);
    EXPECT_EQ(field.Precision(), c.precision);
    EXPECT_EQ(field.NumericScale(), c.scale);
    EXPECT_EQ(field.Value(), c.value);
  }
}

TEST_P(SqliteRoutes, AnExpressionTakesTheTypeOfItsFirstValue) {
  Ref<Recordset> rows = Run("select count(*), 2.5 * 2, 'x', null, x'00'");
  Fields& fields = rows->GetFields();
  // Null has no type to take, so its column falls back to adVarChar, as does the column of a
  // result without rows below.
  const DataTypeEnum expected[] = {adInteger, adDouble, adVarChar, adVarChar, adBinary};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fields.Item(i).Type(), expected[i]) << i;
  EXPECT_EQ(fields.Item(1).Value(), Variant::Double(5));
  EXPECT_EQ(Run("select 1 where 0")->GetFields().Item(0).Type(), adVarChar);
}

TEST_P(SqliteRoutes, SchemaRowsAsTheDriverListsThem) {
  Run("create table people (id integer primary key, name varchar(20), city varchar(20))");
  Run("create unique index ix_name on people (name, city)");
  Run("create index ix_city on people (city)");
  Run("create view v as select name from people");

  Ref<Recordset> indexes = connection_->OpenSchema(
      adSchemaIndexes, {Variant(), Variant(), Variant(), Variant(), Variant::String("people")});
  std::vector<std::string> rows;
  for (; !indexes->Eof(); indexes->MoveNext()) {
    Fields& f = indexes->GetFields();
    // The rows are joined into one text each, so that a single comparison covers their content,
    // number and order.
    rows.push_back(f.Item("INDEX_NAME").Value().InvariantText() + " " +
                   f.Item("UNIQUE").Value().InvariantText() + " " +
                   f.Item("ORDINAL_POSITION").Value().InvariantText() + " " +
                   f.Item("COLUMN_NAME").Value().InvariantText());
  }
  // An integer primary key is SQLite's row id and has no index, yet it is listed as one named
  // sqlite_autoindex_0. ix_name gives two rows, with its columns numbered from 1.
  EXPECT_EQ(rows, (std::vector<std::string>{"sqlite_autoindex_0 1 1 id", "ix_city 0 1 city",
                                            "ix_name 1 1 name", "ix_name 1 2 city"}));

  // The fourth restriction of the tables schema is the table type, so people is left out.
  Ref<Recordset> views = connection_->OpenSchema(
      adSchemaTables, {Variant(), Variant(), Variant(), Variant::String("VIEW")});
  ASSERT_FALSE(views->Eof());
  EXPECT_EQ(views->GetFields().Item("TABLE_NAME").Value(), Variant::String("v"));
  EXPECT_TRUE(views->GetFields().Item("TABLE_SCHEMA").Value().IsNullOrEmpty());
  views->MoveNext();
  EXPECT_TRUE(views->Eof());
  // SQLite has no stored procedures; the answer is an open rowset without rows, not an error.
  EXPECT_TRUE(connection_->OpenSchema(adSchemaProcedures)->Eof());
}

TEST_P(SqliteRoutes, FailuresCarryTheDriversMessageAndStoreNothing) {
  Run("create table k (id integer primary key)");
  Run("insert into k values (1)");
  // The number in parentheses is SQLite's result code: 1 for a general error, 19 for a constraint.
  // The refusal of a second statement carries none, and it must come before the first one has run.
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"selec 1", "[SQLite]near \"selec\": syntax error (1)"},
      {"select * from nowhere", "[SQLite]no such table: nowhere (1)"},
      {"insert into k values (1)", "[SQLite]UNIQUE constraint failed: k.id (19)"},
      {"insert into k values (2); insert into k values (3)",
       "[SQLite]only one SQL statement allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(Failure([&] { Run(c.sql); }), c.message) << c.sql;

  // A writer on another connection holds the lock; this one gives up after its time-out.
  Ref<Connection> other = Open();
  other->BeginTrans();
  // The insert holds the write lock until the rollback below, so the insert from the third
  // connection cannot get it.
  Run("insert into k values (4)", other);
  // A small time-out keeps the wait for the lock short.
  Ref<Connection> impatient = Open("1");
  EXPECT_EQ(Failure([&] { Run("insert into k values (5)", impatient); }),
            "[SQLite]database is locked (5)");
  other->RollbackTrans();
  // Only the row from the start remains: 2 and 3 were refused together, 4 was rolled back and 5
  // met the lock.
  EXPECT_EQ(Run("select count(*) from k")->GetFields().Item(0).Value(), Variant::Integer(1));

  std::vector<ConnectionStringItem> items = GetParam().items;
  // SQLite creates a missing file but not missing folders, so this path cannot be opened.
  items.push_back({"Database", file_.Path() + ".d/none/x.db"});
  // Only the beginning is compared, since the rest of the message may differ between the routes.
  EXPECT_TRUE(Failure([&] {
                MakeRef<Connection>()->Open(ComposeConnectionString(items));
              }).starts_with("[SQLite]connect failed"));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteRoutes, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// The provider steps a result's rows as they are read, also inside a transaction, where the
// ODBC driver reads them all when the statement runs: a failure in a late row comes when that
// row is reached, after the rows before it were read.
TEST(SqliteProvider, RowsAreSteppedAsTheyAreRead) {
  // Declared before the connection, so the folder is removed only after the connection reference
  // is gone.
  zolt::testsupport::SqliteFile file;
  Ref<Connection> connection = MakeRef<Connection>();
  connection->Open(file.ConnectionString());
  const auto run = [&](const std::string& sql) { return RunOn(connection, sql); };
  run("create table t (id integer primary key)");
  run("insert into t values (1), (2), (3), (4), (5)");
  connection->BeginTrans();
  // abs() of the smallest integer overflows, on row 4 only.
  Ref<Recordset> rows =
      run("select id, case id when 4 then abs(-9223372036854775807 - 1) else id end from t "
          "order by id");
  // The result starts on row 1, so two moves reach row 3, the last one before the overflow.
  // Neither running the statement nor these moves may touch row 4.
  EXPECT_EQ(rows->MoveForward(2), 2);
  EXPECT_EQ(rows->GetFields().Item(1).Value(), Variant::Integer(3));
  try {
    rows->MoveNext();
    FAIL() << "row 4 was read";
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "[SQLite]integer overflow (1)");
  }
  // The failed step leaves the transaction open, so it still has to be ended.
  connection->RollbackTrans();
}

// A long move is left to SQLite's own offset where the statement takes one: the rows passed are
// not made, so that a row failing to be made fails only a move that steps onto it.
TEST(SqliteProvider, LongMovesPassRowsSQLiteDoesNotMake) {
  zolt::testsupport::SqliteFile file;
  Ref<Connection> connection = MakeRef<Connection>();
  connection->Open(file.ConnectionString());
  const auto run = [&](const std::string& sql) { return RunOn(connection, sql); };
  run("create table t (id integer primary key, label text)");
  // The recursive select counts from 1 and stops adding once g is 300, which gives the ids 1 to
  // 300, each with its number in the label.
  run("insert into t with recursive s(g) as (select 1 union all select g + 1 from s "
      "where g < 300) select g, 'Véhicule n°' || g || ' à 9 990 €' from s");
  // abs() of the smallest integer overflows, on row 150 only.
  const std::string failing =
      "select id, case id when 150 then abs(-9223372036854775807 - 1) else label end from t "
      "where id > ? order by id";
  // The row reached is after + 1 + moves: 0 + 1 + 200 = 201 and 100 + 1 + 120 = 221, both beyond
  // row 150. PastTheEnd has 299 rows without id 150; from the first, 298 moves reach the last and
  // one more the end, so 400 asked for give 299. OwnLimit already has a limit, so its rows are
  // stepped one by one and row 150 fails.
  const struct {
    const char* name;
    std::string sql;
    int after;  // the parameter
    int moves;
    int moved;
    int id;  // the row reached, 0 at the end, -1 for the overflow
  } cases[] = {
      {"PastTheFailingRow", failing, 0, 200, 200, 201},
      {"FromAParameter", failing, 100, 120, 120, 221},
      {"ToTheLastRow", failing, 0, 299, 299, 300},
      {"OwnLimit", failing + " limit 250", 0, 200, 0, -1},
      {"PastTheEnd", "select id, label from t where id > ? and id <> 150 order by id", 0, 400, 299,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<Command> command = MakeRef<Command>();
    command->SetActiveConnection(connection);
    command->SetCommandText(c.sql);
    command->CommandType = adCmdText;
    // The parameter has to keep its value through a long move. If 0 stood in its place,
    // FromAParameter would end on row 121 instead of 221.
    command->GetParameters().Append(
        command->CreateParameter("after", adInteger, adParamInput, 4, Variant::Integer(c.after)));
    Ref<Recordset> rows = command->Execute();
    if (c.id < 0) {
      // Execute stands outside this check, so the failure has to come from the move and not from
      // running the statement.
      EXPECT_THROW(rows->MoveForward(c.moves), EOleException);
      continue;
    }
    EXPECT_EQ(rows->MoveForward(c.moves), c.moved);
    EXPECT_EQ(rows->Eof(), c.id == 0);
    if (c.id == 0) continue;
    EXPECT_EQ(rows->GetFields().Item(0).Value(), Variant::Integer(c.id));
    // The label must belong to the row reached, so the case expression gave its else branch there.
    EXPECT_EQ(rows->GetFields().Item(1).Value(),
              Variant::String("Véhicule n°" + std::to_string(c.id) + " à 9 990 €"));
  }
}

}  // namespace
}  // namespace platform::ado
