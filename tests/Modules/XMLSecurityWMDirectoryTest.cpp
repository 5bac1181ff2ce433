// The directory logins against the loopback test directory (scripts/services.d/slapd.sh): the
// session record and mapped groups in a real security document, failures, TLS, and the WinNT
// refusal.

#include "Source/Modules/XMLSecurityWMDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Server/Collection/ZOLTGenID.h"
#include "tests/Modules/SecurityWMFixture.h"
#include "tests/support/TestServers.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using testsupport::Env;

// The module's side of a login: a real context and security document; saves are counted.
class TTestHost : public TDirectoryLoginHost {
 public:
  // The seed holds one disabled user and four groups with directory names in upper case, while the
  // URLs in the tests write ou=Groups, so mapping has to bridge the difference in case. Group 40
  // has a plain name instead of a distinguished one.
  TTestHost() : context_(MakeRef<TXMLContext>()), document_(MakeRef<TXMLCursor>()) {
    document_->LoadXML(
        "<Security><Users><User><Name>OFF</Name><Name_>UID=OFF</Name_><Enabled>0</Enabled>"
        "</User></Users><Groups>"
        "<Group><ID>10</ID><DirectoryGroupName>CN=ADMINS,OU=GROUPS,DC=ZOLT,DC=TEST"
        "</DirectoryGroupName></Group>"
        "<Group><ID>20</ID><DirectoryGroupName>CN=SALES,OU=GROUPS,DC=ZOLT,DC=TEST"
        "</DirectoryGroupName></Group>"
        "<Group><ID>30</ID><DirectoryGroupName>CN=R/D,OU=GROUPS,DC=ZOLT,DC=TEST"
        "</DirectoryGroupName></Group>"
        "<Group><ID>40</ID><DirectoryGroupName>WINNT GROUP</DirectoryGroupName></Group>"
        "</Groups></Security>");
    context_->SetValue("Request.RemoteHost", "10.0.0.7");
  }

  IXMLContext& Context() override { return *context_; }
  // A setting that is not in params reads as empty text, so a test turns one off by erasing it or
  // never setting it.
  std::string InitParam(std::string_view name) override {
    auto found = params.find(std::string(name));
    return found == params.end() ? "" : found->second;
  }
  void ClearSessionCookie() override { ++cookieClears; }
  void UpdateSecurityDocument(const std::function<void(IXMLCursor&)>& change) override {
    // A copy is changed and kept only when the change succeeds, as the application does.
    auto copy = MakeRef<TXMLCursor>();
    copy->LoadXML(document_->XML());
    change(*copy);
    document_ = copy;
    // A change that throws never gets here, so saves == 0 after a failed login proves that no
    // update went through, not even one that left the text the same.
    ++saves;
  }
  // Counting starts from 100, so the first new user gets 101. An ID that still reads 101 after a
  // second login shows that no fresh number was stored over it.
  std::string NextGeneralID() override { return std::to_string(++generator); }
  std::string NewSessionKey() override { return "KEY" + std::to_string(++keys); }
  std::string SessionExpirationText() override { return "45000.5"; }
  void CopyUserIdentity(const platform::xmldom::Node& user, std::string_view) override {
    identity = user.SelectSingleNode("ID").Text();
  }

  std::string Value(const std::string& xpath) const { return document_->GetValue(xpath); }
  // Counting nodes reveals a duplicate user or group, which reading the text of a single node
  // could hide.
  int Count(const std::string& xpath) const {
    return document_->Node().SelectNodes(xpath)->Length();
  }

  std::map<std::string, std::string> params;
  int cookieClears = 0, saves = 0, generator = 100, keys = 0;
  std::string identity;

 private:
  platform::automation::Ref<TXMLContext> context_;
  // UpdateSecurityDocument replaces the whole document, so Value and Count must go through this
  // field on each call and not hold on to nodes of an earlier one.
  IXMLCursor::Ref document_;
};

