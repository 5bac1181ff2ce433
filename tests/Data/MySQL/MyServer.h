#pragma once
// The MariaDB server that scripts/services starts for these tests, found through the
// ZOLT_MYSQL_* variables, and a driver connection to it with a scratch table per test (tests
// run in parallel, each in its own process). Without the server a test fails or is skipped, by
// the rule of tests/support/TestServers.h.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Data/MySQL/DacMySQLDatabase.h"
#include "Source/Data/MySQL/DacMySQLQuery.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {

// The data source parameters of the test database, as comma text.
inline std::string MyParams(const std::string& extra = {}) {
  TWideStrings params;
  params.Add("Host=" + Env("ZOLT_MYSQL_HOST"));
  params.Add("Port=" + Env("ZOLT_MYSQL_PORT"));
  params.Add("Database=" + Env("ZOLT_MYSQL_DATABASE"));
  params.Add("User=" + Env("ZOLT_MYSQL_USER"));
  params.Add("Password=" + Env("ZOLT_MYSQL_PASSWORD"));
  if (!extra.empty()) params.Add(extra);
  return params.CommaText();
}

class MyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_SERVER(!Env("ZOLT_MYSQL_PORT").empty(),
                        "MariaDB test server missing (ZOLT_MYSQL_PORT not set)",
                        "no MariaDB test server: run scripts/services start first");
    db = Connect();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Table names have at most 64 characters: a short prefix and a hash of the test's name.
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    table =
        "t_" + name.substr(0, 30) + "_" + std::to_string(std::hash<std::string>{}(name) % 1000000);
    for (char& c : table)
      c = std::isalnum(static_cast<unsigned char>(c))
              ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
              : '_';
    Exec("DROP TABLE IF EXISTS " + table);
  }
  void TearDown() override {
    if (db && db->GetConnected()) Exec("DROP TABLE IF EXISTS " + table);
  }

  static Ref<TDacMySQLDatabase> Connect(const std::string& extra = {}) {
    Ref<TDacMySQLDatabase> database = platform::automation::MakeRef<TDacMySQLDatabase>();
    database->SetParams(MyParams(extra));
    database->Open();
    return database;
  }

  // A query bound to the open database (so that it takes the server's variant).
  Ref<TDacMySQLQuery> Query(const std::string& sql, const Ref<TDacMySQLDatabase>& on = {}) {
    Ref<TDacMySQLQuery> query = platform::automation::MakeRef<TDacMySQLQuery>();
    query->SetDatabase(on ? on : db);
    query->SetSQL(sql);
    return query;
  }

  void Exec(const std::string& sql, const Ref<TDacMySQLDatabase>& on = {}) {
    Ref<TDacMySQLQuery> query = Query(sql, on);
    query->Prepare();
    query->ExecSQL();
  }

  // Every row of an open query, each as its columns' texts.
  static std::vector<std::vector<std::string>> Rows(TDacMySQLQuery& query) {
    std::vector<std::vector<std::string>> rows;
    for (; !query.GetEOF(); query.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < query.GetFieldCount(); ++i) row.push_back(query.GetFieldNoAsString(i));
      rows.push_back(row);
    }
    return rows;
  }

  // The rows of a statement run on a connection of its own.
  std::vector<std::vector<std::string>> RowsFromOtherSession(const std::string& sql) {
    Ref<TDacMySQLDatabase> other = Connect();
    Ref<TDacMySQLQuery> query = Query(sql, other);
    query->Prepare();
    query->Open();
    auto rows = Rows(*query);
    query->Close();
    return rows;
  }

  NeedsServer needs_{Server::MySQL};
  Ref<TDacMySQLDatabase> db;
  std::string table;
};

}  // namespace zolt::testsupport
