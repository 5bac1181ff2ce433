/*
 * Checks login, session checking and logout against the stored user records, for single requests
 * and for many threads at once. A test writes the users, makes a run, fills in its inputs and runs
 * ZOLT_Login or ZOLT_Logout, or calls the module directly. It then compares what the caller got,
 * in fields and cookies, with what the record holds. The key in the ZOLT_Session cookie ties the
 * two together: it must equal the Session saved for that user. Field gives a value as a client
 * sends it and Set as the application does, a difference the tests of skipped authentication rest
 * on.
 */
#include "Source/Modules/XMLSecurityWM.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Source/Modules/XMLSecurityWMInternal.h"
#include "Source/Server/Security/PasswordHash.h"
#include "Source/Server/Security/XMLAppSecurity.h"
#include "tests/Modules/SecurityWMFixture.h"
#include "tests/support/CaseName.h"

namespace zolt::testsupport {
namespace {

// One hash serves all the users here, made before the tests start, so the slow hashing is not
// repeated for each record.
const std::string kSecretHash = TPasswordHash::Hash("secret");

// The users of the login table.
std::vector<TUserRecord> LoginUsers() {
  // The records cover the edges: an enabled flag that is absent, "0" or "false", a password of
  // blanks only, and a name with both kinds of quotes and brackets, which would break a lookup
  // that pasted it into a query. Alice alone belongs to a group.
  return {
      {"alice", kSecretHash, "10", std::nullopt, {"1"}, ""},
      {"bob", kSecretHash, "11", "0", {}, ""},
      {"carol", kSecretHash, "12", "false", {}, ""},
      {"dave", "   ", "13", std::nullopt, {}, ""},
      {"O'Neil\"[1]", kSecretHash, "14", std::nullopt, {}, ""},
  };
}

struct LoginCase {
  std::string Name;
  std::string UserName;
  std::string Password;
  // The ZOLT_SecurityDirectory option. Empty and "xml" both log in against the file.
  std::string Directory;
  std::string Exception;   // ZOLT_Exception afterwards
  std::string NextAction;  // afterwards
  std::string Cookie;      // ZOLT_Session cookie: "key", "*" or "(none)"
};

class LoginTable : public SecurityModuleTest, public ::testing::WithParamInterface<LoginCase> {};

// One row is one login. Success shows in three places that have to agree: the cookie, the stored
// session and ZOLT_Authenticated.
TEST_P(LoginTable, GivesTheCodeTheNextActionAndTheCookie) {
  const LoginCase& c = GetParam();
  WriteUsers(LoginUsers());
  Init("ZOLT_SecurityDirectory", c.Directory);
  auto run = NewRun();
  run->Field("UserName", c.UserName);
  run->Field("Password", c.Password);
  run->Run("ZOLT_Login");
  EXPECT_EQ(run->Get("ZOLT_Exception"), c.Exception);
  EXPECT_EQ(run->Get("NextAction"), c.NextAction);
  const std::string cookie = run->CookieValue("ZOLT_Session");
  if (c.Cookie == "key") {
    EXPECT_EQ(cookie.size(), 32u);
    EXPECT_EQ(Stored(WideUpperCase(c.UserName), "Session"), cookie);
    EXPECT_EQ(run->Get("ZOLT_Authenticated"), "1");
  } else {
    EXPECT_EQ(cookie, c.Cookie);
    // Compared with "1" rather than with an empty text, so a refusal may leave either no value or
    // another one.
    EXPECT_NE(run->Get("ZOLT_Authenticated"), "1");
  }
}

// Only "0" disables an account; carol's "false" still lets her in. Names match without regard to
// case, passwords do not: "Secret" fails. Dave's blank password counts as none, so whatever he
// types leads to the change form without an exception. An unknown directory such as "nis" leaves
// everything alone: no exception, no next action and no cookie.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginTable,
    ::testing::Values(
        LoginCase{"EnabledAbsent", "alice", "secret", "", "", "ZOLT_InnerRedirect", "key"},
        LoginCase{"EnabledZero", "bob", "secret", "", "ERR_DISABLED_ACCOUNT", "ZOLT_FormLogin",
                  "*"},
        LoginCase{"EnabledFalse", "carol", "secret", "", "", "ZOLT_InnerRedirect", "key"},
        LoginCase{"BlankStoredPassword", "dave", "x", "", "", "ZOLT_FormChangePwd", "*"},
        LoginCase{"WrongPassword", "alice", "Secret", "", "ERR_LOGIN_FAILED", "ZOLT_FormLogin",
                  "*"},
        LoginCase{"LowerCaseName", "AlIcE", "secret", "", "", "ZOLT_InnerRedirect", "key"},
        LoginCase{"QuotesAndBrackets", "o'neil\"[1]", "secret", "", "", "ZOLT_InnerRedirect",
                  "key"},
        LoginCase{"InjectedName", "x' or '1'='1", "secret", "", "ERR_NOT_A_USER", "ZOLT_FormLogin",
                  "*"},
        LoginCase{"BlankName", "", "secret", "", "ERR_EMAIL_NULL", "ZOLT_FormLogin", "(none)"},
        LoginCase{"DirectoryXmlLowerCase", "alice", "secret", "xml", "", "ZOLT_InnerRedirect",
                  "key"},
        LoginCase{"DirectoryWinNT", "alice", "secret", "winnt",
                  "WinNT:///ALICE Exception: WinNT directories are not available on this system",
                  "ZOLT_FormLogin", "*"},
        LoginCase{"OtherDirectory", "alice", "secret", "nis", "", "", "(none)"}),
    [](const auto& info) { return info.param.Name; });

TEST_F(SecurityModuleTest, AFirstLoginWithoutPasswordLeadsToTheChangeForm) {
  WriteUsers(LoginUsers());
  auto run = NewRun();
  run->Field("UserName", "dave");
  run->Field("Password", "");
  run->Run("ZOLT_Login");
  // The user is sent on with a comment, not an exception, and HasCurrentPwd=False tells the change
  // form that there is no old password to ask for.
  EXPECT_EQ(run->Get("COMMENT"), "CMT_NO_PASSWORD");
  EXPECT_EQ(run->Get("HasCurrentPwd"), "False");
  // Without a password no session may be opened yet.
  EXPECT_EQ(Stored("DAVE", "Session"), "");
}

// A stored password in another form than $argon2id$ is still accepted, and the login replaces it
// with a new hash. The new hash and the session key must both be in the record afterwards, so
// neither may overwrite the other.
TEST_F(SecurityModuleTest, ALegacyPasswordMatchesAndIsHashedAnewInTheSameSave) {
  WriteUsers({{"alice", "5EBE2294ECD0E0F08EAB7690D2A6EE69", "10", std::nullopt, {}, ""}});
  auto run = NewRun();
  run->Field("UserName", "alice");
  run->Field("Password", "secret");
  run->Run("ZOLT_Login");
  EXPECT_EQ(run->Get("ZOLT_Exception"), "");
  const std::string stored = Stored("ALICE", "Password");
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  EXPECT_TRUE(TPasswordHash::Verify(stored, "secret").Matched);
  EXPECT_EQ(Stored("ALICE", "Session"), run->CookieValue("ZOLT_Session"));
}

TEST_F(SecurityModuleTest, TheLoginGivesTheRequestTheUsersIdentityAndGroups) {
  WriteUsers(LoginUsers());
  auto run = NewRun();
  run->Field("UserName", "Alice");
  run->Field("Password", "secret");
  run->Run("ZOLT_Login");
  EXPECT_EQ(run->Get("ZOLT_UserID"), "10");
  // The name stays as typed, although the record is found without regard to case.
  EXPECT_EQ(run->Get("ZOLT_UserName"), "Alice");
  // Every known group becomes a field: "1" for a group the user belongs to, "0" for one he does
  // not, so a page can test it without knowing the membership list.
  EXPECT_EQ(run->Get("Admins"), "1");
  EXPECT_EQ(run->Get("Sales"), "0");
  EXPECT_EQ(run->CookieValue("ZOLT_UserID"), "10");
  EXPECT_EQ(run->CookieValue("ZOLT_UserName"), "Alice");
  EXPECT_EQ(Stored("ALICE", "RemoteHost"), "client.example");
}

struct TimeOutCase {
  std::string Name;
  // std::nullopt leaves the option unset, which is not the same as setting a bad value, though
  // both end in the default.
  std::optional<std::string> Value;
  int Minutes;
};

class LoginTimeOut : public SecurityModuleTest,
                     public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(LoginTimeOut, TheSessionAndItsCookieEndTogether) {
  if (GetParam().Value) Init("ZOLT_LoginTimeOut", *GetParam().Value);
  WriteUsers(LoginUsers());
  auto run = NewRun();
  run->Field("UserName", "alice");
  run->Field("Password", "secret");
  run->Run("ZOLT_Login");
  // Times are counted in days, and a day has 1440 minutes: 720 minutes add 0.5 and 30 minutes
  // about 0.0208.
  const double end = kNow + GetParam().Minutes / 1440.0;
  const auto cookie = run->Cookie("ZOLT_Session");
  // Stops the test before the dereference below if the cookie is missing or has no end.
  ASSERT_TRUE(cookie && cookie->Expires);
  // A billionth of a day is less than a tenth of a millisecond, so the end must be reckoned from
  // kNow itself and not from a clock that runs on.
  EXPECT_NEAR(*cookie->Expires, end, 1e-9);
  std::string stored = Stored("ALICE", "SessionExpiration");
  // The number may be stored with a decimal comma. In the C locale std::stod would stop there and
  // lose the time of day.
  std::replace(stored.begin(), stored.end(), ',', '.');
  EXPECT_NEAR(std::stod(stored), end, 1e-9);
}

// Both a missing option and one that is not a number give twelve hours.
INSTANTIATE_TEST_SUITE_P(Cases, LoginTimeOut,
                         ::testing::Values(TimeOutCase{"Absent", std::nullopt, 720},
                                           TimeOutCase{"NotANumber", "abc", 720},
                                           TimeOutCase{"Thirty", "30", 30}),
                         [](const auto& info) { return info.param.Name; });

// Whether a later request with these cookies is authenticated.
bool Authenticates(SecurityModuleTest& test, TModuleRun& run, const std::string& userName,
                   const std::string& session) {
  run.Set("ZOLT_UserName", userName);
  run.Set("ZOLT_Session", session);
  // With an empty password the session key alone decides.
  run.Set("ZOLT_Password", "");
  // Calls the application's own check instead of running an action, and the answer is left in the
  // run's ZOLT_Authenticated field.
  XMLApplication->CheckAuthentication(run.collection, run.request.get());
  (void)test;
  return run.Get("ZOLT_Authenticated") == "1";
}

// A record has room for one session, so the second login overwrites the first key and whoever
// still holds it is logged out.
TEST_F(SecurityModuleTest, ASecondLoginReplacesTheFirstSession) {
  WriteUsers(LoginUsers());
  auto first = NewRun();
  first->Field("UserName", "alice");
  first->Field("Password", "secret");
  first->Run("ZOLT_Login");
  auto second = NewRun();
  second->Field("UserName", "alice");
  second->Field("Password", "secret");
  second->Run("ZOLT_Login");
  const std::string key1 = first->CookieValue("ZOLT_Session");
  const std::string key2 = second->CookieValue("ZOLT_Session");
  EXPECT_NE(key1, key2);
  // Each key is tried in a run of its own, so the result of the first check cannot colour the
  // second.
  auto later = NewRun();
  EXPECT_FALSE(Authenticates(*this, *later, "alice", key1));
  auto again = NewRun();
  EXPECT_TRUE(Authenticates(*this, *again, "alice", key2));
}

struct SkipCase {
  std::string Name;
  std::string Where;  // gram, field, cookie, profile, global
  bool Skips;
};

class SkipLoginAuthentication : public SecurityModuleTest,
                                public ::testing::WithParamInterface<SkipCase> {};

// The switch lets a login through without a password check, so its origin matters: it counts when
// the application set it and not when it came in as a field, a cookie or a profile value.
TEST_P(SkipLoginAuthentication, CountsOnlyWhenTheApplicationSetIt) {
  WriteUsers(LoginUsers());
  auto run = NewRun();
  const std::string where = GetParam().Where;
  constexpr const char* kName = "ZOLT_SkipLoginAuthentication";
  if (where == "gram") run->Set(kName, "1");
  if (where == "field") run->Field(kName, "1");
  // The context gets the same value as in the gram case. The cookie of that name in the request is
  // the one difference, and it must be enough to make the switch void.
  if (where == "cookie") {
    TWideStrings cookies;
    cookies.Add(std::string(kName) + "=1");
    run->request->SetCookies(cookies);
    run->Set(kName, "1");
  }
  if (where == "profile") {
    auto profile = platform::automation::MakeRef<TXMLHashMap>();
    profile->SetValue(kName, "1");
    dynamic_cast<IXMLContext3*>(run->request->Context().get())->SetProfile(profile.get());
  }
  if (where == "global") app().GlobalParams->SetValue(kName, "1");
  // These values show what a skipped login does: it passes the identity already in the context on
  // to the cookies instead of making a new key.
  run->Set("ZOLT_UserID", "77");
  run->Set("ZOLT_Session", "PRESET");
  run->Field("UserName", "alice");
  // The password is wrong on purpose, so a login that does check it is bound to fail and the two
  // outcomes cannot be confused.
  run->Field("Password", "wrong");
  run->Run("ZOLT_Login");
  if (GetParam().Skips) {
    EXPECT_EQ(run->Get("ZOLT_Exception"), "");
    EXPECT_EQ(run->Get("NextAction"), "ZOLT_InnerRedirect");
    EXPECT_EQ(run->CookieValue("ZOLT_Session"), "PRESET");
    EXPECT_EQ(run->CookieValue("ZOLT_UserID"), "77");
    // Skipping leaves the user's record alone, so PRESET is not saved as a session.
    EXPECT_EQ(Stored("ALICE", "Session"), "");
  } else {
    EXPECT_EQ(run->Get("ZOLT_Exception"), "ERR_LOGIN_FAILED");
    EXPECT_EQ(run->CookieValue("ZOLT_Session"), "*");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SkipLoginAuthentication,
                         ::testing::Values(SkipCase{"SetByAGram", "gram", true},
                                           SkipCase{"GlobalParams", "global", true},
                                           SkipCase{"SentAsAField", "field", false},
                                           SkipCase{"SentAsACookie", "cookie", false},
                                           SkipCase{"ProfileValue", "profile", false}),
                         [](const auto& info) { return info.param.Name; });

// Unlike the switch above, ZOLT_SkipLogin turns the whole action off: even the right password
// gives no next action, no cookie and no stored session.
TEST_F(SecurityModuleTest, SkipLoginChangesNothing) {
  WriteUsers(LoginUsers());
  auto run = NewRun();
  run->Set("ZOLT_SkipLogin", "1");
  run->Field("UserName", "alice");
  run->Field("Password", "secret");
  run->Run("ZOLT_Login");
  EXPECT_EQ(run->Get("NextAction"), "");
  EXPECT_FALSE(run->Cookie("ZOLT_Session"));
  EXPECT_EQ(Stored("ALICE", "Session"), "");
}

// The users user0 ... user7 with the password "secret".
std::vector<TUserRecord> EightUsers() {
  std::vector<TUserRecord> users;
  for (int i = 0; i < 8; ++i)
    users.push_back(
        {"user" + std::to_string(i), kSecretHash, std::to_string(100 + i), std::nullopt, {}, ""});
  return users;
}

// Logs user0 ... user7 in, each on its own thread; their session cookies.
template <class NewRun>
std::vector<std::string> LogInEightUsers(NewRun newRun) {
  // Sized before the threads start, so each can write its own element without a lock and the
  // vector does not move under them.
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto run = newRun();
      run->Field("UserName", "user" + std::to_string(i));
      run->Field("Password", "secret");
      run->Run("ZOLT_Login");
      keys[i] = run->CookieValue("ZOLT_Session");
    });
  // The threads refer to keys and newRun, which belong to this call, so they must all end before
  // it returns.
  for (auto& thread : threads) thread.join();
  return keys;
}

