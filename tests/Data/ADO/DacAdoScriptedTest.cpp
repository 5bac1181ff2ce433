// The ADO driver over the scripted provider: what no server here can show, and the driver's
// own rules for settings, nesting, statements and values.
#include <gtest/gtest.h>

#include "Source/Data/ADO/DacAdoDatabase.h"
#include "Source/Data/ADO/DacAdoQuery.h"
#include "platform/ado/AdoErrors.h"
#include "platform/ado/ScriptedProvider.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {
namespace {

using namespace platform::ado;
using platform::automation::MakeRef;
using Rowset = ScriptedProvider::Rowset;

ColumnInfo Column(const char* name, DataTypeEnum type, int64_t size = 0) {
  ColumnInfo column;
  column.Name = name;
  column.Type = type;
  column.DefinedSize = size;
  return column;
}

// One scripted provider serves a whole test under both registered names, so the databases a test
// opens share its scripted results, failures and call log. SetUp and TearDown must name the same
// providers.
class DacAdoScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::os::SetSystemRegionalSettings({});  // dd/mm/yyyy hh:nn:ss and ','
    for (const char* name : {"Scripted", "MSIDXS.1"}) RegisterProvider(name, provider_);
  }
  void TearDown() override {
    for (const char* name : {"Scripted", "MSIDXS.1"}) RegisterProvider(name, nullptr);
  }

  // A database on the scripted provider; statements are given as text, as the database
  // component gives them.
  Ref<TDacAdoDatabase> Open(const std::string& params = "ConnectionString=Provider=Scripted") {
    Ref<TDacAdoDatabase> db = MakeRef<TDacAdoDatabase>();
    // Appended as one more item of the comma-separated list, so params must be a non-empty list
    // with its own quoting. Without this item a statement would be split as comma text.
    db->SetParams(params + ",SQLFormat=TEXT");
    db->Open();
    // Opening logs a Connect call; clearing it lets tests compare the whole log with just the
    // calls they cause.
    provider_->ClearCalls();
    return db;
  }

  Ref<TDacAdoQuery> Query(const Ref<TDacAdoDatabase>& db, const std::string& sql) {
    Ref<TDacAdoQuery> query = MakeRef<TDacAdoQuery>();
    // The database comes first because its SQLFormat and CheckDuplicatedParams settings decide how
    // SetSQL reads the statement.
    query->SetDatabase(db);
    query->SetSQL(sql);
    return query;
  }

  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
};

TEST_F(DacAdoScripted, SettingsFromParams) {
  Ref<TDacAdoDatabase> db = MakeRef<TDacAdoDatabase>();
  db->SetParams(
      "\"SERVER NAME=Provider=A;x=1\",\"ConnectionString=Provider=B;y=2\",CommandTimeOut=abc");
  EXPECT_EQ(db->Connection()->ConnectionString(), "Provider=B;y=2");
  EXPECT_EQ(db->Connection()->CommandTimeout, 30);
  EXPECT_EQ(db->Connection()->CursorLocation, adUseClient);
  const struct {
    const char* Word;
    IsolationLevelEnum Level;
  } levels[] = {{"isolated", adXactSerializable},
                {"Serializable", adXactSerializable},
                {"browse", adXactReadUncommitted},
                {"snapshot", adXactReadCommitted},
                {"CHAOS", adXactChaos},
                {"RepeatableRead", adXactRepeatableRead},
                {"", adXactReadCommitted}};
  for (const auto& level : levels) {
    // One database takes the words in turn, so an unknown word has to reset the level: "snapshot"
    // comes after "browse" and must give read committed, not keep read uncommitted. Letter case
    // does not matter, as "CHAOS" shows.
    db->SetParams(std::string("IsolationLevel=") + level.Word);
    EXPECT_EQ(db->Connection()->IsolationLevel, level.Level) << level.Word;
  }
  db->SetParams("CommandTimeOut=5,ForcePlan=1,NativeADO=1,UseTableSchema=true,SQLFormat=Text");
  EXPECT_EQ(db->Connection()->CommandTimeout, 5);
  EXPECT_TRUE(db->ForcePlan());
  EXPECT_TRUE(db->NativePreparation());
  EXPECT_TRUE(db->UseTableSchema());
  EXPECT_EQ(db->SQLFormat(), "Text");
  EXPECT_TRUE(db->CheckDuplicatedParams());
  EXPECT_FALSE(MakeRef<TDacAdoDatabase>()->GetConnected());
  EXPECT_THROW(db->Close(), EOleException);  // not open
}

