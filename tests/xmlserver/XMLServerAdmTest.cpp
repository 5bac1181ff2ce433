// The administration console through the server program on loopback, with the framework's own
// HTTP client: anonymous callers are refused, the supervisor's form values open the dashboard,
// and the proof cookie it sets, sent back, opens it again and runs a control action. A
// suspended collection holds no visitor while another is free, and the server stops with
// requests held at suspended collections.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/HttpClient.h"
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

// The status of a GET of path, 0 when no answer came within seconds.
long StatusWithin(const ExampleServer& server, const std::string& path, long seconds) {
  try {
    return hosttest::Fetch(server.Url() + path,
                           [&](CURL* easy) { curl_easy_setopt(easy, CURLOPT_TIMEOUT, seconds); })
        .status;
  } catch (const std::exception&) {
    return 0;
  }
}

// The statuses of the vehicle pages that visitors ask for all at once.
std::vector<long> VisitorsStatuses(const ExampleServer& server, int visitors) {
  std::vector<long> statuses(visitors);
  std::vector<std::thread> threads;
  for (int i = 0; i < visitors; ++i)
    threads.emplace_back([&, i] {
      statuses[i] = StatusWithin(server, "Vehicle?id=" + std::to_string(i % 5 + 1), 15);
    });
  for (std::thread& thread : threads) thread.join();
  return statuses;
}

std::string Suspend(int index) {
  return "ZOLT_SuspendModule?ZOLT_Pool=User&MODULE_INDEX=" + std::to_string(index) + "&" +
         kSupervisor;
}

// Stops the server with SIGTERM; its exit status, or -SIGKILL when it had not ended within 30 s.
int StopWithin30Seconds(ExampleServer& server) {
  const pid_t pid = server.Pid();
  std::atomic<bool> stopped = false;
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !stopped; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!stopped) ::kill(pid, SIGKILL);
  });
  const int status = server.Stop(SIGTERM);
  stopped = true;
  watchdog.join();
  return status;
}

TEST(ConsoleSuspension, VisitorsGoAroundASuspendedCollectionWhileAnotherServes) {
  ExampleServer server(AddTheSupervisor);
  ASSERT_EQ(StatusWithin(server, Suspend(3), 15), 200);
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(VisitorsStatuses(server, 8), std::vector<long>(8, 200)) << "round " << round;
  EXPECT_EQ(StopWithin30Seconds(server), 0);
}

TEST(ConsoleSuspension, TheServerStopsWhileRequestsWaitAtSuspendedCollections) {
  ExampleServer server(AddTheSupervisor);
  for (int index = 3; index > 0; --index) ASSERT_EQ(StatusWithin(server, Suspend(index), 15), 200);
  // The last one is suspended by the request it serves, which then waits there as the visitor
  // that finds every collection suspended does.
  std::thread console([&] { StatusWithin(server, Suspend(0), 60); });
  std::thread visitor([&] { StatusWithin(server, "Vehicle?id=2", 60); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(StopWithin30Seconds(server), 0);
  console.join();
  visitor.join();
}

}  // namespace
}  // namespace zolt::xmlservertest
