// The server program under load and faulty clients: 200 clients for 20 seconds against the
// example's four collections per pool, some leaving in the middle of their request or of the
// answer, some sending bodies larger than the server takes. Every request that finishes must be
// answered in full, and the program must still answer afterwards and end cleanly (a sanitizer
// report ends it with another status).

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::NewEasy;
using hosttest::Perform;
using hosttest::TEasy;
using hosttest::TRawClient;
using hosttest::TReply;

constexpr int kClients = 200;
constexpr auto kDuration = std::chrono::seconds(20);
constexpr size_t kMaxRequestBytes = 1024 * 1024;

// What the clients saw; a fault is kept with its text for the report.
struct TTally {
  std::atomic<int> pages{0};
  std::atomic<int> busy{0};  // 503: no worker or no collection came free in time
  std::atomic<int> refused{0};
  std::atomic<int> cut{0};
  std::mutex lock;
  std::vector<std::string> faults;

  void Fault(std::string text) {
    const std::lock_guard<std::mutex> hold(lock);
    if (faults.size() < 20) faults.push_back(std::move(text));
  }
};

// A page of the example through one kept-alive handle: a whole vehicle or home page, or a 503
// with its text when no collection came free in time.
void FetchPage(CURL* easy, const std::string& base, int n, TTally& tally) {
  const bool home = n % 7 == 0;
  const std::string id = std::to_string(1 + n % 200);
  const std::string url = base + (home ? "" : "Vehicle?id=" + id);
  try {
    const TReply page = Perform(easy, url);
    const bool whole = page.body.find("</html>") != std::string::npos &&
                       (home ? page.body.find("vehicles in stock.") != std::string::npos
                             : page.body.find("<td>" + id + "</td>") != std::string::npos);
    if (page.status == 200 && whole)
      ++tally.pages;
    else if (page.status == 503 && !page.body.empty()) {
      ++tally.busy;
      // No collection came free in time: leave the others a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else
      tally.Fault(url + " answered " + std::to_string(page.status) + ": " +
                  page.body.substr(0, 300));
  } catch (const std::exception& e) {
    tally.Fault(url + ": " + e.what());
  }
}

// A client that leaves: inside its request's head, inside its body, or after the first bytes
// of the answer.
void LeaveMidway(unsigned port, int n, TTally& tally) {
  try {
    TRawClient client(port);
    switch (n % 3) {
      case 0:
        client.Send("GET /Vehicle?id=3 HTTP/1.1\r\nHost: loopback\r\nAcc");
        break;
      case 1:
        client.Send(
            "POST /AddNote HTTP/1.1\r\nHost: loopback\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 400\r\n\r\n"
            "id=3&author=Cut&bo");
        break;
      default: {
        client.Send("GET /Vehicle?id=4 HTTP/1.1\r\nHost: loopback\r\n\r\n");
        std::string received;
        client.ReadUntil("HTTP/1.1", received);
        break;
      }
    }
    client.Abort();
    ++tally.cut;
  } catch (const std::exception& e) {
    tally.Fault(std::string("cut client: ") + e.what());
  }
}

// A body over the limit: declared (answered 413) or sent in chunks (the connection is closed
// once it grows past the limit, possibly after a 413).
void SendOversized(unsigned port, int n, TTally& tally) {
  try {
    TRawClient client(port);
    std::string received;
    if (n % 2 == 0) {
      client.Send(
          "POST /AddNote HTTP/1.1\r\nHost: loopback\r\nContent-Type: "
          "application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(kMaxRequestBytes + 1) + "\r\n\r\n");
      if (!client.ReadUntil("\r\n\r\n", received) || received.rfind("HTTP/1.1 413", 0) != 0) {
        tally.Fault("declared oversized body answered: " + received.substr(0, 200));
        return;
      }
    } else {
      client.Send(
          "POST /AddNote HTTP/1.1\r\nHost: loopback\r\nContent-Type: "
          "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
      try {
        for (size_t sent = 0; sent <= kMaxRequestBytes; sent += 0x10000) client.Send(chunk);
      } catch (const std::exception&) {
        // The server closed while the body was still coming: what it must do.
      }
      if (!client.ReadUntilClosed(received) ||
          (!received.empty() && received.rfind("HTTP/1.1 413", 0) != 0)) {
        tally.Fault("chunked oversized body answered: " + received.substr(0, 200));
        return;
      }
    }
    ++tally.refused;
  } catch (const std::exception& e) {
    tally.Fault(std::string("oversized client: ") + e.what());
  }
}

TEST(XMLServerLoad, TwoHundredClientsWithCutAndOversizedRequestsAreAnsweredAndLeaveItRunning) {
  ExampleServer server([](ExampleServer& s) {
    ReplaceInFile(s.Config(), "<Port>0</Port>",
                  "<Port>0</Port><MaxRequestBytes>" + std::to_string(kMaxRequestBytes) +
                      "</MaxRequestBytes><RequestTimeout>5</RequestTimeout>");
  });
  const unsigned port = server.Port();
  TTally tally;
  const auto deadline = std::chrono::steady_clock::now() + kDuration;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      TEasy easy = NewEasy();
      for (int n = c; std::chrono::steady_clock::now() < deadline; n += kClients) {
        if (c % 10 == 0)
          LeaveMidway(port, n / kClients, tally);
        else if (c % 25 == 1)
          SendOversized(port, n / kClients + c, tally);
        else
          FetchPage(easy.get(), server.Url(), n, tally);
      }
    });
  for (std::thread& client : clients) client.join();

  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_GT(tally.pages.load(), 0);
  EXPECT_GT(tally.cut.load(), 0);
  EXPECT_GT(tally.refused.load(), 0);
  ASSERT_TRUE(server.Running());
  // Still answering, with the whole page.
  const TReply after = hosttest::Fetch(server.Url() + "Vehicle?id=9");
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("<td>9</td>"), std::string::npos) << after.body;
  // The cut notes stored nothing half-read.
  EXPECT_EQ(server.Query("SELECT COUNT(*) FROM notes WHERE author = 'Cut'"), "0\n");
  EXPECT_EQ(server.Stop(), 0);
  std::cout << "pages " << tally.pages << ", busy " << tally.busy << ", cut " << tally.cut
            << ", refused " << tally.refused << '\n';
}

}  // namespace
}  // namespace zolt::xmlservertest
