#pragma once
// What the tests of the loopback servers share: the variables that scripts/services writes for
// them, and the rule for a server that is missing: under the test script (ZOLT_TEST_SCRIPT=1)
// the test fails; run by hand without the server, it is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zolt::testsupport {

// The variable's value; empty when it is not set.
inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline bool UnderTestScript() { return Env("ZOLT_TEST_SCRIPT") == "1"; }

// Whether scripts/services started the PostgreSQL test server (the ZOLT_PG_* variables).
inline bool PgServerKnown() { return !Env("ZOLT_PG_PORT").empty(); }

}  // namespace zolt::testsupport

// Ends the test when `known` is false: a failure with the text `missing` under the test script,
// else a skip with the text `hint`. For a test's body or its fixture's SetUp.
#define ZOLT_REQUIRE_SERVER(known, missing, hint)                    \
  do {                                                               \
    if (!(known)) {                                                  \
      if (::zolt::testsupport::UnderTestScript()) FAIL() << missing; \
      GTEST_SKIP() << hint;                                          \
    }                                                                \
  } while (0)

// The PostgreSQL test server, for the driver's tests and for those over its ODBC driver.
#define ZOLT_REQUIRE_PG()                                                      \
  ZOLT_REQUIRE_SERVER(::zolt::testsupport::PgServerKnown(),                    \
                      "PostgreSQL test server missing (ZOLT_PG_PORT not set)", \
                      "no PostgreSQL test server: run scripts/services start first")