// Each test starts with a new host whose settings point to the plain LDAP port. Tests then change
// single entries in params, and those changes last until the end of the test or the next UseServer
// call.
class XMLSecurityWMDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_LDAP();
    UseServer(Env("ZOLT_LDAP_PORT"));
  }
  // The {$...} parts are filled from context values at login, so a test chooses the account
  // through LDAP_Bind and LDAP_CN. Calling this again overwrites all four settings, including a
  // search URL that the test had replaced.
  void UseServer(const std::string& port) {
    const std::string server = "LDAP://" + Env("ZOLT_LDAP_HOST") + ":" + port + "/";
    host_.params["LDAP_UserName"] = "{$LDAP_Bind}";
    host_.params["LDAP_UserURL"] = server + "cn={$LDAP_CN},ou=Users,dc=zolt,dc=test";
    host_.params["LDAP_SearchURL"] = server + "ou=Groups,dc=zolt,dc=test";
    host_.params["LDAP_MembershipFilter"] = "(member={$LDAP_UserName})";
  }
  // A login as the directory's Ann ("cn=Smith\, Ann"), whose cn holds a comma.
  bool LoginAnn(const std::string& password) {
    // The doubled backslash is one backslash in the name. It keeps the comma inside the cn value,
    // where a bare comma would end it. LDAP_CN below carries the bare form, because it is put into
    // the user URL as a value.
    host_.Context().SetValue("LDAP_Bind", "cn=Smith\\, Ann,ou=Users,dc=zolt,dc=test");
    host_.Context().SetValue("LDAP_CN", "Smith, Ann");
    // The password goes into the context as well as into the call, because GetLDAPGroups is given
    // only the host and has to find the credentials there for its own bind.
    host_.Context().SetValue("Password", password);
    return XMLSecurityWMDirectory::LoginLDAP(host_, "SMITH, ANN", password);
  }
  std::string Failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const Exception& error) {
      return error.what();
    }
    // A text that no error uses, so a call that wrongly succeeds shows up as a plain mismatch in
    // EXPECT_EQ.
    return "(no failure)";
  }

  TTestHost host_;
  testsupport::NeedsServer needs_{testsupport::Server::Ldap};
};

TEST_F(XMLSecurityWMDirectoryTest, NewUserGetsIdSessionAndMappedGroupsOnce) {
  ASSERT_TRUE(LoginAnn(Env("ZOLT_LDAP_ANN_PASSWORD")));
  const std::string user = "/Security/Users/User[Name_='SMITH, ANN']/";
  EXPECT_EQ(host_.Value(user + "Name"), "SMITH, ANN");
  EXPECT_EQ(host_.Value(user + "ID"), "101");
  EXPECT_EQ(host_.Value(user + "Session"), "KEY1");
  EXPECT_EQ(host_.Value(user + "RemoteHost"), "10.0.0.7");
  EXPECT_EQ(host_.Value(user + "SessionExpiration"), "45000.5");
  // Of the four mapped groups in the seed only two name a group that Ann belongs to; 10 and 40
  // must stay out.
  EXPECT_EQ(host_.Count(user + "Groups/Group"), 2);
  EXPECT_EQ(host_.Count(user + "Groups/Group[ID='20']"), 1);  // Sales
  EXPECT_EQ(host_.Count(user + "Groups/Group[ID='30']"), 1);  // R/D, a DN with '/'

  EXPECT_EQ(host_.Context().GetValue("ZOLT_UserID"), "101");
  EXPECT_EQ(host_.Context().GetValue("ZOLT_Session"), "KEY1");
  EXPECT_EQ(host_.Context().GetValue("ZOLT_UserName"), "SMITH, ANN");
  EXPECT_EQ(host_.identity, "101");
  // A second login keeps the id and adds no group twice.
  ASSERT_TRUE(LoginAnn(Env("ZOLT_LDAP_ANN_PASSWORD")));
  EXPECT_EQ(host_.Value(user + "ID"), "101");
  EXPECT_EQ(host_.Value(user + "Session"), "KEY2");
  EXPECT_EQ(host_.Count(user + "Groups/Group"), 2);
  // The two records are the seeded OFF and Ann, so the second login updated her record and did not
  // append another.
  EXPECT_EQ(host_.Count("/Security/Users/User"), 2);
}