// All eight logins save into the same document. A save based on an outdated copy would wipe out
// another user's session, which would show as a stored key that differs from the cookie.
TEST_F(SecurityModuleTest, EightThreadsLogInDifferentUsersAndEverySessionIsSaved) {
  WriteUsers(EightUsers());
  const std::vector<std::string> keys = LogInEightUsers([&] { return NewRun(); });
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(keys[i].size(), 32u);
    EXPECT_EQ(Stored("USER" + std::to_string(i), "Session"), keys[i]) << i;
  }
}

TEST_F(SecurityModuleTest, ALoginSavesItsSessionInTheCurrentDocumentItself) {
  WriteUsers(LoginUsers());
  auto run = NewRun();
  // Loads the document first, so that the address noted next is not that of a cursor about to be
  // replaced by loading.
  app().CheckSecurityFile();
  // No reference is kept: the address only tells whether the same cursor stays current.
  const IXMLCursor* before = app().SecurityDocument().get();
  run->Field("UserName", "alice");
  run->Field("Password", "secret");
  run->Run("ZOLT_Login");
  EXPECT_EQ(run->Get("ZOLT_Authenticated"), "1");
  // With no other holder of the document, the login has to write into it directly. The test with
  // readers further down covers the opposite case.
  EXPECT_EQ(app().SecurityDocument().get(), before);
  EXPECT_EQ(Stored("ALICE", "Session"), run->CookieValue("ZOLT_Session"));
}