TEST_F(DacAdoScripted, TransactionSupportAndTheIndexServerRule) {
  // Of these TransactionSupport words, "disabled" and "False" switch transactions off, while "no"
  // leaves them on. The provider is recognised both as a param of its own and inside the
  // connection string; "XMSIDXS" and lower-case "msidxs" do not match.
  const struct {
    const char* Params;
    bool Enabled;
  } cases[] = {
      {"TransactionSupport=disabled", false},
      {"TransactionSupport=False", false},
      {"TransactionSupport=no", true},
      {"Provider=MSIDXS.1", false},
      {"\"ConnectionString=Provider=MSIDXS.1;Data Source=Web\"", false},
      {"Provider=XMSIDXS", true},
      {"Provider=msidxs", true},
  };
  for (const auto& c : cases) {
    Ref<TDacAdoDatabase> db = MakeRef<TDacAdoDatabase>();
    db->SetParams(c.Params);
    EXPECT_EQ(db->TransactionsEnabled(), c.Enabled) << c.Params;
  }
  Ref<TDacAdoDatabase> db = Open("\"ConnectionString=Provider=MSIDXS.1;Data Source=Web\"");
  // With transactions disabled the three calls do nothing: no count, no provider call, and no
  // error from a Rollback with nothing to undo.
  db->StartTransaction();
  db->Commit();
  db->Rollback();
  EXPECT_EQ(db->TransactionCount(), 0);
  EXPECT_TRUE(provider_->Calls().empty());
}

TEST_F(DacAdoScripted, TransactionsNestByCount) {
  Ref<TDacAdoDatabase> db = Open("ConnectionString=Provider=Scripted,IsolationLevel=Serializable");
  // Only the outermost pair reaches the provider. Three starts bring the count to 3 with one
  // BeginTrans, two commits bring it down to 1 silently, and the third commit sends CommitTrans.
  db->StartTransaction();
  db->StartTransaction();
  db->StartTransaction();
  db->Commit();
  db->Commit();
  EXPECT_EQ(db->TransactionCount(), 1);
  EXPECT_EQ(provider_->Calls(), (std::vector<std::string>{"BeginTrans 1048576"}));
  db->Commit();
  EXPECT_EQ(provider_->Calls().back(), "CommitTrans");
  provider_->ClearCalls();
  db->StartTransaction();
  db->StartTransaction();
  // A rollback ends the whole transaction whatever the depth: the count goes from 2 to 0 at once.
  // The Commit and ForceCommit after it find nothing open and send nothing.
  db->Rollback();
  db->Commit();
  db->ForceCommit();
  EXPECT_EQ(db->TransactionCount(), 0);
  EXPECT_EQ(provider_->Calls(), (std::vector<std::string>{"BeginTrans 1048576", "RollbackTrans"}));
  provider_->SetTransactions(false);
  EXPECT_THROW(db->StartTransaction(), EOleException);
  // A start that the provider refuses must not be counted, or the next start would be taken for a
  // nested one and not reach the provider.
  EXPECT_EQ(db->TransactionCount(), 0);
}

TEST_F(DacAdoScripted, ForcePlanRunsAfterConnecting) {
  // Opened by hand because the fixture's Open clears the log, and the Connect call is part of what
  // is checked here.
  Ref<TDacAdoDatabase> db = MakeRef<TDacAdoDatabase>();
  db->SetParams("ConnectionString=Provider=Scripted;Server=here,ForcePlan=1,SQLFormat=TEXT");
  db->Open();
  // The Provider part picks the provider and is not passed on, so Connect sees just the rest of
  // the string. The brackets hold the parameter values, here none.
  EXPECT_EQ(provider_->Calls(),
            (std::vector<std::string>{"Connect Server=here", "Execute SET FORCEPLAN ON []"}));
  provider_->FailStatement("SET FORCEPLAN ON", "FORCEPLAN is not supported");
  db->Close();
  EXPECT_THROW(db->Open(), EOleException);
}