// The cases fail at later and later steps: the name, the password, the bind, the read of the user
// object and the group search. Settings carry over from one case to the next, so their order
// matters.
TEST_F(XMLSecurityWMDirectoryTest, FailuresChangeNothing) {
  EXPECT_EQ(Failure([&] { XMLSecurityWMDirectory::LoginLDAP(host_, "", "x"); }),
            "ERR_USERNAME_NULL");
  // LDAP treats a simple bind with a name but no password as unauthenticated, and a server may
  // answer it with success. An empty password therefore has to be refused as a failed login.
  EXPECT_EQ(Failure([&] { LoginAnn(""); }), "ERR_LOGIN_FAILED");
  // Two calls have failed by now but the count is 1, so only one of them cleared the cookie.
  EXPECT_EQ(host_.cookieClears, 1);
  EXPECT_EQ(Failure([&] { LoginAnn("wrong"); }), "Invalid credentials");
  EXPECT_EQ(host_.cookieClears, 2);
  // The bind name points elsewhere than the user object: the object read fails.
  host_.Context().SetValue("LDAP_Bind", "uid=joe,ou=Users,dc=zolt,dc=test");
  // Joe's bind name and password are right, so the error is "No such object" from the read and not
  // "Invalid credentials" from the bind.
  host_.Context().SetValue("LDAP_CN", "Joe,ou=Other");
  EXPECT_EQ(Failure([&] {
              XMLSecurityWMDirectory::LoginLDAP(host_, "JOE", Env("ZOLT_LDAP_JOE_PASSWORD"));
            }),
            "No such object");
  // The group search fails after a good bind: nothing is saved.
  host_.params["LDAP_SearchURL"] += ",dc=absent";
  EXPECT_EQ(Failure([&] { LoginAnn(Env("ZOLT_LDAP_ANN_PASSWORD")); }),
            "TXMLSecurityWM.ZOLT_LoginAfterXMLGram.GetLDAPGroups - No such object");
  EXPECT_EQ(host_.saves, 0);
  EXPECT_EQ(host_.Count("/Security/Users/User"), 1);
}

TEST_F(XMLSecurityWMDirectoryTest, DisabledUserIsRefusedAfterTheBind) {
  host_.Context().SetValue("LDAP_Bind", "uid=joe,ou=Users,dc=zolt,dc=test");
  // LDAP_CN is not set in this test, so the usual user URL would have an empty cn. The groups
  // entry serves as an object that can be read.
  host_.params["LDAP_UserURL"] = host_.params["LDAP_SearchURL"];
  host_.Context().SetValue("Password", Env("ZOLT_LDAP_JOE_PASSWORD"));
  EXPECT_EQ(Failure([&] {
              // The bind account comes from LDAP_Bind, not from this name. The bind as Joe
              // succeeds, and UID=OFF then finds the seeded record whose Enabled is 0.
              XMLSecurityWMDirectory::LoginLDAP(host_, "UID=OFF", Env("ZOLT_LDAP_JOE_PASSWORD"));
            }),
            "ERR_DISABLED_ACCOUNT");
  EXPECT_EQ(host_.cookieClears, 1);
  EXPECT_EQ(host_.Value("/Security/Users/User/Session"), "");
}

TEST_F(XMLSecurityWMDirectoryTest, AnotherSpellingOfADisabledNameIsRefusedBeforeAnyBind) {
  // The directory matches blanks loosely, so each of these could bind as the same entry while
  // the security file, which compares names exactly, would not find the disabled record.
  host_.Context().SetValue("LDAP_Bind", "uid=joe,ou=Users,dc=zolt,dc=test");
  host_.params["LDAP_UserURL"] = host_.params["LDAP_SearchURL"];
  // Besides ASCII blanks at the ends and doubled inside, the list has a no-break space and an
  // ideographic space in UTF-8, and a last name with the byte FF, which is never valid UTF-8.
  for (const char* name : {"UID=OFF ", " UID=OFF", "UID=OFF\t", "UID=OFF\n", "UID=  OFF",
                           "UID=\xC2\xA0OFF", "UID=OFF\xE3\x80\x80", "UID=O\xFF"}) {
    // The password is Joe's real one, so a bind would succeed. ERR_LOGIN_FAILED, not
    // ERR_DISABLED_ACCOUNT, shows that the spelling itself was refused.
    EXPECT_EQ(Failure([&] {
                XMLSecurityWMDirectory::LoginLDAP(host_, name, Env("ZOLT_LDAP_JOE_PASSWORD"));
              }),
              "ERR_LOGIN_FAILED")
        << name;
  }
  EXPECT_EQ(host_.saves, 0);
  EXPECT_EQ(host_.Count("/Security/Users/User"), 1);
}

TEST_F(XMLSecurityWMDirectoryTest, AnEmptyBindNameIsNoLoginWhateverThePassword) {
  // An empty name stands for the anonymous user in LDAP, so a bind with it would say nothing about
  // who JOE is.
  host_.params["LDAP_UserName"] = "";
  EXPECT_EQ(Failure([&] { XMLSecurityWMDirectory::LoginLDAP(host_, "JOE", "n'importe quoi €"); }),
            "ERR_LOGIN_FAILED");
  EXPECT_EQ(host_.cookieClears, 1);
  EXPECT_EQ(host_.saves, 0);
}