TEST_F(SecurityModuleTest, OpenSessionWritesTheRecordItIsHandedInPlace) {
  WriteUsers(LoginUsers());
  auto run = NewRun();
  // Gives access to the module's own methods, so the session can be opened for a record without
  // going through a login.
  auto& module = static_cast<TXMLSecurityWM&>(*run->module);
  platform::xmldom::Node alice;
  const IXMLCursor* before = nullptr;
  {
    // The reference lives only to the end of this block. The node stays usable, but no one outside
    // holds the document when OpenSession writes to it.
    const IXMLCursor::Ref document = module.GetSecurityDocument();
    before = document.get();
    alice = XMLSecurityWM::FindUser(document.get(), "ALICE");
  }
  run->Set("UserName", "alice");
  module.OpenSession(alice, false);
  const std::string key = run->Get("ZOLT_Session");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(app().SecurityDocument().get(), before);
  // Read through the old node handle: had the session gone into a copy of the document, this node
  // would still be without a key.
  EXPECT_EQ(XMLAppSecurity::ChildText(alice, "Session"), key);
  EXPECT_EQ(Stored("ALICE", "Session"), key);
  EXPECT_EQ(run->Get("ZOLT_UserID"), "10");
  EXPECT_EQ(run->Get("Admins"), "1");
}

