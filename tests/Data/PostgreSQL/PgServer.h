#pragma once
// The PostgreSQL server that scripts/services starts for these tests, found through the
// ZOLT_PG_* variables; ZOLT_REQUIRE_PG() (tests/support/TestServers.h) fails or skips a test
// without it.

#include <gtest/gtest.h>

#include <string>

#include "Source/Core/WideStrings.h"
#include "Source/Data/DacDatabase.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {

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

}  // namespace zolt::testsupport