TEST_F(XMLSecurityWMDirectoryTest, FilterValuesCannotWidenTheSearch) {
  // GetLDAPGroups is called here without a login before it, so the test itself supplies the bind
  // name and password in the context.
  host_.Context().SetValue("LDAP_UserName", "uid=joe,ou=Users,dc=zolt,dc=test");
  host_.Context().SetValue("Password", Env("ZOLT_LDAP_JOE_PASSWORD"));
  host_.params["LDAP_MembershipFilter"] = "(cn={$Hint})";
  // Put into the filter as it is, the star would give (cn=*), which matches every entry that has a
  // cn. Taken as a literal character, it matches no group.
  host_.Context().SetValue("Hint", "*");
  EXPECT_TRUE(XMLSecurityWMDirectory::GetLDAPGroups(host_).empty());
  // The same search with a real name finds its one group, so the empty result above did not come
  // from a broken bind or search base.
  host_.Context().SetValue("Hint", "R/D");
  EXPECT_EQ(XMLSecurityWMDirectory::GetLDAPGroups(host_).size(), 1u);
}

TEST_F(XMLSecurityWMDirectoryTest, LdapsAndStartTls) {
  UseServer(Env("ZOLT_LDAP_TLS_PORT"));
  host_.params["LDAP_UseSSL"] = "1";
  // The group search binds without flags, so it goes to the plain port.
  host_.params["LDAP_SearchURL"] = "LDAP://" + Env("ZOLT_LDAP_HOST") + ":" + Env("ZOLT_LDAP_PORT") +
                                   "/ou=Groups,dc=zolt,dc=test";
  EXPECT_TRUE(LoginAnn(Env("ZOLT_LDAP_ANN_PASSWORD")));
  // This also puts the search URL back to the usual one, undoing the replacement made for the TLS
  // port.
  UseServer(Env("ZOLT_LDAP_PORT"));
  host_.params.erase("LDAP_UseSSL");
  host_.params["LDAP_UseSigning"] = "1";
  EXPECT_TRUE(LoginAnn(Env("ZOLT_LDAP_ANN_PASSWORD")));
  // No-authentication never makes the user bind anonymous.
  host_.params["LDAP_NoAuthentication"] = "1";
  EXPECT_EQ(Failure([&] { LoginAnn("wrong"); }), "Invalid credentials");
}

TEST(XMLSecurityWMDirectoryFlagsTest, OrOfTheSwitchesThatAreOne) {
  struct Case {
    std::map<std::string, std::string> params;
    unsigned flags;
  };
  // The values are joined by OR, not added: SSL and encryption together give 2. Three separate
  // bits give 16 + 32 + 64 = 112, and the next three 128 + 256 + 512 = 896. Only the exact text
  // "1" switches a flag on, so "true" and " 1" leave 0.
  const Case cases[] = {
      {{}, 0},
      {{{"LDAP_UseSSL", "1"}, {"LDAP_UseEncryption", "1"}}, 2},
      {{{"LDAP_SecureAuthentication", "1"}, {"LDAP_ReadOnlyServer", "1"}}, 5},
      {{{"LDAP_NoAuthentication", "1"}, {"LDAP_FastBind", "1"}, {"LDAP_UseSigning", "1"}}, 112},
      {{{"LDAP_UseSealing", "1"}, {"LDAP_UseDelegation", "1"}, {"LDAP_ServerBind", "1"}}, 896},
      {{{"LDAP_UseSSL", "true"}, {"LDAP_FastBind", " 1"}}, 0},
  };
  for (const Case& c : cases) {
    TTestHost host;
    host.params = c.params;
    EXPECT_EQ(XMLSecurityWMDirectory::GetLDAPBindFlags(host), c.flags);
  }
}