// Readers hold on to a document while logins save new sessions. What a reader holds must stay as
// it is, even though the current document moves on.
TEST_F(SecurityModuleTest, EightThreadsLogInWhileOthersReadAndNoReaderSeesItsDocumentChange) {
  WriteUsers(EightUsers());
  app().CheckSecurityFile();
  std::atomic<bool> done{false};
  std::atomic<int> changed{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!done) {
        // Held through both walks. It is this reference that obliges a login to leave the document
        // alone.
        const IXMLCursor::Ref document = app().SecurityDocument();
        // Walks the records with node handles, as the session check does, twice.
        const auto sessions = [&] {
          // The separator keeps each user's place visible: before any login the text is eight
          // semicolons, and a login puts its key before its own one.
          std::string all;
          for (auto user = document->Document()->DocumentElement().FirstChild().FirstChild(); user;
               user = user.NextSibling())
            all += XMLAppSecurity::ChildText(user, "Session") + ";";
          return all;
        };
        const std::string first = sessions();
        // Gives the logins a chance to run between the two walks, where a change would show.
        std::this_thread::yield();
        if (sessions() != first) ++changed;
        ++reads;
      }
    });
  const std::vector<std::string> keys = LogInEightUsers([&] { return NewRun(); });
  // Set after the login threads have been joined, so the readers keep going through all the
  // logins.
  done = true;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(changed, 0);
  // Guards against an empty success: without a single completed read, zero changes would prove
  // nothing.
  EXPECT_GT(reads, 0);
  const IXMLCursor::Ref current = app().SecurityDocument();
  auto file = platform::automation::MakeRef<TXMLCursor>();
  file->Load(app().SecurityFileName);
  // At the end the document in memory and the one loaded from the file must be the same text, so
  // no login was saved in one place only.
  EXPECT_EQ(current->Document()->XML(), file->Document()->XML());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(keys[i].size(), 32u);
    EXPECT_EQ(Stored("USER" + std::to_string(i), "Session"), keys[i]) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Logout

