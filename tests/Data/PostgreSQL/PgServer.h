#pragma once
// The PostgreSQL server that scripts/services starts for these tests, found through the
// ZOLT_PG_* variables. Under the test script (ZOLT_TEST_SCRIPT=1) a missing server fails the
// test; run by hand without one, the test is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Source/Core/WideStrings.h"
#include "Source/Data/DacDatabase.h"

namespace zolt::testing_support {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline bool PgServerKnown() { return !Env("ZOLT_PG_PORT").empty(); }

// The data source parameters of the test database.
inline void PgParams(TWideStrings& params) {
  params.Clear();
  params.Add("host=" + Env("ZOLT_PG_HOST"));
  params.Add("port=" + Env("ZOLT_PG_PORT"));
  params.Add("dbname=" + Env("ZOLT_PG_DBNAME"));
  params.Add("user=" + Env("ZOLT_PG_USER"));
  params.Add("password=" + Env("ZOLT_PG_PASSWORD"));
}

// A database component bound to the test database, not yet open.
inline void SetUpPgDatabase(TDacDatabase& database, bool pooled = false) {
  database.SetName("PgTest");
  database.PoolEnabled = pooled;
  database.SetMiddleware("PostgreSQL");
  TWideStrings params;
  PgParams(params);
  database.SetParams(params);
}

}  // namespace zolt::testing_support

#define ZOLT_REQUIRE_PG()                                                            \
  do {                                                                               \
    if (!::zolt::testing_support::PgServerKnown()) {                                 \
      if (::zolt::testing_support::Env("ZOLT_TEST_SCRIPT") == "1")                   \
        FAIL() << "PostgreSQL test server missing (ZOLT_PG_PORT not set)";           \
      GTEST_SKIP() << "no PostgreSQL test server: run scripts/services start first"; \
    }                                                                                \
  } while (0)
