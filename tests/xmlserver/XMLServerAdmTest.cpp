// The administration console through the server program on loopback, with the framework's own
// HTTP client: anonymous callers are refused, the supervisor's form values open the dashboard,
// and the proof cookie it sets, sent back, opens it again and runs a control action.

#include <gtest/gtest.h>

#include <string>

#include "tests/xmlserver/ConsoleServer.h"

namespace zolt::xmlservertest {
namespace {

// The number of collections that the dashboard page shows for the pool User.
std::string UserCount(const std::string& page) {
  const std::string marker = "Pool User (";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return "";
  return page.substr(at + marker.size(), page.find(')', at) - at - marker.size());
}

class ConsoleThroughServer : public ConsoleServerTest {};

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
