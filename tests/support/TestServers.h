#pragma once
// What the tests of the loopback servers share: the server a fixture needs, the variables that
// scripts/services writes for them, and the rule for a server that is missing: under the test
// script (ZOLT_TEST_SCRIPT=1) the test fails; run by hand without the server, it is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zolt::testsupport {

// The servers that scripts/services starts on loopback.
// Browser is headless Chromium, Wsdl the SOAP client zeep under Debian's Python and Nginx
// Debian's nginx (with PostgreSQL: the processes behind it share the database), installed
// rather than started: each test runs an nginx of its own.
enum class Server { Postgres, MySQL, Ftp, Xvfb, Dns, Smtp, SmtpDirect, Ldap, Browser, Wsdl, Nginx };

// The CTest label of the tests that need `server`.
inline const char* LabelOf(Server server) {
  switch (server) {
    case Server::Postgres:
      return "postgres";
    case Server::MySQL:
      return "mysql";
    case Server::Ftp:
      return "ftp";
    case Server::Xvfb:
      return "xvfb";
    case Server::Dns:
      return "dns";
    case Server::Smtp:
      return "smtp";
    case Server::SmtpDirect:
      return "smtp_direct";
    case Server::Ldap:
      return "ldap";
    case Server::Browser:
      return "browser";
    case Server::Wsdl:
      return "wsdl";
    case Server::Nginx:
      return "nginx";
  }
  return "";
}

// The servers that the fixture of the test being set up has declared, in order.
inline std::vector<Server>& ServersOfCurrentTest() {
  static std::vector<Server> servers;
  return servers;
}

// A fixture whose tests need a server holds one of these, naming it:
//   NeedsServer needs_{Server::Postgres};
// The test executable lists every test with the server its fixture names (--zolt_list_servers,
// see tests/support/TestMain.cpp), and the build gives the test that server's label instead of
// the executable's. Only the declaration lives here: the fixture's SetUp still checks that the
// server is there (ZOLT_REQUIRE_SERVER).
class NeedsServer {
 public:
  explicit NeedsServer(Server server) { ServersOfCurrentTest().push_back(server); }
};

// The variable's value; empty when it is not set.
inline std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

inline bool UnderTestScript() { return Env("ZOLT_TEST_SCRIPT") == "1"; }

// Whether scripts/services started the PostgreSQL test server (the ZOLT_PG_* variables).
inline bool PgServerKnown() { return !Env("ZOLT_PG_PORT").empty(); }

// Whether scripts/services started the LDAP test directory (the ZOLT_LDAP_* variables).
inline bool LdapServerKnown() { return !Env("ZOLT_LDAP_PORT").empty(); }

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

// The LDAP test directory, for the directory layer's tests and the directory logins.
#define ZOLT_REQUIRE_LDAP()                                                   \
  ZOLT_REQUIRE_SERVER(::zolt::testsupport::LdapServerKnown(),                 \
                      "LDAP test directory missing (ZOLT_LDAP_PORT not set)", \
                      "no LDAP test directory: run scripts/services start first")