TEST_F(DacAdoScripted, ShowPlanSkipsTheFirstResult) {
  provider_->OnStatement(
      "select a from t",
      {Rowset{{Column("StmtText", adVarWChar, 100)}, {{Variant::String("plan")}}},
       Rowset{{Column("a", adInteger)}, {{Variant::Integer(7)}}}});
  Ref<TDacAdoDatabase> db = Open();
  Ref<TDacAdoQuery> query = Query(db, "select a from t");
  query->Prepare();
  query->Open();
  EXPECT_EQ(query->GetFieldName(0), "StmtText");
  query->Close();
  // Set after Prepare and a first opening, the option still works at the next Open: the plan
  // rowset is passed over and field 0 becomes "a".
  query->SetOption("SHOWPLAN", "true");
  query->Open();
  EXPECT_EQ(query->GetFieldName(0), "a");
  EXPECT_EQ(query->GetFieldNoAsString(0), "7");
}

TEST_F(DacAdoScripted, StatementsParametersAndTheirTypes) {
  Ref<TDacAdoDatabase> db = Open();
  Ref<TDacAdoQuery> query = Query(db, "select * from t where a = :a and b = ':b'");
  // The name inside quotes is literal text and stays; the bare :a becomes a placeholder.
  EXPECT_EQ(query->Command()->CommandText(), "select * from t where a = ? and b = ':b'");
  query->SetOption("CURSORLOCATION", "useServer");
  EXPECT_EQ(query->CursorLocation(), "USESERVER");
  query->SetSQL("select * from t where a = :a and c = :c");
  EXPECT_EQ(query->CursorLocation(), "");
  query->Prepare();
  ASSERT_EQ(query->GetParamCount(), 2);
  EXPECT_EQ(query->GetParamName(1), "c");
  EXPECT_EQ(query->GetParamName(2), "");
  EXPECT_EQ(query->GetParamTypeNo(0), "VARCHAR(1)");
  query->SetParamType(0, "INTEGER");
  // A name that is not an option of the query is taken as a parameter name, matched in any letter
  // case, and the value as its type.
  query->SetOption("C", "integer");  // lower case is no type word: text
  EXPECT_EQ(query->GetParamType("a"), "INTEGER");
  EXPECT_EQ(query->GetParamType("c"), "VARCHAR(1)");
  query->SetParamAsString("a", "");
  query->SetParamAsString("c", "longer text");
  // Setting an unknown parameter is silently ignored, but reading one raises an error.
  query->SetParamAsString("nobody", "ignored");
  EXPECT_EQ(query->GetParamAsString("a"), "0");
  EXPECT_EQ(query->GetParamTypeNo(1), "VARCHAR(11)");
  try {
    query->GetParamAsString("nobody");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown parameter nobody");
  }
  try {
    query->SetParamAsString("a", "12x");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Param[a] value [12x] is not a valid integer");
  }
  EXPECT_THROW(query->SetOption("nobody", "INTEGER"), Exception);
  query->SetOption("LOCKTYPE", "lockOptimistic");
  EXPECT_EQ(query->LockType(), adLockOptimistic);
  // An unknown word replaces the earlier lock type with -1 rather than leaving it in force.
  query->SetOption("LOCKTYPE", "other");
  EXPECT_EQ(query->LockType(), -1);
  query->SetOption("COMMANDTIMEOUT", "x");
  EXPECT_EQ(query->Command()->CommandTimeout, 30);
  // Names are compared without regard to letter case, so :a and :A are duplicates, and the check
  // is on by default.
  EXPECT_THROW(query->SetSQL("select :a, :A"), Exception);
  query->SetDatabase(Open("ConnectionString=Provider=Scripted,CheckDuplicatedParams=0"));
  query->SetSQL("select :a, :A");
  EXPECT_EQ(query->Command()->CommandText(), "select ?, ?");
}

