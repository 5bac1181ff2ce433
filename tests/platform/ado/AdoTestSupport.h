#pragma once
// What the ADO tests share: the connection string of a fresh SQLite file, and the PostgreSQL
// test server (found through the ZOLT_PG_* variables of scripts/services; ZOLT_REQUIRE_PG()
// fails or skips a test without it).

#include <gtest/gtest.h>

#include <string>

#include "platform/ado/ConnectionString.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {

// A SQLite file in a fresh folder, removed with the object.
class SqliteFile {
 public:
  std::string Path() const { return folder_ / "test.db"; }
  // The ADO connection string naming the SQLite provider.
  std::string ConnectionString() const {
    return platform::ado::ComposeConnectionString({{"Provider", "SQLite3"}, {"Database", Path()}});
  }

 private:
  testsupport::TempFolder folder_;
};

// The ODBC connection items of the PostgreSQL test database, without the provider.
inline std::vector<platform::ado::ConnectionStringItem> PgItems() {
  return {{"Server", Env("ZOLT_PG_HOST")},
          {"Port", Env("ZOLT_PG_PORT")},
          {"Database", Env("ZOLT_PG_DBNAME")},
          {"Uid", Env("ZOLT_PG_USER")},
          {"Pwd", Env("ZOLT_PG_PASSWORD")}};
}

// The ADO connection string of the test database over the PostgreSQL ODBC driver.
inline std::string PgConnectionString() {
  std::vector<platform::ado::ConnectionStringItem> items = PgItems();
  items.insert(items.begin(), {"Provider", "PostgreSQL Unicode"});
  return platform::ado::ComposeConnectionString(items);
}

}  // namespace zolt::testsupport
