// The administration console through the server program on loopback, with the framework's own
// HTTP client: anonymous callers are refused, the supervisor's form values open the dashboard,
// and the proof cookie it sets, sent back, opens it again and runs a control action.

#include <gtest/gtest.h>

#include <string>

#include "Source/Core/XMLHTTP.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

constexpr const char* kEmail = "admin@example.com";
constexpr const char* kPassword = "console-pass";

// The console in the example's copy: the supervisor configured and the module's files read
// from its source folder.
void AddConsole(ExampleServer& server) {
  ReplaceInFile(server.Config(), "<InitParams>",
                std::string("<InitParams><Param><Name>ZOLT_SupervisorEmail</Name><Value>") +
                    kEmail + "</Value></Param><Param><Name>ZOLT_SupervisorPassword</Name><Value>" +
                    kPassword + "</Value></Param>");
  ReplaceInFile(server.Config(), "<XMLModules>",
                "<XMLModules><XMLModule><Name>dmdXMLAdm</Name><XMLPath>" ZOLT_SOURCE_DIR
                "/Source/Modules/XMLAdm/XML</XMLPath></XMLModule>");
}

// The value of the cookie name that the last response set; empty when none.
std::string SetCookie(const TXMLHTTP& http, const std::string& name) {
  for (int i = 0; i < http.ResponseHeaders.Count(); ++i) {
    const std::string line = http.ResponseHeaders.Strings(i);
    const std::string prefix = "Set-Cookie: " + name + "=";
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t end = line.find(';', prefix.size());
    return line.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
  }
  return "";
}

// The number of collections that the dashboard page shows for the pool User.
std::string UserCount(const std::string& page) {
  const std::string marker = "Pool User (";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return "";
  return page.substr(at + marker.size(), page.find(')', at) - at - marker.size());
}

class ConsoleThroughServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ExampleServer(AddConsole); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string Url(const std::string& action) { return server_->Url() + action; }
  static inline ExampleServer* server_ = nullptr;
};

TEST_F(ConsoleThroughServer, AnonymousCallersGetPingButNotTheDashboard) {
  TXMLHTTP http;
  EXPECT_EQ(http.Get(Url("ZOLT_Ping")), "ZOLT_PONG");
  TXMLHTTP anonymous;
  const std::string page = anonymous.Get(Url("ZOLT_Dashboard"));
  EXPECT_EQ(page.find("<h2>Dashboard</h2>"), std::string::npos) << page;
  EXPECT_EQ(SetCookie(anonymous, "ZOLT_SupervisorPassword"), "");
}

TEST_F(ConsoleThroughServer, TheProofCookieOfAFormLoginOpensTheConsoleAgain) {
  TXMLHTTP login;
  login.FormFields.Add(std::string("ZOLT_SupervisorEmail=") + kEmail);
  login.FormFields.Add(std::string("ZOLT_SupervisorPassword=") + kPassword);
  const std::string first = login.Post(Url("ZOLT_Dashboard"));
  ASSERT_NE(first.find("<h2>Dashboard</h2>"), std::string::npos) << first;
  const std::string count = UserCount(first);
  ASSERT_FALSE(count.empty()) << first;
  const std::string email = SetCookie(login, "ZOLT_SupervisorEmail");
  const std::string proof = SetCookie(login, "ZOLT_SupervisorPassword");
  ASSERT_FALSE(proof.empty()) << login.ResponseHeaders.Text();
  EXPECT_NE(proof, kPassword);

  // A new client with only the cookies: the console opens and a control action runs, then
  // shows the dashboard again.
  TXMLHTTP later;
  later.RequestHeaders.Add("Cookie: ZOLT_SupervisorEmail=" + email +
                           "; ZOLT_SupervisorPassword=" + proof);
  EXPECT_NE(later.Get(Url("ZOLT_Dashboard")).find("<h2>Dashboard</h2>"), std::string::npos);
  later.FormFields.Add("ZOLT_Pool=User");
  const std::string added = later.Post(Url("ZOLT_AddNewModule"));
  ASSERT_NE(added.find("<h2>Dashboard</h2>"), std::string::npos) << added;
  EXPECT_EQ(UserCount(added), std::to_string(std::stoi(count) + 1)) << added;

  // A forged proof is refused.
  TXMLHTTP forged;
  forged.RequestHeaders.Add("Cookie: ZOLT_SupervisorEmail=" + email +
                            "; ZOLT_SupervisorPassword=" + std::string(proof.size(), '0'));
  EXPECT_EQ(forged.Get(Url("ZOLT_Dashboard")).find("<h2>Dashboard</h2>"), std::string::npos);
}

}  // namespace
}  // namespace zolt::xmlservertest
