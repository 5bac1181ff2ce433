#pragma once
// A database component on the test server with a scratch table of its own per test (tests run
// in parallel, each in its own process).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Data/PostgreSQL/DacPostgreSQLDatabase.h"
#include "tests/Data/PostgreSQL/PgServer.h"

namespace zolt::testsupport {

class PgFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_PG();
    SetUpPgDatabase(db, Pooled());
    db.Open();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    table = "t_" + std::string(info->name());
    // A parametrised test's name holds a '/'.
    for (char& c : table)
      c = std::isalnum(static_cast<unsigned char>(c))
              ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
              : '_';
    Exec(db, "DROP TABLE IF EXISTS " + table);
  }
  void TearDown() override {
    if (db.GetConnected()) Exec(db, "DROP TABLE IF EXISTS " + table);
  }
  virtual bool Pooled() const { return false; }

  // Runs a statement without result set on the database.
  static void Exec(TDacDatabase& database, const std::string& sql) {
    TDacQuery query;
    query.SetName("Exec");
    query.SetDatabase(&database);
    query.SQL().SetText(sql);
    query.ExecSQL();
  }
  // Every row of a query, each as its columns' texts.
  static std::vector<std::vector<std::string>> Rows(TDacDatabase& database,
                                                    const std::string& sql) {
    TDacQuery query;
    query.SetName("Rows");
    query.SetDatabase(&database);
    query.SQL().SetText(sql);
    query.Open();
    std::vector<std::vector<std::string>> rows;
    while (!query.GetEOF()) {
      std::vector<std::string> row;
      for (int i = 0; i < query.GetFieldCount(); ++i) row.push_back(query.GetFieldNoAsString(i));
      rows.push_back(row);
      query.Next();
    }
    query.Close();
    return rows;
  }
  // The driver connection behind an open database component.
  static TDacPostgreSQLDatabase& Connection(TDacDatabase& database) {
    return dynamic_cast<TDacPostgreSQLDatabase&>(*database.Driver()->GetDatabaseObject());
  }
  // The number of rows of the scratch table, seen from another session.
  int CountFromOtherSession() {
    TDacDatabase other;
    SetUpPgDatabase(other);
    return std::stoi(Rows(other, "SELECT count(*) FROM " + table)[0][0]);
  }

  NeedsServer needs_{Server::Postgres};
  TDacDatabase db;
  std::string table;
};

}  // namespace zolt::testsupport
