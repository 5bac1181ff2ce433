// Directory objects against the loopback test directory (scripts/services.d/slapd.sh): binds,
// the object read, searches, TLS by flags, and the escaping of values put into names and
// filters.

#include "platform/directory/Directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/TestServers.h"

namespace platform::directory {
namespace {

using zolt::testsupport::Env;

// Checks path splitting and value escaping as plain string tables, then uses the same helpers
// against a live server. The string tests need no server, while the fixture takes host, ports,
// base and passwords from the environment. Its static helpers join these into a path and a bind
// name, which go to TDirectoryObject::Open with a password and a flag word. The opened object is
// asked for its DN, its path or a subtree search, and failures are expected as EDirectoryError.
TEST(ADsPathTest, SplitsServerAndDistinguishedName) {
  struct Case {
    const char* path;
    const char* server;
    const char* dn;
  };
  const Case cases[] = {
      {"LDAP://host/cn=a,dc=b", "host", "cn=a,dc=b"},
      {"ldap://host:389/cn=a,dc=b", "host:389", "cn=a,dc=b"},
      {"LDAP://127.0.0.1:1/cn=R/D,ou=Groups", "127.0.0.1:1", "cn=R/D,ou=Groups"},
      {"LDAP://cn=R/D,ou=Groups", "", "cn=R/D,ou=Groups"},
      {"LDAP://dc=b", "", "dc=b"},
      {"LDAP://host/", "host", ""},
  };
  for (const Case& c : cases) {
    TADsPath path = ParseADsPath(c.path);
    EXPECT_EQ(path.Server, c.server) << c.path;
    EXPECT_EQ(path.DN, c.dn) << c.path;
    EXPECT_EQ(MakeADsPath(path.Server, path.DN),
              std::string("LDAP://") + (path.Server.empty() ? "" : path.Server + "/") + path.DN);
  }
  EXPECT_THROW(ParseADsPath("WinNT://DOMAIN/joe"), EDirectoryError);
  EXPECT_THROW(ParseADsPath("cn=a"), EDirectoryError);
}

TEST(DirectoryEscapingTest, EscapesNameAndFilterValues) {
  struct Case {
    std::string value;
    std::string dn;
    std::string filter;
  };
  const Case cases[] = {
      {"joe", "joe", "joe"},
      {"Smith, Ann", "Smith\\, Ann", "Smith, Ann"},
      {"a+b=c;d<e>f\"g\\h", "a\\+b\\=c\\;d\\<e\\>f\\\"g\\\\h", "a+b=c;d<e>f\"g\\5ch"},
      {"#x#", "\\#x#", "#x#"},
      {" x ", "\\ x\\ ", " x "},
      {"*)(uid=*", "*)(uid\\=*", "\\2a\\29\\28uid=\\2a"},
      {std::string("a\0b", 3), "a\\00b", "a\\00b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeDNValue(c.value), c.dn) << c.value;
    EXPECT_EQ(EscapeFilterValue(c.value), c.filter) << c.value;
  }
}

// Opens objects of the test directory.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ZOLT_REQUIRE_LDAP(); }

  // Chooses the port only. The flags given to Open choose the protocol, so the two have to agree.
  static std::string Server(bool tls = false) {
    return Env("ZOLT_LDAP_HOST") + ":" + Env(tls ? "ZOLT_LDAP_TLS_PORT" : "ZOLT_LDAP_PORT");
  }
  static std::string Base() { return Env("ZOLT_LDAP_BASE"); }
  static std::string Path(const std::string& dn, bool tls = false) {
    return MakeADsPath(Server(tls), dn);
  }
  static std::string Joe() { return "uid=joe,ou=Users," + Base(); }
  // The string holds a single backslash, the form EscapeDNValue gives, so the comma stays inside
  // the cn value.
  static std::string Ann() { return "cn=Smith\\, Ann,ou=Users," + Base(); }

  zolt::testsupport::NeedsServer needs_{zolt::testsupport::Server::Ldap};
};

// Each user opens their own entry, so one DN serves as object and bind name. It must come back
// unchanged, Ann's escaped comma included.
TEST_F(DirectoryTest, OpensTheObjectWithTheUsersPassword) {
  TDirectoryObject joe =
      TDirectoryObject::Open(Path(Joe()), Joe(), Env("ZOLT_LDAP_JOE_PASSWORD"), 0);
  EXPECT_EQ(joe.DN(), Joe());
  EXPECT_EQ(joe.Path(), Path(Joe()));
  TDirectoryObject ann =
      TDirectoryObject::Open(Path(Ann()), Ann(), Env("ZOLT_LDAP_ANN_PASSWORD"), 0);
  EXPECT_EQ(ann.DN(), Ann());
}

// One Open that must fail. Both names end in a comma because Base() is appended to them.
struct OpenFailure {
  std::string name;
  std::string dn;    // the object opened, under the base
  std::string user;  // the bind name, under the base
  std::string password;
  unsigned flags;
  std::string message;
};

class DirectoryOpenFailureTest : public DirectoryTest,
                                 public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(DirectoryOpenFailureTest, RaisesLibldapsText) {
  const OpenFailure& c = GetParam();
  // "$JOE" is replaced while the test runs, which keeps the real password out of the case table.
  std::string password = c.password == "$JOE" ? Env("ZOLT_LDAP_JOE_PASSWORD") : c.password;
  try {
    // An empty user stays empty; appending the base would turn it into a bind name.
    TDirectoryObject::Open(Path(c.dn + Base()), c.user.empty() ? "" : c.user + Base(), password,
                           c.flags);
    FAIL() << "opened";
  } catch (const EDirectoryError& error) {
    EXPECT_STREQ(error.what(), c.message.c_str());
  }
}

// A wrong password and an unknown user give the same text, so callers cannot tell them apart. The
// absent_object case binds with valid credentials, so its error comes from the object and not from
// the login.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryOpenFailureTest,
    ::testing::Values(
        OpenFailure{"wrong_password", "uid=joe,ou=Users,", "uid=joe,ou=Users,", "joe", 0,
                    "Invalid credentials"},
        OpenFailure{"unknown_user", "uid=joe,ou=Users,", "uid=nobody,ou=Users,", "x", 0,
                    "Invalid credentials"},
        // A bind name with an empty password is an unauthenticated bind, which slapd refuses.
        OpenFailure{"blank_password", "uid=joe,ou=Users,", "uid=joe,ou=Users,", "", 0,
                    "Server is unwilling to perform"},
        OpenFailure{"absent_object", "uid=nobody,ou=Users,", "uid=joe,ou=Users,", "$JOE", 0,
                    "No such object"}),
    zolt::testsupport::CaseName());

TEST_F(DirectoryTest, AnonymousWithoutAuthenticationFlag) {
  // Flag 16 sends neither name nor password: a wrong password does not matter.
  TDirectoryObject groups =
      TDirectoryObject::Open(Path("ou=Groups," + Base()), Joe(), "wrong", ADS_NO_AUTHENTICATION);
  EXPECT_EQ(groups.SearchSubtree("(cn=Admins)").size(), 1u);
}

TEST_F(DirectoryTest, SearchesTheSubtreeForPaths) {
  TDirectoryObject groups =
      TDirectoryObject::Open(Path("ou=Groups," + Base()), Ann(), Env("ZOLT_LDAP_ANN_PASSWORD"), 0);
  // Ann's DN already contains a backslash, so it is escaped a second time for the filter: "Smith\,
  // Ann" becomes "Smith\5c, Ann".
  std::vector<std::string> found =
      groups.SearchSubtree("(member=" + EscapeFilterValue(Ann()) + ")");
  // LDAP promises no order of results, so they are sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{Path("cn=R/D,ou=Groups," + Base()),
                                             Path("cn=Sales,ou=Groups," + Base())}));
  // Escaped, the star is the literal character \2a and matches no group, which gives an empty
  // result and no error. Unescaped, as in the next search, it matches every entry that has a cn.
  EXPECT_TRUE(groups.SearchSubtree("(cn=" + EscapeFilterValue("*") + ")").empty());
  EXPECT_EQ(groups.SearchSubtree("(cn=*)").size(), 3u);  // ou=Groups itself has no cn
  try {
    groups.SearchSubtree("(cn=");
    FAIL() << "bad filter searched";
  } catch (const EDirectoryError& error) {
    EXPECT_STREQ(error.what(), "Bad search filter");
  }
}