TEST_F(DacAdoScripted, StatementsAreCommaTextUnlessTheFormatIsText) {
  Ref<TDacAdoDatabase> db = MakeRef<TDacAdoDatabase>();
  db->SetParams("ConnectionString=Provider=Scripted");
  db->Open();
  // Read as comma text, the statement has two items, select and a from t; each becomes a line
  // ending in CR LF.
  Ref<TDacAdoQuery> query = Query(db, "select,\"a from t\"");
  EXPECT_EQ(query->Command()->CommandText(), "select\r\na from t\r\n");
}

TEST_F(DacAdoScripted, CommandTypes) {
  Ref<TDacAdoDatabase> db = Open();
  Ref<TDacAdoQuery> query = Query(db, "proc");
  EXPECT_EQ(query->GetCommandType(), "QUERY");
  query->SetCommandType("storedproc");
  EXPECT_EQ(query->GetCommandType(), "STOREDPROC");
  EXPECT_EQ(query->Command()->CommandType, adCmdStoredProc);
  try {
    query->SetCommandType("view");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unsupported command type view");
  }
  EXPECT_EQ(query->GetCommandType(), "STOREDPROC");
  query->ExecSQL();
  // The command text holds the bare procedure name; the call syntax is added around it for
  // execution.
  EXPECT_EQ(provider_->Calls().back(), "Execute {call proc} []");
}

TEST_F(DacAdoScripted, SecretValuesNeverShowInErrors) {
  Ref<TDacAdoDatabase> db = Open();
  // The provider's message repeats the value, as a server's may, so the driver has to replace it
  // in text it did not write.
  provider_->FailStatement("update u set pw = ?", "value hunter2 is too short");
  Ref<TDacAdoQuery> query = Query(db, "update u set pw = :NewPassword");
  query->Prepare();
  query->SetParamNoAsString(0, "hunter2");
  try {
    query->ExecSQL();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "value ... is too short");
  }
  // The other way out is the driver's own conversion error. For an ordinary parameter it quotes
  // the value, as with 12x above; here it puts dots in its place and still names the parameter.
  query->SetParamType(0, "DATE");
  try {
    query->SetParamNoAsString(0, "hunter2");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Param[NewPassword] value [...] is not a valid date");
  }
}

TEST_F(DacAdoScripted, OpenAndExecSQLOfStatementsWithoutRows) {
  Ref<TDacAdoDatabase> db = Open();
  Ref<TDacAdoQuery> query = Query(db, "insert into t values (1)");
  query->Prepare();
  try {
    query->Open();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDacAdoQuery.Open - No result set");
  }
  EXPECT_FALSE(query->GetActive());
  query->SetSQL("update t set a = 1");
  query->Prepare();
  query->ExecSQL();
  // ExecSQL accepts a statement without rows and still makes the query active, so GetActive does
  // not mean that there are fields to read.
  EXPECT_TRUE(query->GetActive());
  query->Close();
  EXPECT_TRUE(query->GetActive());  // a closed record set stays held
  EXPECT_EQ(query->GetFieldCount(), 0);
}

TEST_F(DacAdoScripted, FieldValuesAsText) {
  provider_->OnStatement(
      "select",
      {Rowset{{Column("i", adInteger), Column("s", adVarWChar, 10), Column("d", adDate),
               Column("n", adNumeric), Column("r", adDouble), Column("b", adBoolean)},
              {{Variant::Null(), Variant::Null(), Variant::Date(DateValue{}),
                Variant::Decimal("12.50"), Variant::Double(2.5), Variant::Boolean(true)},
               {Variant::Integer(5), Variant::String("x"), Variant::Date({2024, 2, 29, 13, 45, 7}),
                Variant::Null(), Variant::Double(0.1), Variant::Boolean(false)}}}});
  Ref<TDacAdoDatabase> db = Open();
  Ref<TDacAdoQuery> query = Query(db, "select");
  query->Prepare();
  query->Open();
  std::vector<std::vector<std::string>> rows;
  for (; !query->GetEOF(); query->Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < query->GetFieldCount(); ++i) row.push_back(query->GetFieldNoAsString(i));
    rows.push_back(row);
  }
  // Null numbers read as "0", while null text and the empty date read as "". Numbers take the
  // regional comma, and 12.50 keeps its trailing zero because it is a decimal, not a double.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"0", "", "", "12,50", "2,5", "True"},
                      {"5", "x", "29/02/2024 13:45:07", "0", "0,1", "False"}}));
  // At the end, numeric columns read 0 and the others empty.
  EXPECT_EQ(query->GetFieldAsString("I"), "0");
  EXPECT_EQ(query->GetFieldAsString("s"), "");
  EXPECT_EQ(query->GetFieldType("s"), "VARCHAR(10)");
  EXPECT_EQ(query->GetFieldTypeNo(0), "INTEGER");
  EXPECT_EQ(query->GetFieldTypeNo(3), "FLOAT");
  EXPECT_THROW(query->SetFieldNoAsString(1, "y"), EOleException);  // read-only record set
}

