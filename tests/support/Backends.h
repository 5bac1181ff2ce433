#pragma once
// The three databases users have, on which the data tests run: a SQLite file through ADO (no
// server), the PostgreSQL test server (label postgres) and the MariaDB test server (label
// mysql); the server each one needs is declared and checked by the rule of TestServers.h.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/TestServers.h"

namespace zolt::testsupport {

enum class TBackend { SQLite, PostgreSQL, MariaDB };

inline std::string BackendName(TBackend backend) {
  switch (backend) {
    case TBackend::SQLite:
      return "SQLite";
    case TBackend::PostgreSQL:
      return "PostgreSQL";
    case TBackend::MariaDB:
      return "MariaDB";
  }
  return "";
}

inline const auto kBackends =
    ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL, TBackend::MariaDB);

inline std::string BackendCaseName(const ::testing::TestParamInfo<TBackend>& info) {
  return BackendName(info.param);
}

// A fixture's member that declares the server its backend needs (none for SQLite).
class BackendServer {
 public:
  explicit BackendServer(TBackend backend) {
    if (backend == TBackend::PostgreSQL) needs_.emplace(Server::Postgres);
    if (backend == TBackend::MariaDB) needs_.emplace(Server::MySQL);
  }

 private:
  std::optional<NeedsServer> needs_;
};

}  // namespace zolt::testsupport

// Ends the test when the server of the backend is missing; for a fixture's SetUp.
#define ZOLT_REQUIRE_BACKEND(backend)                                                  \
  do {                                                                                 \
    if ((backend) == ::zolt::testsupport::TBackend::PostgreSQL) ZOLT_REQUIRE_PG();     \
    if ((backend) == ::zolt::testsupport::TBackend::MariaDB)                           \
      ZOLT_REQUIRE_SERVER(!::zolt::testsupport::Env("ZOLT_MYSQL_PORT").empty(),        \
                          "MariaDB test server missing (ZOLT_MYSQL_PORT not set)",     \
                          "no MariaDB test server: run scripts/services start first"); \
  } while (0)