TEST_F(SecurityModuleTest, LogoutEndsTheCallersSessionOnly) {
  WriteUsers(LoginUsers());
  auto alice = NewRun();
  alice->Field("UserName", "alice");
  alice->Field("Password", "secret");
  alice->Run("ZOLT_Login");
  auto carol = NewRun();
  carol->Field("UserName", "carol");
  carol->Field("Password", "secret");
  carol->Run("ZOLT_Login");
  const std::string aliceKey = alice->CookieValue("ZOLT_Session");
  const std::string carolKey = carol->CookieValue("ZOLT_Session");

  // An unauthenticated caller naming carol's session ends nothing.
  auto stranger = NewRun();
  // The name and key are put in without the authentication check, so the right key alone must not
  // be enough to end the session.
  stranger->Set("ZOLT_UserName", "carol");
  stranger->Set("ZOLT_Session", carolKey);
  stranger->Run("ZOLT_Logout");
  EXPECT_EQ(Stored("CAROL", "Session"), carolKey);

  auto logout = NewRun();
  // The check runs in the same run as the logout, which needs the identity it leaves there. If it
  // failed, the logout would be just another stranger's, hence ASSERT.
  ASSERT_TRUE(Authenticates(*this, *logout, "alice", aliceKey));
  logout->Run("ZOLT_Logout");
  EXPECT_EQ(logout->Get("ZOLT_Authenticated"), "0");
  EXPECT_EQ(logout->Get("ZOLT_Session"), "*");
  EXPECT_EQ(logout->Get("Admins"), "0");
  const auto cookie = logout->Cookie("ZOLT_Session");
  ASSERT_TRUE(cookie && cookie->Expires);
  EXPECT_EQ(cookie->Value, "*");
  // An end in the past makes the browser drop the cookie.
  EXPECT_LT(*cookie->Expires, kNow);
  EXPECT_EQ(logout->Header("Cache-control"), "no-cache=\"set-cookie\"");
  // The cookie is found through Cookie but not among the plain headers, so it must not be written
  // there as well.
  EXPECT_EQ(logout->Header("Set-Cookie"), "(none)");
  EXPECT_EQ(Stored("ALICE", "Session"), "");
  // Carol's session must outlive alice's logout, in the record here and for a real request below.
  EXPECT_EQ(Stored("CAROL", "Session"), carolKey);

  auto later = NewRun();
  EXPECT_FALSE(Authenticates(*this, *later, "alice", aliceKey));
  auto other = NewRun();
  EXPECT_TRUE(Authenticates(*this, *other, "carol", carolKey));
}

TEST_F(SecurityModuleTest, NewSessionKeysAre32UpperCaseHexDigitsAndDiffer) {
  const std::string a = TXMLSecurityWM::NewSessionKey(), b = TXMLSecurityWM::NewSessionKey();
  EXPECT_NE(a, b);
  for (const std::string& key : {a, b}) {
    ASSERT_EQ(key.size(), 32u);
    // find_first_not_of gives npos when no character falls outside the set, so lower-case hex
    // digits would fail too.
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace zolt::testsupport