TEST_F(DacAdoScripted, CatalogueListsFromSchemaRowsets) {
  // Rows typed exactly TABLE or VIEW are listed, so c, d and e drop out; e shows that the type is
  // compared with its letter case.
  provider_->OnSchema(
      adSchemaTables,
      Rowset{{Column("TABLE_SCHEMA", adVarWChar), Column("TABLE_NAME", adVarWChar),
              Column("TABLE_TYPE", adVarWChar)},
             {{Variant::String("dbo"), Variant::String("a"), Variant::String("TABLE")},
              {Variant::Null(), Variant::String("b"), Variant::String("VIEW")},
              {Variant::String("sys"), Variant::String("c"), Variant::String("SYSTEM TABLE")},
              {Variant::String("dbo"), Variant::String("d"), Variant::String("ALIAS")},
              {Variant::String("dbo"), Variant::String("e"), Variant::String("table")}}});
  provider_->OnSchema(
      adSchemaIndexes,
      Rowset{{Column("INDEX_NAME", adVarWChar), Column("COLUMN_NAME", adVarWChar),
              Column("UNIQUE", adBoolean)},
             {{Variant::String("IX"), Variant::String("col1"), Variant::Boolean(true)},
              {Variant::String("IX"), Variant::String("col2"), Variant::Boolean(true)},
              {Variant::String("K"), Variant::String("col3"), Variant::Boolean(false)}}});
  Ref<TDacAdoDatabase> db = Open();
  EXPECT_EQ(db->GetTableNames(), "a,b");
  // The setting works at the next call, with no reopening. A null schema leaves an empty prefix,
  // hence ".b".
  db->SetParams("UseTableSchema=1");
  EXPECT_EQ(db->GetTableNames(), "dbo.a,.b");
  // There is one entry per schema row, not per index: IX covers two columns and so appears twice.
  // The entries contain spaces, so the comma text quotes them.
  EXPECT_EQ(db->GetIndexDefs("T"),
            "\"IX=CREATE UNIQUE INDEX IX ON T(col1)\",\"IX=CREATE UNIQUE INDEX IX ON T(col2)\","
            "\"K=CREATE INDEX K ON T(col3)\"");
  // The table name goes in as the fifth restriction, which is where the indexes schema expects it;
  // the four before it stay open.
  EXPECT_EQ(provider_->Calls().back(), "OpenSchema 12 [||||T]");
  // A provider without the schema: the failure is reported, not an empty list.
  EXPECT_THROW(db->GetProcedureNames(), EOleException);
}

TEST_F(DacAdoScripted, FieldDefsQuoteTableNamesThatNeedIt) {
  Ref<TDacAdoDatabase> db = Open();
  db->GetFieldDefs("order details");
  EXPECT_EQ(provider_->Calls().back(), "Execute select * from \"order details\" []");
  // Letters, digits, an underscore and the dot after a schema need no quotes; quoting the whole
  // would turn dbo.Orders_2 into a single name.
  db->GetFieldDefs("dbo.Orders_2");
  EXPECT_EQ(provider_->Calls().back(), "Execute select * from dbo.Orders_2 []");
}

}  // namespace
}  // namespace zolt
