// The return to the page that asked for a login, for an application the server program serves
// at its root: a first password is set through ZOLT_ChangePwd, whose next action
// ZOLT_InnerRedirect follows ZOLT_Redirect, and the new password then logs in.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Encoded;
using hosttest::Fetch;
using hosttest::Post;
using hosttest::TReply;

constexpr const char* kPassword = "Très secret à 15 €";

struct RedirectCase {
  const char* name;
  const char* mode;      // ZOLT_Redirect
  const char* baseHREF;  // the page that asked for the login
  long status;
  const char* location;  // the Location header of a redirect
  const char* script;    // the script page's target; empty for a page of the application
};

const std::vector<RedirectCase>& RedirectCases() {
  static const std::vector<RedirectCase> cases = {
      {"InsideTheRequest", "", "/Vehicle?id=5", 200, "", ""},
      {"InsideTheRequestFromAFullURL", "", "http://{host}/Vehicle?id=5", 200, "", ""},
      {"ByTheServer", "SERVER", "/Vehicle?id=5", 302, "/Vehicle?id=5", ""},
      {"ByTheClient", "CLIENT", "/Vehicle?id=5", 200, "", "/Vehicle?id=5"},
      {"RelativeByTheClient", "SERVER", "Vehicle?id=5", 200, "", "Vehicle?id=5"},
      // A page's address as its links give it: escaped UTF-8.
      {"AccentsByTheServer", "SERVER", "/Vehicle?id=5&titre=%C3%89t%C3%A9+%E2%82%AC", 302,
       "/Vehicle?id=5&titre=%C3%89t%C3%A9%20%E2%82%AC", ""},
      {"AccentsByTheClient", "CLIENT", "/Vehicle?id=5&titre=%C3%89t%C3%A9+%E2%82%AC", 200, "",
       "/Vehicle?id=5&titre=\\u00C9t\\u00E9 \\u20AC"},
  };
  return cases;
}

// The example with a security file whose user amelie has no password yet.
void WithAFirstLogin(ExampleServer& s, const std::string& mode) {
  WriteFile(s.Root() / "Security.xml",
            "<Security><Users><User><Name>amelie</Name><Name_>AMELIE</Name_><ID>7</ID>"
            "<Password></Password><Session></Session><Groups/></User></Users><Groups/></Security>");
  ReplaceInFile(s.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_Redirect</Name><Value>" + mode + "</Value></Param>");
  s.Query("INSERT INTO notes (vehicle_id, author, body) VALUES (5, 'Amélie', 'Révision à 150 €')");
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class XMLServerRedirect : public testing::TestWithParam<RedirectCase> {};

TEST_P(XMLServerRedirect, AFirstPasswordReturnsToThePageThatAskedForIt) {
  const RedirectCase& c = GetParam();
  ExampleServer server([&](ExampleServer& s) { WithAFirstLogin(s, c.mode); });
  const std::string host =
      server.Url().substr(std::string("http://").size(), server.Url().size() - 8);
  const std::string base = Replaced(c.baseHREF, "{host}", host);
  // The vehicle's page, as the anonymous visitor and the logged-in member both see it.
  constexpr const char* kVehiclePage = "<h2 id=\"vehicle-name\">Ford Puma (2012)</h2>";

  const TReply changed =
      Post(server.Url() + "ZOLT_ChangePwd",
           "UserName=amelie&HasCurrentPwd=False&Password=" + Encoded(kPassword) +
               "&Confirm=" + Encoded(kPassword) + "&ZOLT_BaseHREF=" + Encoded(base));
  EXPECT_EQ(changed.status, c.status) << changed.body;
  EXPECT_EQ(changed.Header("Location"), c.location);
  if (*c.script != '\0') {
    EXPECT_EQ(changed.body,
              std::string("<html><head><script language=\"javascript\">location.href = \"") +
                  c.script + "\";</script></head><body></body></html>");
  } else if (c.status == 200) {
    EXPECT_NE(changed.body.find(kVehiclePage), std::string::npos) << changed.body;
  }
  EXPECT_NE(changed.Header("Set-Cookie").find("ZOLT_"), std::string::npos);

  // The new password opens a session, and the login goes back the same way.
  const TReply login =
      Post(server.Url() + "ZOLT_Login",
           "UserName=amelie&Password=" + Encoded(kPassword) + "&ZOLT_BaseHREF=" + Encoded(base));
  EXPECT_EQ(login.status, c.status) << login.body;
  EXPECT_EQ(login.Header("Location"), c.location);
  if (*c.script == '\0' && c.status == 200) {
    EXPECT_NE(login.body.find(kVehiclePage), std::string::npos) << login.body;
  }
  const std::string stored = ReadFile(server.Root() / "Security.xml");
  EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
}

INSTANTIATE_TEST_SUITE_P(Modes, XMLServerRedirect, testing::ValuesIn(RedirectCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolt::xmlservertest