TEST(XMLSecurityWMDirectoryGroupsTest, MapsByDistinguishedNameOrName) {
  auto doc = MakeRef<TXMLCursor>();
  doc->LoadXML(
      "<S><Groups><Group><ID>7</ID><DirectoryGroupName>CN=R/D,OU=GROUPS</DirectoryGroupName>"
      "</Group><Group><ID>8</ID><DirectoryGroupName>STAFF</DirectoryGroupName></Group>"
      "<Group><ID>9</ID><DirectoryGroupName>ATELIER MÉCANIQUE</DirectoryGroupName></Group>"
      "</Groups><Mine><Group><ID>8</ID></Group><Group>9</Group></Mine></S>");
  auto groups = doc->Node().SelectSingleNode("/S/Groups");
  auto mine = doc->Node().SelectSingleNode("/S/Mine");
  // The slash in R/D belongs to the name. Only the server part may be cut off; cutting at the last
  // slash would leave "D,ou=Groups", which matches nothing.
  XMLSecurityWMDirectory::AddDirectoryGroup(groups, mine, "LDAP://server/cn=R/D,ou=Groups");
  XMLSecurityWMDirectory::AddDirectoryGroup(groups, mine, "LDAP://cn=R/D,ou=Groups");
  XMLSecurityWMDirectory::AddDirectoryGroup(groups, mine, "LDAP://server/cn=Other,ou=Groups");
  XMLSecurityWMDirectory::AddWinNTGroup(groups, mine, "staff");
  // A group the file lists as its text, as hand-written files do, is not listed again.
  XMLSecurityWMDirectory::AddWinNTGroup(groups, mine, "Atelier mécanique");
  // Mine starts with groups 8 and 9. The first call adds 7, the second names 7 again, cn=Other has
  // no mapping, and the last two name groups already present, so the total is 3 with 7 at the end.
  EXPECT_EQ(doc->Node().SelectNodes("/S/Mine/Group")->Length(), 3);
  EXPECT_EQ(doc->GetValue("/S/Mine/Group[3]/ID"), "7");
}

TEST(XMLSecurityWMDirectoryWinNTTest, RefusesWithThePathOfTheName) {
  struct Case {
    std::string multiDomain, name, password, message, userName;
  };
  const std::string refused = " Exception: WinNT directories are not available on this system";
  // With several domains allowed, SALES\JOE splits into domain and user. With "0" the backslash
  // stays in the name and the path starts at the default domain HQ, which also serves a name
  // without a domain.
  const Case cases[] = {
      {"1", "SALES\\JOE", "pw", "WinNT://SALES/JOE" + refused, "SALES\\JOE"},
      {"0", "SALES\\JOE", "pw", "WinNT://HQ/SALES\\JOE" + refused, "SALES\\JOE"},
      {"1", "JOE", "pw", "WinNT://HQ/JOE" + refused, "JOE"},
      {"1", "JOE", "", "NT Password cannot be blank", ""},
      {"1", "", "pw", "ERR_USERNAME_NULL", ""},
  };
  for (const Case& c : cases) {
    TTestHost host;
    host.params = {{"WinNT_AllowMultiDomain", c.multiDomain}, {"WinNT_Domain", "HQ"}};
    try {
      XMLSecurityWMDirectory::LoginWinNT(host, c.name, c.password);
    } catch (const Exception& error) {
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
    EXPECT_EQ(host.Context().GetValue("ZOLT_UserName"), c.userName) << c.name;
    // An empty userName marks the cases refused for a blank name or password. Those leave the
    // cookie and ZOLT_UserName alone, while the cases that reach the directory step set the name
    // and clear the cookie once.
    EXPECT_EQ(host.cookieClears, c.userName.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(host.saves, 0);
  }
}

// The login action of a real collection with ZOLT_SecurityDirectory "LDAP": the module's own
// settings, security file, generator and cookies around the directory login.
class DirectoryLoginActionTest : public testsupport::SecurityModuleTest {
 protected:
  void SetUp() override {
    ZOLT_REQUIRE_LDAP();
    SecurityModuleTest::SetUp();
    const std::string server =
        "LDAP://" + Env("ZOLT_LDAP_HOST") + ":" + Env("ZOLT_LDAP_PORT") + "/";
    Init("ZOLT_SecurityDirectory", "LDAP");
    Init("LDAP_UserName", "uid={$UserName},ou=Users,dc=zolt,dc=test");
    Init("LDAP_UserURL", server + "uid={$UserName},ou=Users,dc=zolt,dc=test");
    Init("LDAP_SearchURL", server + "ou=Groups,dc=zolt,dc=test");
    Init("LDAP_MembershipFilter", "(member={$LDAP_UserName})");
    // The user list is empty, so a login has to create the record. Group 3 has no
    // DirectoryGroupName and can never be mapped.
    WriteFile(app().SecurityFileName,
              "<Security><Users/><Groups>"
              "<Group><ID>1</ID><Name>Admins</Name>"
              "<DirectoryGroupName>CN=ADMINS,OU=GROUPS,DC=ZOLT,DC=TEST</DirectoryGroupName></Group>"
              "<Group><ID>2</ID><Name>Sales</Name>"
              "<DirectoryGroupName>CN=SALES,OU=GROUPS,DC=ZOLT,DC=TEST</DirectoryGroupName></Group>"
              "<Group><ID>3</ID><Name>Other</Name></Group></Groups></Security>");
    const std::string generators = folder.Path() + "/Generators.xml";
    WriteFile(generators,
              "<Generators><Generator><Name>GENERAL</Name><Kind>Counter</Kind>"
              "<Current>500</Current></Generator></Generators>");
    generator_ = MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, false, generators, ""});
    // ZOLTGenerator is a global that receives a bare pointer, so generator_ must keep the object
    // alive until TearDown has put the earlier pointer back. The file's counter stands at 500,
    // which makes the first new ID 501.
    savedGenerator_ = ZOLTGenerator.exchange(generator_.get());
  }
  void TearDown() override {
    ZOLTGenerator.store(savedGenerator_);
    SecurityModuleTest::TearDown();
  }
  static void WriteFile(const std::string& path, const std::string& xml) {
    auto document = MakeRef<TXMLCursor>();
    document->LoadXML(xml);
    document->Save(path);
  }
  // Plays the login form: the name is sent as "joe" in lower case, while the tests look the record
  // up as "JOE". The finished run is returned so that its values and cookies can be examined.
  std::unique_ptr<testsupport::TModuleRun> Login(const std::string& password) {
    auto run = NewRun();
    run->Field("UserName", "joe");
    run->Field("Password", password);
    run->Run("ZOLT_Login");
    return run;
  }

  testsupport::NeedsServer needs_{testsupport::Server::Ldap};

 private:
  platform::automation::Ref<TZOLTGenerator> generator_;
  IZOLTGenerator* savedGenerator_ = nullptr;
};

