/*
 * Checks the ADO objects against a provider that plays back scripted results and failures and
 * records the calls it receives, so no database is needed. The fixture registers the provider
 * before it opens the connection, because the Provider item of the connection string is looked up
 * by name. The tests keep a pointer to the same provider, through which they script answers and
 * read the recorded calls, even after the connection is closed.
 */
#include <gtest/gtest.h>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/Command.h"
#include "platform/ado/ScriptedProvider.h"

namespace platform::ado {
namespace {

using automation::MakeRef;

class ScriptedAdo : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterProvider("Scripted.Test", provider_);
    connection_ = MakeRef<Connection>();
    // The name is written in lower case here and in mixed case at registration, so the lookup must
    // ignore case.
    connection_->Open("Provider=scripted.test;Data Source=here");
  }
  // The registration is not part of the fixture, so it is replaced with null rather than left
  // pointing at this test's provider.
  void TearDown() override { RegisterProvider("Scripted.Test", nullptr); }

  Ref<Command> MakeCommand(const std::string& sql) {
    Ref<Command> command = MakeRef<Command>();
    command->SetActiveConnection(connection_);
    command->SetCommandText(sql);
    return command;
  }

  // Each value becomes a row of its own; an empty vector gives a column without rows.
  static ScriptedProvider::Rowset OneColumn(const char* name, std::vector<Variant> values) {
    ScriptedProvider::Rowset rowset;
    ColumnInfo column;
    column.Name = name;
    column.Type = adVarWChar;
    rowset.Columns.push_back(column);
    for (Variant& value : values) rowset.Rows.push_back({std::move(value)});
    return rowset;
  }

  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
  Ref<Connection> connection_;
};

TEST_F(ScriptedAdo, RecordsCallsWithoutTheProviderKey) {
  Ref<Command> command = MakeCommand("update t set a = ?");
  command->GetParameters().Append(
      command->CreateParameter("a", adVarChar, adParamInput, 1, Variant::String("x")));
  command->Execute();
  connection_->IsolationLevel = adXactSerializable;
  connection_->BeginTrans();
  connection_->CommitTrans();
  connection_->Close();
  // A statement is recorded with its parameter values in brackets. The number after BeginTrans is
  // the value of adXactSerializable, so the level set beforehand did reach the provider.
  EXPECT_EQ(provider_->Calls(),
            (std::vector<std::string>{"Connect Data Source=here", "Execute update t set a = ? [x]",
                                      "BeginTrans 1048576", "CommitTrans", "Close"}));
}

TEST_F(ScriptedAdo, PlaysSeveralResultsAndFailures) {
  // One statement is given two results, which NextRecordset hands out in this order.
  provider_->OnStatement("batch", {OneColumn("plan", {Variant::String("scan")}),
                                   OneColumn("a", {Variant::String("1"), Variant::String("2")})});
  provider_->FailStatement("bad", "Syntax error near bad");
  Ref<Recordset> first = MakeCommand("batch")->Execute();
  EXPECT_EQ(first->GetFields().Item("plan").Value(), Variant::String("scan"));
  Ref<Recordset> second = first->NextRecordset();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetFields().Item("a").Value(), Variant::String("1"));
  second->MoveNext();
  EXPECT_EQ(second->GetFields().Item("a").Value(), Variant::String("2"));
  second->MoveNext();
  EXPECT_TRUE(second->Eof());
  EXPECT_FALSE(second->NextRecordset());
  try {
    MakeCommand("bad")->Execute();
    FAIL() << "no failure";
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "Syntax error near bad");
  }
}

TEST_F(ScriptedAdo, SchemasAndTransactionsAsScripted) {
  // A schema that was not scripted raises an error instead of giving an empty rowset.
  EXPECT_THROW(connection_->OpenSchema(adSchemaProcedures), EOleException);
  provider_->OnSchema(adSchemaProcedures, OneColumn("PROCEDURE_NAME", {Variant::String("p")}));
  EXPECT_EQ(connection_->OpenSchema(adSchemaProcedures)->GetFields().Item(0).Value(),
            Variant::String("p"));
  provider_->SetTransactions(false);
  EXPECT_THROW(connection_->BeginTrans(), EOleException);
  EXPECT_THROW(connection_->CommitTrans(), EOleException);  // none was started
}

TEST_F(ScriptedAdo, PreparedParametersComeFromTheProvider) {
  Ref<Command> command = MakeCommand("select ? , ?");
  const std::vector<ParameterInfo> described = command->PrepareAtProvider();
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[1].Name, "Param2");
  EXPECT_EQ(command->GetParameters().Count(), 2);  // refreshed on first use
  // Positions count from 0, so this removes the second parameter. The count must then stay at 1,
  // without another refresh bringing it back.
  command->GetParameters().Delete(1);
  EXPECT_EQ(command->GetParameters().Count(), 1);
  // The last call is a Prepare and not an Execute: describing the parameters does not run the
  // statement.
  EXPECT_EQ(provider_->Calls().back(), "Prepare select ? , ?");
}

}  // namespace
}  // namespace platform::ado
