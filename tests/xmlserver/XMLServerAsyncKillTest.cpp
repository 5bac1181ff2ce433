// The asynchronous queue of the server program against SIGKILL: clients queue asynchronous
// requests (each stores one row named by the client's id), the program is killed at a random
// moment and started again, twenty times. Every request whose answer a client received must have
// run after the restarts: one row for each. Only the request that ran while the process was
// killed may run again (its row stored, its file not yet deleted), so each kill adds at most one
// row beyond one per request.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

constexpr int kKills = 20;
constexpr int kClients = 3;
// The note every run stores, French text and the euro sign through the whole path.
constexpr const char* kNote = "Révision à 150 €";

// Queues requests until the server stops answering; the ids whose answers came back.
void QueueUntilKilled(const std::string& base, const std::string& prefix,
                      std::vector<std::string>& acknowledged) {
  for (int n = 0;; ++n) {
    const std::string id = prefix + "-" + std::to_string(n);
    try {
      const hosttest::TReply reply =
          hosttest::Fetch(base + "QueueRun?client=" + id + "&note=" + EscapedQuery(kNote));
      if (reply.status != 200) return;
      acknowledged.push_back(id);
    } catch (const std::exception&) {
      return;
    }
  }
}

TEST(AsyncQueueUnderKill, EveryAcknowledgedRequestRunsAfterTheRestart) {
  ExampleServer server([](ExampleServer& copy) {
    copy.Query("CREATE TABLE runs (client TEXT NOT NULL, note TEXT NOT NULL);");
    AddQueuedAction(copy);
  });
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(20, 600);
  std::vector<std::string> acknowledged;
  for (int kill = 0; kill < kKills; ++kill) {
    std::vector<std::vector<std::string>> received(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back(QueueUntilKilled, server.Url(),
                           std::to_string(kill) + "-" + std::to_string(c), std::ref(received[c]));
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    server.Stop(SIGKILL);
    for (std::thread& client : clients) client.join();
    for (const auto& ids : received)
      acknowledged.insert(acknowledged.end(), ids.begin(), ids.end());
    server.Restart();
  }
  ASSERT_FALSE(acknowledged.empty());
  ASSERT_TRUE(Drained(server, std::chrono::seconds(60))) << "the queue was not worked off";

  std::map<std::string, int> runs;
  std::istringstream rows(server.Query("SELECT client || '|' || note FROM runs;"));
  for (std::string row; std::getline(rows, row);) {
    const size_t bar = row.find('|');
    EXPECT_EQ(row.substr(bar + 1), kNote) << row;
    ++runs[row.substr(0, bar)];
  }
  // A kill repeats at most the one request it interrupted; a request taken up again first after
  // a restart may be interrupted by the next kill too.
  int repeated = 0;
  for (const std::string& id : acknowledged) {
    EXPECT_GE(runs[id], 1) << "acknowledged request " << id << " never ran";
    repeated += std::max(runs[id] - 1, 0);
  }
  EXPECT_LE(repeated, kKills);
  const std::set<std::string> sent(acknowledged.begin(), acknowledged.end());
  EXPECT_EQ(sent.size(), acknowledged.size());
}

}  // namespace
}  // namespace zolt::xmlservertest