TEST_F(DirectoryLoginActionTest, NewUserGetsMappedGroupsAndASession) {
  const auto run = Login(Env("ZOLT_LDAP_JOE_PASSWORD"));
  EXPECT_EQ(run->Get("ZOLT_Exception"), "");
  EXPECT_EQ(run->Get("NextAction"), "ZOLT_InnerRedirect");
  const std::string cookie = run->CookieValue("ZOLT_Session");
  EXPECT_EQ(cookie.size(), 32u);
  // The browser and the security file must hold the same key, as the cookie is what ties later
  // requests to this record.
  EXPECT_EQ(Stored("JOE", "Session"), cookie);
  EXPECT_EQ(Stored("JOE", "ID"), "501");
  // Admins and Sales, in the directory's order; Other has no directory group.
  EXPECT_EQ(Stored("JOE", "Groups/Group[ID='1']/ID"), "1");
  EXPECT_EQ(Stored("JOE", "Groups/Group[ID='2']/ID"), "2");
  // An empty third entry shows that exactly the two mapped groups were stored.
  EXPECT_EQ(Stored("JOE", "Groups/Group[3]/ID"), "");
  EXPECT_EQ(run->CookieValue("ZOLT_UserID"), "501");
  EXPECT_EQ(run->Get("ZOLT_Authenticated"), "1");
  // The request goes on with the flags of the mapped groups.
  EXPECT_EQ(run->Get("Admins"), "1");
  EXPECT_EQ(run->Get("Sales"), "1");
  // A group without a mapping still gets a flag, with the value "0".
  EXPECT_EQ(run->Get("Other"), "0");
}

TEST_F(DirectoryLoginActionTest, WrongPasswordIsRefused) {
  const auto run = Login("wrong");
  // The directory's own message reaches the page through ZOLT_Exception, and the next action is
  // the login form in place of the redirect that follows a good login.
  EXPECT_EQ(run->Get("ZOLT_Exception"), "Invalid credentials");
  EXPECT_EQ(run->Get("NextAction"), "ZOLT_FormLogin");
  EXPECT_EQ(run->CookieValue("ZOLT_Session"), "*");
  EXPECT_NE(run->Get("ZOLT_Authenticated"), "1");
  EXPECT_EQ(Stored("JOE", "Session"), "(none)");
}

}  // namespace
}  // namespace zolt
