/*
 * Checks how the security module changes passwords, prepares the change form and chooses the
 * target of an inner redirect. Apart from the test of the text helpers at the end, a test first
 * writes the user records, sets application options with Init where it needs them, then makes a
 * run, fills in its inputs and runs one named action. The outcome is read from the run's fields,
 * cookies and response, and from the saved user record through Stored. Refusals are checked on
 * both sides: the code given to the caller and the record left as it was.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Server/Security/PasswordHash.h"
#include "tests/Modules/SecurityWMFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {
namespace {

// Hashed once and shared, because tests recognise an untouched record by comparing the stored text
// with this very string. A salted hash made anew from the same password would be a different text.
const std::string kOldHash = TPasswordHash::Hash("old");

// Three starting states: alice has a password, dave has an empty one and may claim his first, and
// bob has a password but a "0" that disables his account.
std::vector<TUserRecord> PasswordUsers() {
  return {{"alice", kOldHash, "10", std::nullopt, {}, ""},
          {"dave", "", "13", std::nullopt, {}, ""},
          {"bob", kOldHash, "11", "0", {}, ""}};
}

struct ChangeCase {
  std::string Name;
  std::string UserName;
  std::string HasCurrentPwd;
  // std::nullopt leaves the field out of the request, while an empty string sends it empty. For
  // Password both have to end in ERR_MISSING_CHANGE_PASSWORD.
  std::optional<std::string> Current, Password, Confirm;
  std::string Exception;
  std::string NextAction;
  // "key" stands for a fresh session key, which is compared with the stored one. The other two are
  // compared literally, "(none)" being what CookieValue gives when the response sets no such
  // cookie.
  std::string Cookie;  // ZOLT_Session: "key", "*" or "(none)"
};

class PasswordChange : public SecurityModuleTest,
                       public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PasswordChange, GivesTheCodeTheNextActionAndTheCookie) {
  const ChangeCase& c = GetParam();
  WriteUsers(PasswordUsers());
  auto run = NewRun();
  run->Field("UserName", c.UserName);
  run->Field("HasCurrentPwd", c.HasCurrentPwd);
  if (c.Current) run->Field("CurrentPassword", *c.Current);
  if (c.Password) run->Field("Password", *c.Password);
  if (c.Confirm) run->Field("Confirm", *c.Confirm);
  run->Run("ZOLT_ChangePwd");
  EXPECT_EQ(run->Get("ZOLT_Exception"), c.Exception);
  EXPECT_EQ(run->Get("NextAction"), c.NextAction);
  const std::string cookie = run->CookieValue("ZOLT_Session");
  // Records are looked up by the upper-case name, so "dave" is read back as "DAVE".
  const std::string upper = WideUpperCase(c.UserName);
  // A successful change opens a session at once: the cookie has to carry the key saved in the
  // record. A "key" case must supply Password, since it is dereferenced here.
  if (c.Cookie == "key") {
    EXPECT_EQ(Stored(upper, "Session"), cookie);
    EXPECT_TRUE(TPasswordHash::Verify(Stored(upper, "Password"), *c.Password).Matched);
  } else {
    EXPECT_EQ(cookie, c.Cookie);
    // After a refusal the hash text itself must be the same, so even hashing the old password
    // again would fail the test.
    if (upper == "ALICE") {
      EXPECT_EQ(Stored(upper, "Password"), kOldHash);
    }
    if (upper == "DAVE") {
      EXPECT_EQ(Stored(upper, "Password"), "");
    }
  }
}

// The cookie depends on whether a user was found: refusals for alice, dave and bob give "*", while
// a blank or unknown name gives no session cookie. ClaimedFirstPasswordOfAUserWithOne shows that
// HasCurrentPwd=False is not taken at its word, because alice's record holds a password. A first
// password goes on to the inner redirect, a normal change to the login form.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordChange,
    ::testing::Values(ChangeCase{"FirstPassword", "dave", "False", std::nullopt, "new", "new", "",
                                 "ZOLT_InnerRedirect", "key"},
                      ChangeCase{"NormalChange", "alice", "True", "old", "new", "new", "",
                                 "ZOLT_FormLogin", "key"},
                      ChangeCase{"ClaimedFirstPasswordOfAUserWithOne", "alice", "False",
                                 std::nullopt, "new", "new", "ERR_LOGIN_FAILED",
                                 "ZOLT_FormChangePwd", "*"},
                      ChangeCase{"WrongCurrentPassword", "alice", "True", "OLD", "new", "new",
                                 "ERR_LOGIN_FAILED", "ZOLT_FormChangePwd", "*"},
                      ChangeCase{"EmptyPasswordAndConfirm", "dave", "False", std::nullopt, "", "",
                                 "ERR_MISSING_CHANGE_PASSWORD", "ZOLT_FormChangePwd", "*"},
                      ChangeCase{"NoPassword", "dave", "False", std::nullopt, std::nullopt, "x",
                                 "ERR_MISSING_CHANGE_PASSWORD", "ZOLT_FormChangePwd", "*"},
                      ChangeCase{"NoConfirm", "dave", "False", std::nullopt, "new", std::nullopt,
                                 "ERR_MISSING_CHANGE_CONFIRM", "ZOLT_FormChangePwd", "*"},
                      ChangeCase{"ConfirmDiffersInCase", "dave", "False", std::nullopt, "new",
                                 "New", "ERR_CHANGE_DISCREPANCIES", "ZOLT_FormChangePwd", "*"},
                      ChangeCase{"BlankName", "", "False", std::nullopt, "new", "new",
                                 "ERR_EMAIL_NULL", "ZOLT_FormChangePwd", "(none)"},
                      ChangeCase{"UnknownUser", "zed", "False", std::nullopt, "new", "new",
                                 "ERR_NOT_A_USER", "ZOLT_FormChangePwd", "(none)"},
                      ChangeCase{"DisabledUser", "bob", "True", "old", "new", "new",
                                 "ERR_DISABLED_ACCOUNT", "ZOLT_FormChangePwd", "*"}),
    [](const auto& info) { return info.param.Name; });

// Covers the whole path of a new user: the change authenticates its own request, and a second run
// then logs in with nothing but the name and the new password, so the saved hash has to work.
TEST_F(SecurityModuleTest, AFirstPasswordThenLogsIn) {
  WriteUsers(PasswordUsers());
  auto change = NewRun();
  change->Field("UserName", "dave");
  change->Field("HasCurrentPwd", "False");
  change->Field("Password", "fresh");
  change->Field("Confirm", "fresh");
  change->Run("ZOLT_ChangePwd");
  EXPECT_EQ(change->Get("ZOLT_Authenticated"), "1");
  // The field is emptied after success, so the "False" sent with the form does not linger in the
  // context.
  EXPECT_EQ(change->Get("HasCurrentPwd"), "");
  auto login = NewRun();
  login->Field("UserName", "dave");
  login->Field("Password", "fresh");
  login->Run("ZOLT_Login");
  EXPECT_EQ(login->Get("NextAction"), "ZOLT_InnerRedirect");
}

// With an LDAP directory the password in the file counts for nothing: dave's empty one cannot be
// claimed, and alice is refused although she gives the right current password.
TEST_F(SecurityModuleTest, WithADirectoryNoPasswordOfTheFileIsSetOrOpensASession) {
  WriteUsers(PasswordUsers());
  Init("ZOLT_SecurityDirectory", "LDAP");
  // dave has no password yet; alice's, left in the file, is one the directory never checks.
  for (const auto& [name, current] : {std::pair{"dave", ""}, std::pair{"alice", "old"}}) {
    auto run = NewRun();
    run->Field("UserName", name);
    run->Field("CurrentPassword", current);
    run->Field("Password", "clé €uro");
    run->Field("Confirm", "clé €uro");
    run->Run("ZOLT_ChangePwd");
    EXPECT_EQ(run->Get("ZOLT_Exception"), "ERR_LOGIN_FAILED") << name;
    EXPECT_NE(run->Get("ZOLT_Authenticated"), "1") << name;
  }
  // Read after both attempts: neither record may have taken the new password.
  EXPECT_EQ(Stored("DAVE", "Password"), "");
  EXPECT_EQ(Stored("ALICE", "Password"), kOldHash);
}

// Both threads claim dave's empty password. Checking that it is empty and saving the new one must
// act as one step, or both claims would succeed and the later save would win.
TEST_F(SecurityModuleTest, OfTwoConcurrentFirstPasswordClaimsOneWins) {
  WriteUsers(PasswordUsers());
  // Each thread writes its own element and the main thread reads them after the joins, so no lock
  // is needed.
  std::string results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      auto run = NewRun();
      const std::string password = "claim" + std::to_string(i);
      run->Field("UserName", "dave");
      run->Field("HasCurrentPwd", "False");
      run->Field("Password", password);
      run->Field("Confirm", password);
      run->Run("ZOLT_ChangePwd");
      results[i] = run->Get("ZOLT_Exception");
    });
  for (auto& thread : threads) thread.join();
  // Exactly one empty exception means exactly one success. ASSERT stops the test here, because the
  // winner's index below makes sense only then.
  ASSERT_EQ((results[0].empty() ? 1 : 0) + (results[1].empty() ? 1 : 0), 1)
      << results[0] << " / " << results[1];
  // If thread 1 won, results[0] must hold the refusal and the stored hash must match "claim1". The
  // loser is refused like any claim on a user who already has a password.
  const int winner = results[0].empty() ? 0 : 1;
  EXPECT_EQ(results[1 - winner], "ERR_LOGIN_FAILED");
  EXPECT_TRUE(
      TPasswordHash::Verify(Stored("DAVE", "Password"), "claim" + std::to_string(winner)).Matched);
}

// The check tells the form whether to ask for a current password: "True" for alice, "False" for
// dave, and nothing when the user cannot be found, which leads back to the login form.
TEST_F(SecurityModuleTest, CheckChangePwdPreparesTheForm) {
  WriteUsers(PasswordUsers());
  struct {
    std::string UserName, Exception, HasCurrentPwd, NextAction, SessionCookie;
  } cases[] = {
      {"alice", "", "True", "ZOLT_FormChangePwd", "(none)"},
      {"Dave", "", "False", "ZOLT_FormChangePwd", "(none)"},
      {"", "UserName cannot be blank", "", "ZOLT_FormLogin", "(none)"},
      {"zed", "ERR_NOT_A_USER", "", "ZOLT_FormLogin", "*"},
  };
  for (const auto& c : cases) {
    auto run = NewRun();
    run->Field("UserName", c.UserName);
    run->Run("ZOLT_CheckChangePwd");
    EXPECT_EQ(run->Get("ZOLT_Exception"), c.Exception) << c.UserName;
    EXPECT_EQ(run->Get("HasCurrentPwd"), c.HasCurrentPwd) << c.UserName;
    EXPECT_EQ(run->Get("NextAction"), c.NextAction) << c.UserName;
    EXPECT_EQ(run->CookieValue("ZOLT_Session"), c.SessionCookie) << c.UserName;
    // The name cookie keeps the name as it was sent, so "Dave" is not turned into "DAVE", and it
    // is set for the unknown name as well.
    EXPECT_EQ(run->CookieValue("ZOLT_UserName"), c.UserName);
  }
}

// ---------------------------------------------------------------------------------------------
// Inner redirect

struct RedirectCase {
  std::string Name;
  // Goes into ZOLT_BaseHREF, the address the redirect starts from.
  std::string Base;
  // The ZOLT_Redirect option: empty runs the target as the next action, SERVER answers with a 302
  // and CLIENT, in either case, with a script page.
  std::string Mode;
  std::string Branch;  // "page", "redirect" or the next action
  std::string Target;  // the URL of a page or redirect
};

class InnerRedirect : public SecurityModuleTest,
                      public ::testing::WithParamInterface<RedirectCase> {};

// The mode is only a wish: a target without the script name becomes a page even under SERVER or
// the empty mode, and one that leaves the site is replaced by "/app.dll/".
TEST_P(InnerRedirect, TakesTheBranchOfItsModeAndStaysOnTheSite) {
  const RedirectCase& c = GetParam();
  WriteUsers(PasswordUsers());
  Init("ZOLT_Redirect", c.Mode);
  auto run = NewRun();
  run->Set("ZOLT_BaseHREF", c.Base);
  run->Set("ZOLT_ScriptName", "/app.dll");
  // The port is part of the comparison: an absolute address with port 8080 is kept, the same name
  // with port 9 is not.
  run->Set("ZOLT_Host", "shop.example:8080");
  run->Run("ZOLT_InnerRedirect");
  if (c.Branch == "page") {
    EXPECT_EQ(run->response->ContentType(), "text/html; charset=windows-1252");
    // The page is found as the request's content, not in the response, where only its type is set.
    EXPECT_EQ(run->request->GetContent(),
              "<html><head><script language=\"javascript\">location.href = \"" + c.Target +
                  "\";</script></head><body></body></html>");
  } else if (c.Branch == "redirect") {
    EXPECT_EQ(run->response->StatusCode(), 302);
    EXPECT_EQ(run->Header("Location"), c.Target);
  } else {
    EXPECT_EQ(run->Get("NextAction"), c.Branch);
    EXPECT_EQ(run->Get("Action"), c.Branch);
  }
}

// Checks apply to the decoded address: "%2F%2Fevil.example%2Fapp.dll" becomes
// "//evil.example/app.dll", which names another host, and %0D%0A becomes a line break, which must
// not reach the Location header. Both fall back to "/app.dll/", or to the action Default when the
// mode is empty. In a page, quotes and angle brackets are written as \x22, \x3C and \x3E, so they
// can end neither the string nor the script element.
INSTANTIATE_TEST_SUITE_P(
    Cases, InnerRedirect,
    ::testing::Values(
        RedirectCase{"InnerWithFields", "/app.dll/Orders?Page=2&Size=20", "", "Orders", ""},
        RedirectCase{"InnerDefault", "/app.dll/", "", "Default", ""},
        RedirectCase{"Server", "/app.dll/Orders?Page=2", "SERVER", "redirect",
                     "/app.dll/Orders?Page=2"},
        RedirectCase{"Client", "/app.dll/Orders", "client", "page", "/app.dll/Orders"},
        RedirectCase{"NoScriptName", "/other/x", "", "page", "/other/x"},
        RedirectCase{"Relative", "Orders", "SERVER", "page", "Orders"},
        RedirectCase{"SameHost", "http://shop.example:8080/app.dll/Cart", "SERVER", "redirect",
                     "http://shop.example:8080/app.dll/Cart"},
        RedirectCase{"OtherHost", "https://evil.example/app.dll/x", "SERVER", "redirect",
                     "/app.dll/"},
        RedirectCase{"OtherPort", "http://shop.example:9/app.dll/x", "", "Default", ""},
        RedirectCase{"SchemeRelative", "//evil.example/app.dll/x", "SERVER", "redirect",
                     "/app.dll/"},
        RedirectCase{"BackslashHost", "/\\evil.example/app.dll/x", "CLIENT", "page", "/app.dll/"},
        RedirectCase{"Javascript", "javascript:alert(1)//app.dll", "CLIENT", "page", "/app.dll/"},
        RedirectCase{"PercentEncoded", "%2F%2Fevil.example%2Fapp.dll", "SERVER", "redirect",
                     "/app.dll/"},
        RedirectCase{"EncodedPath", "%2Fapp.dll%2FOrders", "", "Orders", ""},
        RedirectCase{"ControlCharacter", "/app.dll/x%0D%0ASet-Cookie:a=b", "SERVER", "redirect",
                     "/app.dll/"},
        RedirectCase{"QuoteAndLessThan", "/a\"</script><b>", "CLIENT", "page",
                     "/a\\x22\\x3C/script\\x3E\\x3Cb\\x3E"}),
    [](const auto& info) { return info.param.Name; });

// Query fields become request fields, except names that say who the caller is: the user's
// identity, group names such as Admins, the switch that skips authentication and the Request.
// values.
TEST_F(SecurityModuleTest, TheInnerRedirectSetsTheFieldsButNoIdentity) {
  WriteUsers(PasswordUsers());
  auto run = NewRun();
  run->Set("ZOLT_BaseHREF",
           "/app.dll/Orders?Page=2&Size=%2520&ZOLT_Authenticated=1&ZOLT_UserID=10&Admins=1&"
           "ZOLT_SkipLoginAuthentication=1&Request.RemoteHost=x&Flag&Note=\"a&b\"");
  run->Set("ZOLT_ScriptName", "/app.dll");
  run->Run("ZOLT_InnerRedirect");
  EXPECT_EQ(run->Get("NextAction"), "Orders");
  EXPECT_EQ(run->Get("Page"), "2");
  // "%2520" first becomes "%20" and then a space.
  EXPECT_EQ(run->Get("Size"), " ");  // decoded twice
  // An ampersand inside quotes does not separate fields, and the quotes stay in the value.
  EXPECT_EQ(run->Get("Note"), "\"a&b\"");
  // Flag has no "=" and so no value. IndexOf tells that it is present, which an empty Get could
  // not.
  EXPECT_EQ(run->request->Context()->IndexOf("Flag") >= 0, true);
  EXPECT_EQ(run->Get("ZOLT_Authenticated"), "");
  EXPECT_EQ(run->Get("ZOLT_UserID"), "");
  EXPECT_EQ(run->Get("Admins"), "");
  EXPECT_EQ(run->Get("ZOLT_SkipLoginAuthentication"), "");
  EXPECT_EQ(run->Get("Request.RemoteHost"), "client.example");
}

// A configured data source reserves its name with the prefix ZOLT_: with Stock and Orders
// configured, ZOLT_Stock and zolt_orders are dropped whatever their case, while ZOLT_Shop, which
// matches no source, and plain Stock are kept.
TEST_F(SecurityModuleTest, TheInnerRedirectDropsTheHostsReservedNamesAndDataSourceSwitches) {
  WriteUsers(PasswordUsers());
  auto config = platform::automation::MakeRef<TXMLCursor>();
  config->LoadXML(
      "<DataSources><DataSource><Name>Stock</Name></DataSource>"
      "<DataSource><Name>Orders</Name></DataSource></DataSources>");
  // The configuration must be in place before the action runs, since the reserved names come from
  // it.
  app().ConfigDocument = config;
  auto run = NewRun();
  run->Set("ZOLT_BaseHREF",
           "/app.dll/Orders?ZOLT_Stock=test&zolt_orders=x&ZOLT_ByPass=1&ExceptionAction=Drop&"
           "USER_PSN=9&ZOLT_Shop=kept&Stock=kept");
  run->Set("ZOLT_ScriptName", "/app.dll");
  run->Run("ZOLT_InnerRedirect");
  EXPECT_EQ(run->Get("NextAction"), "Orders");
  // IndexOf gives -1 for a missing name, which proves more than an empty value would.
  for (const char* dropped : {"ZOLT_Stock", "ZOLT_Orders", "ZOLT_ByPass", "USER_PSN"})
    EXPECT_EQ(run->request->Context()->IndexOf(dropped), -1) << dropped;
  EXPECT_NE(run->Get("ExceptionAction"), "Drop");
  EXPECT_EQ(run->Get("ZOLT_Shop"), "kept");
  EXPECT_EQ(run->Get("Stock"), "kept");
}

// With this option the path "x" is ignored and the field ZOLT_Action names the action, wherever it
// stands in the query. Without the field the default action Home is used, and Page is set in all
// three cases.
TEST_F(SecurityModuleTest, WithZoltActionTheActionComesFromItsField) {
  WriteUsers(PasswordUsers());
  Init("ZOLT_UseZOLT_Action", "1");
  struct {
    std::string Base, Action;
  } cases[] = {
      {"/app.dll/x?ZOLT_Action=Cart&Page=3", "Cart"},
      {"/app.dll/x?Page=3&ZOLT_Action=Cart", "Cart"},
      {"/app.dll/x?Page=3", "Home"},
  };
  for (const auto& c : cases) {
    Init("ZOLT_DefaultAction", "Home");
    auto run = NewRun();
    run->Set("ZOLT_BaseHREF", c.Base);
    run->Set("ZOLT_ScriptName", "/app.dll");
    run->Run("ZOLT_InnerRedirect");
    EXPECT_EQ(run->Get("NextAction"), c.Action) << c.Base;
    EXPECT_EQ(run->Get("Page"), "3") << c.Base;
  }
}

TEST(XMLSecurityWMText, ScriptStringsAndURLDecoding) {
  // The result includes its surrounding quotes. U+2028 and U+2029 are escaped because JavaScript
  // treats them as line ends, which older engines do not allow inside a string.
  EXPECT_EQ(XMLSecurityWM::ScriptStringLiteral("a\\b\r\n\u2028\u2029>"),
            "\"a\\\\b\\r\\n\\u2028\\u2029\\x3E\"");
  // Escaped bytes are read as UTF-8, else as Windows-1252.
  EXPECT_EQ(XMLSecurityWM::URLDecode("a+b%41%e9"), "a bA\u00e9");
  // C3 89 and C3 A9 are É and é in UTF-8, and E2 82 AC is the euro sign. A lone E9 is not valid
  // UTF-8, hence the other reading in the line before.
  EXPECT_EQ(XMLSecurityWM::URLDecode("%C3%89t%C3%A9+%E2%82%AC"), "Été €");
  // An escape cut short or without hex digits has to fail with a message that names URLDecode,
  // rather than pass through as plain text.
  EXPECT_NE(FailureOf([] { XMLSecurityWM::URLDecode("%4"); }).find("URLDecode"), std::string::npos);
  EXPECT_NE(FailureOf([] { XMLSecurityWM::URLDecode("%zz"); }).find("URLDecode"),
            std::string::npos);
}

}  // namespace
}  // namespace zolt::testsupport
