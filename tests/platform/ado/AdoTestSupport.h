#pragma once
// What the ADO tests share: the connection string of a fresh SQLite file, and the PostgreSQL
// test server (found through the ZOLT_PG_* variables of scripts/services). Under the test
// script (ZOLT_TEST_SCRIPT=1) a missing server fails the test; run by hand, it is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ado/ConnectionString.h"

namespace platform::ado::testing_support {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A SQLite file in a fresh folder, removed with the object.
class SqliteFile {
 public:
  SqliteFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zolt-ado-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  ~SqliteFile() {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
  std::string Path() const { return folder_ + "/test.db"; }
  // The ADO connection string naming the SQLite ODBC driver as provider.
  std::string ConnectionString() const {
    return ComposeConnectionString({{"Provider", "SQLite3"}, {"Database", Path()}});
  }

 private:
  std::string folder_;
};

inline bool PgServerKnown() { return !Env("ZOLT_PG_PORT").empty(); }

// The ODBC connection items of the PostgreSQL test database, without the provider.
inline std::vector<ConnectionStringItem> PgItems() {
  return {{"Server", Env("ZOLT_PG_HOST")},
          {"Port", Env("ZOLT_PG_PORT")},
          {"Database", Env("ZOLT_PG_DBNAME")},
          {"Uid", Env("ZOLT_PG_USER")},
          {"Pwd", Env("ZOLT_PG_PASSWORD")}};
}

// The ADO connection string of the test database over the PostgreSQL ODBC driver.
inline std::string PgConnectionString() {
  std::vector<ConnectionStringItem> items = PgItems();
  items.insert(items.begin(), {"Provider", "PostgreSQL Unicode"});
  return ComposeConnectionString(items);
}

}  // namespace platform::ado::testing_support

#define ZOLT_REQUIRE_PG_ODBC()                                                       \
  do {                                                                               \
    if (!::platform::ado::testing_support::PgServerKnown()) {                        \
      if (::platform::ado::testing_support::Env("ZOLT_TEST_SCRIPT") == "1")          \
        FAIL() << "PostgreSQL test server missing (ZOLT_PG_PORT not set)";           \
      GTEST_SKIP() << "no PostgreSQL test server: run scripts/services start first"; \
    }                                                                                \
  } while (0)