TEST_F(DirectoryTest, TlsByFlags) {
  std::string password = Env("ZOLT_LDAP_JOE_PASSWORD");
  // Flag 2: ldaps on the TLS port, certificate checked against LDAPTLS_CACERT.
  EXPECT_NO_THROW(TDirectoryObject::Open(Path(Joe(), true), Joe(), password, ADS_USE_SSL));
  // 1, 64, 128: StartTLS on the plain port.
  for (unsigned flag : {ADS_SECURE_AUTHENTICATION, ADS_USE_SIGNING, ADS_USE_SEALING})
    EXPECT_NO_THROW(TDirectoryObject::Open(Path(Joe()), Joe(), password, flag)) << flag;
  // The flags without meaning here change nothing.
  EXPECT_NO_THROW(TDirectoryObject::Open(
      Path(Joe()), Joe(), password,
      ADS_READONLY_SERVER | ADS_FAST_BIND | ADS_USE_DELEGATION | ADS_SERVER_BIND));
  // ldaps spoken to the plain port, and plain LDAP to the ldaps port, both fail.
  EXPECT_THROW(TDirectoryObject::Open(Path(Joe()), Joe(), password, ADS_USE_SSL), EDirectoryError);
  // Open does not turn to TLS by itself when the port expects it.
  EXPECT_THROW(TDirectoryObject::Open(Path(Joe(), true), Joe(), password, 0), EDirectoryError);
}

}  // namespace
}  // namespace platform::directory
