// The ADO objects over the PostgreSQL ODBC driver and the PostgreSQL test server.

#include <gtest/gtest.h>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/Command.h"
#include "tests/platform/ado/AdoTestSupport.h"

namespace platform::ado {
namespace {

using automation::MakeRef;

class PgOdbc : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before Open: without the server it ends SetUp, and the test body does not
    // run with a null connection_.
    ZOLT_REQUIRE_PG();
    connection_ = MakeRef<Connection>();
    connection_->Open(zolt::testsupport::PgConnectionString());
  }

  // The time-out is in seconds. It belongs to the command, so a short one does not carry over to
  // the next call of Run.
  Ref<Recordset> Run(const std::string& sql, int timeoutSeconds = 30) {
    Ref<Command> command = MakeRef<Command>();
    command->SetActiveConnection(connection_);
    command->SetCommandText(sql);
    command->CommandType = adCmdText;
    command->CommandTimeout = timeoutSeconds;
    return command->Execute();
  }

  zolt::testsupport::NeedsServer needs_{zolt::testsupport::Server::Postgres};
  Ref<Connection> connection_;
};

TEST_F(PgOdbc, ColumnTypesAsAdoSeesThem) {
  // The server's database outlives the test, so a run that broke off may have left its table
  // behind.
  Run("drop table if exists ado_types");
  Run("create table ado_types (a numeric(8,0), b numeric(12,0), c varchar(40), d text, "
      "e integer, f timestamp, g bigint)");
  Ref<Recordset> rows = Run("select * from ado_types");
  Fields& f = rows->GetFields();
  ASSERT_EQ(f.Count(), 7);
  EXPECT_EQ(f.Item("a").Type(), adNumeric);
  EXPECT_EQ(f.Item("a").Precision(), 8);
  EXPECT_EQ(f.Item("a").NumericScale(), 0);
  EXPECT_EQ(f.Item("b").Precision(), 12);
  EXPECT_EQ(f.Item("c").Type(), adVarWChar);
  EXPECT_EQ(f.Item("c").DefinedSize(), 40);
  EXPECT_EQ(f.Item("d").Type(), adLongVarWChar);
  EXPECT_EQ(f.Item("e").Type(), adInteger);
  EXPECT_EQ(f.Item("f").Type(), adDBTimeStamp);
  EXPECT_EQ(f.Item("g").Type(), adBigInt);
  // No row was ever inserted; the types, sizes and precisions above come from the description of
  // the result alone.
  EXPECT_TRUE(rows->Eof());
  Run("drop table ado_types");
}

TEST_F(PgOdbc, IsolationLevelReachesTheServer) {
  const struct {
    IsolationLevelEnum Level;
    const char* Server;
  } cases[] = {{adXactReadCommitted, "read committed"},
               {adXactRepeatableRead, "repeatable read"},
               {adXactSerializable, "serializable"},
               {adXactReadUncommitted, "read uncommitted"}};
  for (const auto& c : cases) {
    // The level is set before BeginTrans, which starts the transaction with it. The server is then
    // asked for the level it really uses.
    connection_->IsolationLevel = c.Level;
    connection_->BeginTrans();
    Ref<Recordset> rows = Run("show transaction_isolation");
    EXPECT_EQ(rows->GetFields().Item(0).Value(), Variant::String(c.Server)) << c.Level;
    // The result is closed before its transaction ends, and the rollback lets the next case begin
    // a transaction of its own.
    rows->Close();
    connection_->RollbackTrans();
  }
}

TEST_F(PgOdbc, CommitEndsTheTransactionAndRestoresAutoCommit) {
  Run("drop table if exists ado_tx");
  Run("create table ado_tx (a integer)");
  connection_->BeginTrans();
  Run("insert into ado_tx values (1)");
  connection_->CommitTrans();
  Run("insert into ado_tx values (2)");  // committed at once again

  // A second connection sees committed rows only. The first would count its own uncommitted row as
  // well, so a count of 2 there would prove nothing.
  Ref<Connection> other = MakeRef<Connection>();
  other->Open(zolt::testsupport::PgConnectionString());
  Ref<Command> count = MakeRef<Command>();
  count->SetActiveConnection(other);
  count->SetCommandText("select count(*) from ado_tx");
  EXPECT_EQ(count->Execute()->GetFields().Item(0).Value(), Variant::Integer(2));
  Run("drop table ado_tx");
}

TEST_F(PgOdbc, CommandTimeOutStopsALongStatement) {
  // One second of time-out against five of sleep; with Run's default of 30 the statement would
  // finish and nothing would be thrown.
  EXPECT_THROW(Run("select pg_sleep(5)", 1), EOleException);
  // The session stays usable.
  EXPECT_EQ(Run("select 7")->GetFields().Item(0).Value(), Variant::Integer(7));
}

TEST_F(PgOdbc, BatchResultsAreReadWithNextRecordset) {
  Ref<Recordset> first = Run("select 1 as a; select 'two' as b");
  EXPECT_EQ(first->GetFields().Item("a").Value(), Variant::Integer(1));
  // Going on to the next result closes the recordset it is called on, so values of the first must
  // be read before. After the last result the reference returned is null.
  Ref<Recordset> second = first->NextRecordset();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->State(), adStateClosed);
  EXPECT_EQ(second->GetFields().Item("b").Value(), Variant::String("two"));
  EXPECT_FALSE(second->NextRecordset());
}

TEST_F(PgOdbc, TextParametersCompareWithNumbers) {
  Ref<Command> command = MakeRef<Command>();
  command->SetActiveConnection(connection_);
  command->SetCommandText("select 5 where 5 = ?");
  // The value is sent as text of length 1, yet it has to match the integer 5 on the server; a
  // comparison that failed or found them unequal would give an error or no row.
  command->GetParameters().Append(
      command->CreateParameter("", adVarChar, adParamInput, 1, Variant::String("5")));
  Ref<Recordset> rows = command->Execute();
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->GetFields().Item(0).Value(), Variant::Integer(5));
}

TEST_F(PgOdbc, IndexesSchemaListsEachColumn) {
  Run("drop table if exists ado_ix");
  Run("create table ado_ix (id integer primary key, a integer, b integer)");
  Run("create unique index ado_ix_ab on ado_ix (a, b)");
  // The third restriction names the index and the fifth the table. The index of the primary key is
  // thereby left out, and the loop needs no filter of its own.
  Ref<Recordset> rows = connection_->OpenSchema(
      adSchemaIndexes,
      {Variant(), Variant(), Variant::String("ado_ix_ab"), Variant(), Variant::String("ado_ix")});
  std::vector<std::string> columns;
  for (; !rows->Eof(); rows->MoveNext()) {
    EXPECT_EQ(rows->GetFields().Item("UNIQUE").Value(), Variant::Boolean(true));
    columns.push_back(rows->GetFields().Item("COLUMN_NAME").Value().InvariantText());
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"a", "b"}));
  Run("drop table ado_ix");
}

}  // namespace
}  // namespace platform::ado
