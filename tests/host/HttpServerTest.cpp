/*
 * Drives a real HTTP server over loopback connections and checks what clients receive, what
 * handlers see and what is left on disk. The fixture holds the options, the server and the errors
 * it reports. A test adjusts the options, calls Start with a handler, and then sends requests
 * through curl, or through a raw socket where exact bytes, stalls or aborts matter. Handlers run
 * on the server's threads, so their findings come back through atomics, promises or data under a
 * mutex, and gates hold a handler at a known point. The last tests build servers without the
 * fixture to check starting, stopping, thread counts and worker limits.
 */
#include "platform/host/HttpServer.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/host/FileContentStream.h"
#include "tests/host/HttpClient.h"
#include "tests/support/TempFolder.h"

namespace platform::host {
namespace {

using automation::Ref;
using zolt::hosttest::Fetch;
using zolt::hosttest::TRawClient;
using zolt::hosttest::TReply;
using zolt::testsupport::TempFolder;

using TRequestRef = Ref<THttpWebRequest>;
using TResponseRef = Ref<THttpWebResponse>;

// A gate that a handler waits at until the test opens it; bounded, so that a test that never
// opens it fails instead of hanging.
class TGate {
 public:
  // The gate opens once and stays open: nothing sets open_ back to false, so calling this again is
  // harmless.
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping and after each wake-up. An Open that came first is
    // therefore not missed, and a spurious wake-up does not pass the gate. The result is false
    // when 30 seconds go by with the gate still closed.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Waits, bounded, for a condition that another thread makes true.
template <class Condition>
bool Eventually(Condition condition) {
  // 3000 rounds of 10 ms give the other thread about 30 seconds, plus whatever the condition
  // itself takes. The condition runs many times, on the calling thread, so it must bear being
  // repeated.
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, since the condition may have come true during the final sleep.
  return condition();
}

// Fetches url and opens gate as soon as marker has arrived, so that a handler waiting on the
// gate learns that its first bytes reached the client while it ran.
TReply FetchOpening(const std::string& url, const std::string& marker, TGate& gate) {
  // Carries the callback's state through curl's void pointer. It lives on this stack frame, which
  // is enough because Fetch returns after the transfer has ended.
  struct TTarget {
    std::string body;
    const std::string& marker;
    TGate& gate;
  } target{{}, marker, gate};
  TReply reply = Fetch(url, [&](CURL* easy) {
    // The plus sign turns the captureless lambda into a plain function pointer. curl_easy_setopt
    // is variadic and would otherwise be handed the closure object itself.
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char* data, size_t size, size_t count, void* cls) -> size_t {
          auto& t = *static_cast<TTarget*>(cls);
          t.body.append(data, size * count);
          // The search covers the whole body so far, not just the new data, because a marker may
          // be split over two callbacks. Later callbacks find it again and reopen the gate, which
          // changes nothing.
          if (t.body.find(t.marker) != std::string::npos) t.gate.Open();
          // Any other count would tell curl that the write failed, and it would abort the
          // transfer.
          return size * count;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &target);
  });
  // The callback set above collected the body, so it is put into the reply here.
  reply.body = target.body;
  return reply;
}

// Shared setup for the tests of a running server. Start passes options_ to the server's
// constructor, so a test changes them before calling it.
class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() {
    // Port 0 lets the system pick a free port, so tests running at the same time do not collide.
    // Url asks the server which one it got.
    options_.Port = 0;
    options_.IOThreads = 2;
    options_.Workers = 4;
    options_.UploadDir = folder_ / "uploads/private";
    options_.OnError = [this](std::string_view message) {
      // Errors may be reported from a server thread while the test reads the list, so both sides
      // take this lock. The message is a view and is copied into a string here.
      const std::lock_guard lock(errorsMutex_);
      errors_.emplace_back(message);
    };
  }

  void Start(THttpHandler handler) {
    // A second call in the same test builds the new server first and then destroys the old one.
    // Both can exist for a moment because port 0 gives them different ports.
    server_ = std::make_unique<THttpServer>(options_, std::move(handler));
    server_->Start();
  }
  std::string Url(const std::string& path) const {
    // Needs a started server, since the port is known only then. The path starts with a slash and
    // is already percent-encoded.
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
  }
  std::vector<std::string> Errors() {
    const std::lock_guard lock(errorsMutex_);
    // Returns a copy made under the lock, so the caller can compare it while the server goes on
    // reporting.
    return errors_;
  }

  TempFolder folder_;
  THttpServerOptions options_;
  std::unique_ptr<THttpServer> server_;
  std::mutex errorsMutex_;
  std::vector<std::string> errors_;
};

THttpHandler Answer(std::string body) {
  // The body is captured by value, because the handler outlives the argument it was made from.
  return [body](const TRequestRef&, const TResponseRef& response) {
    response->SetContentType("text/plain");
    response->SetContent(body);
  };
}

TEST_F(HttpServerTest, AKeptAliveConnectionServesTheNextRequest) {
  Start(Answer("hello"));
  // Both requests use the same curl handle, since it is the handle that keeps the connection open
  // for reuse.
  auto easy = zolt::hosttest::NewEasy();
  const TReply first = zolt::hosttest::Perform(easy.get(), Url("/one"));
  // connects starts at -1, so that a query that fails to fill it cannot pass for the expected 0.
  long firstPort = 0, connects = -1, secondPort = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_LOCAL_PORT, &firstPort);
  const TReply second = zolt::hosttest::Perform(easy.get(), Url("/two"));
  // This counts the connections opened by the latest transfer alone: 0 means that the second
  // request reused the first one's. The equal local ports below confirm it from the socket's side.
  curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(easy.get(), CURLINFO_LOCAL_PORT, &secondPort);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.body, "hello");
  EXPECT_EQ(connects, 0) << "the second request opened a new connection";
  EXPECT_EQ(firstPort, secondPort);
}

// What a client sees on the wire, request by request, up to the connection's close.
TEST_F(HttpServerTest, AnswersKeepToTheClientsVersionMethodAndOrder) {
  Start([](const TRequestRef& request, const TResponseRef& response) {
    response->SetContentType("text/plain; charset=UTF-8");
    // The euro sign takes three bytes in UTF-8, so the answer for /a is 15 + 3 = 18 bytes long.
    // That is the Content-Length the HEAD case expects.
    response->SetContent("prix " + request->Path() + " 12 000 €");
  });
  const struct {
    const char* name;
    std::string sent;
    std::vector<std::string> expected;  // in order in what arrives
    std::vector<std::string> absent;
  } cases[] = {
      {"HTTP/1.0 closes after its answer",
       "GET /a HTTP/1.0\r\n\r\n",
       {"HTTP/1.1 200 OK\r\n", "Connection: close\r\n", "\r\nprix /a 12 000 €"},
       {}},
      {"HTTP/1.0 asking to be kept alive is, until it asks no more",
       "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
       {"Connection: Keep-Alive\r\n", "prix /a 12 000 €", "Connection: close\r\n",
        "prix /b 12 000 €"},
       {}},
      {"HEAD gets the length without the body",
       "HEAD /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 18\r\n"},
       {"prix"}},
      {"requests sent together are answered in order",
       "GET /un HTTP/1.1\r\nHost: x\r\n\r\nGET /deux HTTP/1.1\r\nHost: x\r\n"
       "Connection: close\r\n\r\n",
       {"prix /un 12 000 €", "prix /deux 12 000 €"},
       {}},
      {"a body announced with 100-continue is asked for",
       "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n"
       "Connection: close\r\n\r\nabc",
       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
       {}},
      {"a head that is no HTTP is refused and the connection closed",
       "\x16\x03\x01 hello\r\n\r\n",
       {"HTTP/1.1 400 Bad Request\r\n", "Connection: close\r\n"},
       {"prix"}},
      {"a body both chunked and of a declared length is refused",
       "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"
       "\r\n3\r\nabc\r\n0\r\n\r\n",
       {"HTTP/1.1 400 Bad Request\r\n"},
       {"prix"}},
  };
  for (const auto& each : cases) {
    // A fresh connection for each case, since each one ends with the server closing it.
    TRawClient client(server_->Port());
    client.Send(each.sent);
    std::string received;
    EXPECT_TRUE(client.ReadUntilClosed(received)) << each.name;
    size_t at = 0;
    for (const std::string& part : each.expected) {
      // The search resumes behind the previous match, so the parts must come in the listed order
      // without overlapping. A missing part leaves the position alone, and the parts after it are
      // still looked for.
      const size_t found = received.find(part, at);
      EXPECT_NE(found, std::string::npos) << each.name << ": " << part << " in " << received;
      if (found != std::string::npos) at = found + part.size();
    }
    // These are searched for in everything received, wherever they might stand.
    for (const std::string& part : each.absent)
      EXPECT_EQ(received.find(part), std::string::npos) << each.name << ": " << received;
  }
}

TEST_F(HttpServerTest, ARequestCarriesItsFieldsAndTheServerVariables) {
  // The handler fulfils this promise, which can be done once, so the test sends exactly one
  // request.
  std::promise<std::map<std::string, std::string>> seen;
  Start([&](const TRequestRef& request, const TResponseRef&) {
    std::map<std::string, std::string> values;
    // Server variables and request headers are read through the same call. The client sends
    // X-Custom and the handler asks for x-custom, so the case of a name must not matter. A name
    // that is not there must give an empty string.
    for (const char* name :
         {"REMOTE_ADDR", "QUERY_STRING", "REQUEST_METHOD", "PATH_INFO", "CONTENT_TYPE",
          "CONTENT_LENGTH", "SERVER_NAME", "SERVER_PORT", "x-custom", "Absent"})
      values[name] = request->GetFieldByName(name);
    values["Path"] = request->Path();
    values["RawPath"] = request->RawPath();
    values["Content"] = request->Content();
    values["RemoteHost"] = request->RemoteHost();
    // The declared length and the bytes actually read, joined into one value: the body f=1&g=h%26i
    // has 11 bytes, which gives 11/11.
    values["Length"] = std::to_string(request->RequestContentLength()) + "/" +
                       std::to_string(request->RequestContentReadClient());
    // The prefixes keep query, form and cookie fields apart in one map. Comparing whole maps then
    // also catches a field that should not be there.
    for (const auto& [name, value] : request->QueryFields()) values["query " + name] = value;
    for (const auto& [name, value] : request->FormFields()) values["form " + name] = value;
    for (const auto& [name, value] : request->Cookies()) values["cookie " + name] = value;
    seen.set_value(values);
  });
  curl_slist* headers = curl_slist_append(nullptr, "X-Custom: yes");
  // Replaces the Host header curl would send. SERVER_NAME must follow it, while SERVER_PORT must
  // be the port really listened on and not the 1234 given here.
  headers = curl_slist_append(headers, "Host: example.test:1234");
  const TReply reply = Fetch(Url("/a%20b/c?x=1&y=two+words%21"), [&](CURL* easy) {
    // Setting the fields makes curl send a POST with the urlencoded form type. Content keeps the
    // raw text, while the form field g is decoded to h&i.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "f=1&g=h%26i");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_COOKIE, "k=v; session=abc");
  });
  // curl does not copy the header list, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  EXPECT_EQ(reply.status, 200);
  const std::map<std::string, std::string> values = seen.get_future().get();
  const std::map<std::string, std::string> expected = {
      {"REMOTE_ADDR", "127.0.0.1"},
      {"QUERY_STRING", "x=1&y=two+words%21"},
      {"REQUEST_METHOD", "POST"},
      {"PATH_INFO", "/a b/c"},
      {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
      {"CONTENT_LENGTH", "11"},
      {"SERVER_NAME", "example.test"},
      {"SERVER_PORT", std::to_string(server_->Port())},
      {"x-custom", "yes"},
      {"Absent", ""},
      {"Path", "/a b/c"},
      {"RawPath", "/a%20b/c"},
      {"Content", "f=1&g=h%26i"},
      {"RemoteHost", "127.0.0.1"},
      {"Length", "11/11"},
      {"query x", "1"},
      {"query y", "two words!"},
      {"form f", "1"},
      {"form g", "h&i"},
      {"cookie k", "v"},
      {"cookie session", "abc"},
  };
  EXPECT_EQ(values, expected);
}

TEST_F(HttpServerTest, WithReverseDNSTheRemoteHostIsANameThatResolvesBack) {
  // With the option left alone, RemoteHost is the plain address, as the test of the request's
  // fields expects.
  options_.ReverseDNS = true;
  Start([](const TRequestRef& request, const TResponseRef& response) {
    response->SetContent(request->RemoteHost());
  });
  // 127.0.0.1 is "localhost", and "localhost" is 127.0.0.1, on every machine we run on.
  EXPECT_EQ(Fetch(Url("/")).body, "localhost");
}

TEST_F(HttpServerTest, ABodyLargerThanTheLimitIsAnswered413WithoutRunningTheHandler) {
  options_.MaxRequestBytes = 1000;
  // Atomic because the handler runs on a server thread while the test reads the count.
  std::atomic<int> handled{0};
  Start([&](const TRequestRef& request, const TResponseRef& response) {
    ++handled;
    response->SetContent(std::to_string(request->Content().size()));
  });
  // One body exactly at the limit and one a byte over it: 1000 bytes are accepted and 1001 are
  // refused.
  const std::string small(1000, 'a'), large(1001, 'b');
  curl_slist* type = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  const auto post = [&](const std::string& body) {
    return Fetch(Url("/upload"), [&](CURL* easy) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
      // Without an explicit size curl would measure the body with strlen. The cast matters because
      // the variadic call expects a long.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, type);
    });
  };
  // The refused body goes first, so that a count of 0 right after it proves the handler did not
  // run.
  const TReply refused = post(large);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(handled, 0);
  const TReply taken = post(small);
  EXPECT_EQ(taken.status, 200);
  curl_slist_free_all(type);
  EXPECT_EQ(taken.body, "1000");
  EXPECT_EQ(handled, 1);
}

TEST_F(HttpServerTest, AChunkedBodyThatGrowsPastTheLimitIsAnswered413AndClosed) {
  options_.MaxRequestBytes = 1000;
  std::atomic<int> handled{0};
  Start([&](const TRequestRef&, const TResponseRef&) { ++handled; });
  TRawClient client(server_->Port());
  client.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Chunk sizes are hexadecimal: 400 is 1024 bytes, so the first chunk already passes the limit of
  // 1000. No length was declared, which means the server can only find out by counting.
  const std::string chunk = "400\r\n" + std::string(0x400, 'z') + "\r\n";
  client.Send(chunk);
  client.Send(chunk);
  std::string received;
  EXPECT_TRUE(client.ReadUntilClosed(received));
  // Searching backwards from position 0 can match at the start alone, so this asks whether the
  // answer begins with the status line.
  EXPECT_EQ(received.rfind("HTTP/1.1 413 ", 0), 0u) << received;
  EXPECT_EQ(handled, 0);
  // The refusal costs one connection, not the server: a new one gets an ordinary answer.
  EXPECT_EQ(Fetch(Url("/")).status, 200);
}

TEST_F(HttpServerTest, AClientStillSendingItsBodyReadsTheAnswerThatClosesItsConnection) {
  // Closing with unread bytes would reset the connection, and the client's system would drop
  // the answer before the client read it (or fail the client's send): what the client still
  // sends is read and dropped instead.
  options_.MaxRequestBytes = 1000;
  Start(Answer("unused"));
  // 4 << 20 is 4194304 bytes, or 400000 in hexadecimal, which is the chunk size written below. The
  // body is far over the limit, so the refusal is due long before the client has sent it all.
  const std::string body(4 << 20, 'x');
  for (const std::string& head :
       {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n",
        std::string("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")}) {
    TRawClient client(server_->Port());
    client.Send(head);
    const bool chunked = head.find("chunked") != std::string::npos;
    // The chunked form sends the body as one chunk and leaves out the closing zero chunk. The
    // server must refuse it on size without waiting for the end.
    client.Send(chunked ? "400000\r\n" + body + "\r\n" : body);
    std::string received;
    EXPECT_TRUE(client.ReadUntilClosed(received)) << head;
    EXPECT_EQ(received.rfind("HTTP/1.1 413 ", 0), 0u) << head << received;
  }
}

TEST_F(HttpServerTest, AClientThatStallsIsDisconnectedAfterTheRequestTimeout) {
  // One second, to keep the test short: both clients below have to wait it out.
  options_.RequestTimeout = 1;
  std::atomic<int> handled{0};
  Start([&](const TRequestRef&, const TResponseRef&) { ++handled; });
  // A request head that never ends, and a body that never comes.
  for (const char* start : {"GET /slow HTTP/1.1\r\nHost: x\r\n",
                            "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12"}) {
    TRawClient client(server_->Port());
    client.Send(start);
    std::string received;
    EXPECT_TRUE(client.ReadUntilClosed(received)) << start;
    // A request that never became whole gets no answer at all, not even an error status.
    EXPECT_EQ(received, "") << start;
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(HttpServerTest, AHeadTrickledPastTheHeaderTimeoutClosesTheConnection) {
  options_.HeaderTimeout = 1;
  std::atomic<int> handled{0};
  Start([&](const TRequestRef&, const TResponseRef& response) {
    ++handled;
    response->SetContent("fine");
  });
  TRawClient slow(server_->Port());
  // The limit of 4 seconds leaves ample room above the one-second timeout. Bytes that keep
  // arriving must not keep the head alive.
  EXPECT_LT(slow.TrickleHead("GET /slow HTTP/1.1\r\nHost: x\r\n", 5), std::chrono::seconds(4));
  EXPECT_EQ(handled, 0);

  // A kept-alive connection that brings no next request is closed as well.
  TRawClient idle(server_->Port());
  idle.Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string answered;
  // The first answer is awaited before the close, so that the close can be put down to the missing
  // second request.
  EXPECT_TRUE(idle.ReadUntil("fine", answered)) << answered;
  EXPECT_TRUE(idle.ReadUntilClosed(answered));
  EXPECT_EQ(Fetch(Url("/after")).body, "fine");
}

TEST_F(HttpServerTest, ABodySlowerThanTheMinimumRateIsAnswered408AndClosed) {
  options_.BodyTimeout = 1;
  options_.MinBodyBytesPerSecond = 100;
  std::atomic<int> handled{0};
  Start([&](const TRequestRef& request, const TResponseRef& response) {
    ++handled;
    response->SetContent(std::to_string(request->RequestContentReadClient()));
  });
  TRawClient slow(server_->Port());
  // The head is complete and announces 10000 bytes, but 10 arrive and then nothing. It is the
  // body's timer that must end this, and unlike a stalled request under RequestTimeout it gets a
  // 408 answer.
  slow.Send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n0123456789");
  std::string received;
  EXPECT_TRUE(slow.ReadUntilClosed(received));
  EXPECT_EQ(received.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << received;
  EXPECT_NE(received.find("\r\nDate: "), std::string::npos) << received;
  EXPECT_EQ(handled, 0);

  // A body that keeps to the rate may take longer than the grace itself: each 100 bytes earn
  // a second, and 100 bytes come every half second.
  TRawClient steady(server_->Port());
  steady.Send("POST /steady HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  // Ten pieces at half-second intervals take 5 seconds, well past the one-second grace. 100 bytes
  // per half second is 200 a second, twice the required rate.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    steady.Send(std::string(100, 'b'));
  }
  std::string answered;
  // The handler answers with the number of body bytes read, so 1000 right after the blank line
  // shows that the whole body was taken.
  EXPECT_TRUE(steady.ReadUntil("\r\n\r\n1000", answered)) << answered;
  // One call for the steady client, which also confirms that the slow one never reached the
  // handler.
  EXPECT_EQ(handled, 1);
}

TEST_F(HttpServerTest, OneAddressHoldsNoMoreThanItsShareOfTheConnections) {
  options_.ConnectionsPerAddress = 3;
  Start(Answer("fine"));
  std::vector<std::unique_ptr<TRawClient>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<TRawClient>(server_->Port()));
  // A client's connect can succeed before the server has accepted the connection. The pause gives
  // the server time to count all three.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One more from the same address is closed unanswered...
  TRawClient extra(server_->Port(), 5);
  std::string received;
  // The server may have closed the connection before the request is sent, and the send may then
  // fail. That is an acceptable outcome here: the reads below decide.
  try {
    extra.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(extra.ReadUntilClosed(received));
  EXPECT_EQ(received, "");
  // ... while another address is served.
  const TReply other = Fetch(
      Url("/"), [](CURL* easy) { curl_easy_setopt(easy, CURLOPT_INTERFACE, "host!127.0.0.2"); });
  EXPECT_EQ(other.body, "fine");
  // Destroying the clients closes their sockets, but the server notices that in its own time,
  // hence the repeated attempts below.
  held.clear();
  EXPECT_TRUE(Eventually([&] {
    try {
      return Fetch(Url("/")).body == "fine";
    } catch (const std::exception&) {
      // A fetch that throws means that the share is still full, so it counts as not yet rather
      // than as a failure.
      return false;
    }
  }));
}

TEST_F(HttpServerTest, AConnectionClosingAfterItsLastAnswerLeavesItsAddresssShare) {
  options_.ConnectionsPerAddress = 2;
  Start(Answer("fine"));
  // Their answers read, these clients have not yet closed their ends when the next one opens.
  std::vector<std::unique_ptr<TRawClient>> closing;
  // These two use up the whole share of 2. The vector keeps the client objects alive, so the
  // server has to release their places without waiting for the clients to close.
  for (int i = 0; i < 2; ++i) {
    closing.push_back(std::make_unique<TRawClient>(server_->Port()));
    closing.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string answer;
    EXPECT_TRUE(closing.back()->ReadUntilClosed(answer));
    EXPECT_NE(answer.find("\r\n\r\nfine"), std::string::npos) << answer;
  }
  // If either earlier connection still counted, this one would be the third and would be closed
  // unanswered.
  TRawClient next(server_->Port(), 5);
  next.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string received;
  EXPECT_TRUE(next.ReadUntilClosed(received));
  EXPECT_NE(received.find("\r\n\r\nfine"), std::string::npos) << received;
}

TEST_F(HttpServerTest, AValueHoldingANulIsRefusedWithoutRunningTheHandler) {
  std::atomic<int> handled{0};
  Start([&](const TRequestRef&, const TResponseRef&) { ++handled; });
  // One case for each place where a decoded value can hold a NUL: the path, a query value and a
  // form value. The zero byte is written as %00, so that the C strings here can carry it.
  const struct {
    const char* path;
    const char* form;
    const char* refusal;
  } cases[] = {
      {"/%00", nullptr, "Bad Request: the path holds a NUL character"},
      {"/Note?text=caf%C3%A9%00cr%C3%A8me", nullptr,
       "Bad Request: a query value holds a NUL character"},
      {"/Note", "text=Prix%20500%20%E2%82%AC%00fin",
       "Bad Request: a form value holds a NUL character"},
  };
  for (const auto& each : cases) {
    const TReply reply = Fetch(Url(each.path), [&](CURL* easy) {
      // Setting form data turns the request into a POST. Cases without a form stay plain GETs.
      if (each.form) curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, each.form);
    });
    EXPECT_EQ(reply.status, 400) << each.path;
    EXPECT_EQ(reply.body, each.refusal) << each.path;
  }
  EXPECT_EQ(handled, 0);
}

// A head is parsed again only once a line of it has ended, and empty lines before a request
// line go as they come, so that a head trickled in a byte at a time is not read from its start
// at every byte; what it says, and the request behind it, are read all the same.
TEST_F(HttpServerTest, AHeadThatComesAByteAtATimeIsReadWhole) {
  Start([](const TRequestRef& request, const TResponseRef& response) {
    response->SetContentType("text/plain; charset=utf-8");
    // The semicolon marks the end of each answer. The second request sends no X-Ville, so its
    // answer is "/deux ;", which also shows that the first request's header did not carry over.
    response->SetContent(request->Path() + " " + request->GetFieldByName("X-Ville") + ";");
  });
  TRawClient client(server_->Port());
  // Empty lines ending in CRLF and in a bare LF come before the first request. The final 1 is the
  // size of each piece, so every line ending is split too.
  client.SendInPieces(
      "\r\n\n\r\nGET /caf%C3%A9 HTTP/1.1\r\nHost: x\r\nX-Ville: Besan\xC3\xA7on\r\n\r\n"
      "GET /deux HTTP/1.1\r\nHost: x\r\n\r\n",
      1);
  std::string answered;
  EXPECT_TRUE(client.ReadUntil("/deux ;", answered)) << answered;
  EXPECT_NE(answered.find("/café Besançon;"), std::string::npos) << answered;
}

TEST_F(HttpServerTest, ARequestHeadLargerThanTheHeaderMemoryIsRefused) {
  std::atomic<int> handled{0};
  Start([&](const TRequestRef&, const TResponseRef&) { ++handled; });
  // 70 * 1024 makes a single header of over 71000 bytes.
  const std::string big = "X-Big: " + std::string(70 * 1024, 'h');
  curl_slist* headers = curl_slist_append(nullptr, big.c_str());
  const TReply reply =
      Fetch(Url("/"), [&](CURL* easy) { curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers); });
  curl_slist_free_all(headers);
  // Any error status will do: the test settles that the head is refused, not with which code.
  EXPECT_GE(reply.status, 400);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(Fetch(Url("/")).status, 200);
}

TEST_F(HttpServerTest, AnUploadedFileIsPrivateAndRemovedWithTheRequest) {
  struct TSeen {
    TUploadedFile file;
    std::string content;
    mode_t mode = 0;
    TFieldList form;
    std::string body;
  };
  std::promise<TSeen> seen;
  Start([&](const TRequestRef& request, const TResponseRef& response) {
    TSeen s;
    // With any other number of files the fields keep their defaults, and the expectations below
    // fail instead of the handler indexing an empty list.
    if (request->UploadedFiles().size() == 1) {
      s.file = request->UploadedFiles()[0];
      struct stat info {};
      ::stat(s.file.Path.c_str(), &info);
      // The mask keeps the permission bits, special ones included, and drops the file type, so
      // that the mode can be compared with 0600.
      s.mode = info.st_mode & 07777;
      // Read while the handler runs, because the file goes away with the request.
      s.content = zolt::testsupport::ReadFile(s.file.Path);
    }
    s.form = request->FormFields();
    s.body = request->Content();
    seen.set_value(s);
    response->SetContent("stored");
  });
  const std::string photo(200 * 1024, '\x7f');
  auto easy = zolt::hosttest::NewEasy();
  curl_mime* mime = curl_mime_init(easy.get());
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "note");
  curl_mime_data(part, "hello", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "photo");
  // A client may send its full local path. The handler must see the last part alone, car.jpg, even
  // with backslashes as separators.
  curl_mime_filename(part, "C:\\pictures\\car.jpg");
  curl_mime_type(part, "image/jpeg");
  curl_mime_data(part, photo.data(), photo.size());
  const TReply reply = zolt::hosttest::Perform(
      easy.get(), Url("/upload"), [&](CURL* e) { curl_easy_setopt(e, CURLOPT_MIMEPOST, mime); });
  // The transfer reads from the mime structure, so it is freed only once Perform has returned.
  curl_mime_free(mime);
  EXPECT_EQ(reply.body, "stored");
  const TSeen s = seen.get_future().get();
  EXPECT_EQ(s.file.Field, "photo");
  EXPECT_EQ(s.file.FileName, "car.jpg");
  EXPECT_EQ(s.file.ContentType, "image/jpeg");
  EXPECT_EQ(s.file.Path.rfind(options_.UploadDir + "/", 0), 0u) << s.file.Path;
  EXPECT_EQ(s.mode, 0600u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 200 KiB of data.
  EXPECT_TRUE(s.content == photo) << "the stored part differs from the upload";
  EXPECT_EQ(s.form, (TFieldList{{"note", "hello"}}));
  // A multipart body is split into form fields and files, and the raw content stays empty.
  EXPECT_EQ(s.body, "");
  struct stat folder {};
  ASSERT_EQ(::stat(options_.UploadDir.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  // The client can have its answer before the server has let go of the request, so the removal is
  // waited for.
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(s.file.Path); }))
      << "the upload outlived its request";
}

TEST_F(HttpServerTest, ABodyIsReportedAsItArrivesAndOnceWholeBeforeTheHandlerRuns) {
  struct TSeen {
    uint64_t read;
    bool complete;
  };
  std::mutex mutex;
  std::vector<TSeen> seen;
  // Each flag starts with the opposite of the expected value, so a callback that never runs makes
  // the test fail.
  std::atomic<bool> readInHandler{false}, cutRead{true};
  // Takes the mutex itself, so it must not be called by code that already holds it.
  const auto count = [&](uint64_t read) {
    const std::lock_guard lock(mutex);
    return std::count_if(seen.begin(), seen.end(), [&](const TSeen& s) { return s.read == read; });
  };
  options_.OnRequestBody = [&](const THttpWebRequest& request, bool complete) {
    const std::lock_guard lock(mutex);
    seen.push_back({request.RequestContentReadClient(), complete});
  };
  options_.OnRequestEnd = [&](const THttpWebRequest& request) {
    // The end callback also runs for the request sent to /photo, so the path picks out the one
    // that was cut. The handler never sees that one.
    if (request.Path() == "/cut") cutRead = request.BodyRead();
  };
  Start([&](const TRequestRef& request, const TResponseRef& response) {
    readInHandler = request->BodyRead();
    response->SetContent("reçu");
  });
  TRawClient client(server_->Port());
  client.Send("POST /photo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\n");
  for (int piece = 1; piece <= 3; ++piece) {
    // The total after each piece must be reported before the next is sent: 1000, then 2000, then
    // 3000. Sending them all at once could merge them into a single read.
    client.Send(std::string(1000, 'p'));
    // Each piece is known before the next one leaves.
    ASSERT_TRUE(Eventually([&] { return count(1000 * piece) > 0; })) << piece;
  }
  std::string answer;
  ASSERT_TRUE(client.ReadUntil("reçu", answer)) << answer;
  EXPECT_TRUE(readInHandler);
  {
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    // The last report is the complete one, and the count below shows that no other report claimed
    // to be.
    EXPECT_TRUE(seen.back().complete);
    EXPECT_EQ(seen.back().read, 3000u);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const TSeen& s) { return s.complete; }),
              1);
  }
  {  // cut before its end: never whole
    TRawClient cut(server_->Port());
    cut.Send("POST /cut HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\nabc");
    // Waiting for the report of 3 bytes makes sure that the server has begun reading the body
    // before the connection is aborted.
    ASSERT_TRUE(Eventually([&] { return count(3) > 0; }));
    cut.Abort();
  }
  EXPECT_TRUE(Eventually([&] { return !cutRead; }));
}

TEST_F(HttpServerTest, AnUploadCutMidwayLeavesNoFile) {
  std::atomic<int> handled{0};
  Start([&](const TRequestRef&, const TResponseRef&) { ++handled; });
  {
    TRawClient client(server_->Port());
    // The part has 300000 bytes of a declared 1000000 and no closing boundary, so the upload
    // cannot be taken for finished.
    const std::string head =
        "--xyzzy\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" +
        std::string(300000, 'x');
    client.Send(
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
        "boundary=xyzzy\r\nContent-Length: 1000000\r\n\r\n" +
        head);
    // Waits until the server has created a file. Without this the abort could come too early, and
    // the empty folder below would prove nothing.
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::is_empty(options_.UploadDir); }));
    client.Abort();
  }
  EXPECT_TRUE(Eventually([&] { return std::filesystem::is_empty(options_.UploadDir); }));
  EXPECT_EQ(handled, 0);
}

TEST_F(HttpServerTest, WrittenBytesReachTheClientWhileTheHandlerStillRuns) {
  // Each handler writes "un;", waits until the client has it, then writes on.
  struct TCase {
    const char* name;
    bool sendFirst;
    const char* body;
  };
  const std::vector<TCase> cases = {
      {"written first: the content ends the answer", false, "un;deux €;fin"},
      {"sent first: its body starts the answer", true, "<html>un;deux €;"},
  };
  for (const TCase& c : cases) {
    // Opened by the client in FetchOpening as soon as "un;" arrives. A server that held the bytes
    // back until the handler returned would leave the handler waiting until the gate gives up.
    TGate received;
    std::atomic<bool> gateOpened{false};
    Start([&](const TRequestRef& request, const TResponseRef& response) {
      // Status and X-Step are set before the first bytes leave and reach the client. X-Late is set
      // after the head has gone out and is dropped.
      response->SetStatusCode(201);
      response->SetCustomHeader("X-Step", "progrès");
      if (c.sendFirst) {
        response->SetContent("<html>");
        response->SendResponse();
      }
      request->WriteString("un;");
      gateOpened = received.Wait();
      response->SetCustomHeader("X-Late", "dropped");
      request->WriteString("deux €;");
      // Without SendResponse the content becomes the end of the body: "un;deux €;" and then "fin".
      // After SendResponse the body began with "<html>", and this text is ignored.
      response->SetContent(c.sendFirst ? "ignored: the response is fixed" : "fin");
    });
    const TReply reply = FetchOpening(Url("/stream"), "un;", received);
    EXPECT_TRUE(gateOpened) << c.name << ": the first bytes did not arrive while it waited";
    EXPECT_EQ(reply.status, 201) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    EXPECT_EQ(reply.Header("X-Step"), "progrès") << c.name;
    EXPECT_EQ(reply.Header("X-Late"), "") << c.name;
    // The total length is unknown when the head is sent, so the body has to go out in chunks.
    EXPECT_EQ(reply.Header("Transfer-Encoding"), "chunked") << c.name;
  }

  // Nothing written after SendResponse: one body with its length.
  Start([](const TRequestRef&, const TResponseRef& response) {
    response->SetContent("voilà");
    response->SendResponse();
  });
  const TReply whole = Fetch(Url("/whole"));
  EXPECT_EQ(whole.body, "voilà");
  // The length counts bytes, not letters: "voilà" has five letters but is 6 bytes long in UTF-8.
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(std::string("voilà").size()));
  EXPECT_EQ(whole.Header("Transfer-Encoding"), "");
}

TEST_F(HttpServerTest, ContentStreamsAreSentFromTheirPosition) {
  const std::string bytes = [] {
    std::string text;
    // 307200 bytes of a repeating alphabet, so a body sent from the wrong position differs unless
    // the error is a multiple of 26.
    for (int i = 0; i < 300 * 1024; ++i) text += static_cast<char>('a' + i % 26);
    return text;
  }();
  const std::string file = folder_.Write("download.bin", bytes);
  struct TCase {
    const char* name;
    std::function<TContentStream()> open;
  };
  const std::vector<TCase> cases = {
      {"file", [&] { return std::make_shared<TFileContentStream>(file); }},
      {"memory", [&] { return std::make_shared<std::istringstream>(bytes); }},
  };
  // The handler reads this variable by reference. It is changed between fetches, when no request
  // is running.
  std::function<TContentStream()> open;
  Start([&](const TRequestRef&, const TResponseRef& response) {
    TContentStream stream = open();
    // The stream's position decides where the body starts: 307200 - 1000 leaves 306200 bytes, and
    // Content-Length must say the same.
    stream->seekg(1000);
    response->SetContentType("application/octet-stream");
    response->SetContentStream(stream);
  });
  for (const TCase& c : cases) {
    open = c.open;
    const TReply reply = Fetch(Url("/download"));
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_TRUE(reply.body == bytes.substr(1000))
        << c.name << ": " << reply.body.size() << " bytes";
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(bytes.size() - 1000)) << c.name;
  }
}

TEST_F(HttpServerTest, TheResponseCarriesItsHeadersCookiesAndDates) {
  Start([](const TRequestRef& request, const TResponseRef& response) {
    if (request->Path() == "/away") {
      response->SendRedirect("/ailleurs?ville=Besançon & Dole&x=%2B1");
      return;
    }
    response->SetStatusCode(404);
    response->SetContentType("text/html");
    response->SetContentEncoding("identity");
    response->SetCustomHeader("X-One", "1");
    // Sent as it stands, the line break would start a second header called Injected. The server
    // must leave the header out and report it through OnError.
    response->SetCustomHeader("X-Broken", "a\r\nInjected: yes");
    response->AddCookie({.Name = "Session", .Value = "first", .Path = "/app"});
    // Expires is a day number whose fraction is the time of day, so .5 means noon.
    response->AddCookie(
        {.Name = "Other", .Value = "1", .Domain = "example.test", .Expires = 45658.5});
    // The same cookie again: it replaces the first, so that the answer sets it once.
    response->AddCookie({.Name = "Session",
                         .Value = "abc",
                         .Path = "/app",
                         .HttpOnly = true,
                         .SameSite = "Strict"});
    // 2025-01-01 12:00 local time.
    response->SetLastModified(45658.5);
    response->SetContent("<p>missing</p>");
    response->SendResponse();
    // Once sent, the response is fixed. The second content and the second SendResponse change
    // nothing, and they add no error to the list checked below.
    response->SetContent("ignored: the response has gone out");
    response->SendResponse();
  });
  const TReply reply = Fetch(Url("/page"));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "<p>missing</p>");
  EXPECT_EQ(reply.Header("Content-Type"), "text/html");
  EXPECT_EQ(reply.Header("Content-Encoding"), "identity");
  EXPECT_EQ(reply.Header("X-One"), "1");
  EXPECT_EQ(reply.Header("Injected"), "");
  // Three calls to AddCookie leave two headers, because the second Session cookie replaced the
  // first.
  EXPECT_EQ(reply.HeaderCount("Set-Cookie"), 2);
  EXPECT_EQ(reply.Header("Set-Cookie"), "Session=abc; path=/app; SameSite=Strict; HttpOnly");
  // The date is given in local time and sent as GMT, so the hour depends on the machine's time
  // zone and is not compared.
  EXPECT_NE(reply.Header("Last-Modified").find("Jan 2025"), std::string::npos)
      << reply.Header("Last-Modified");
  EXPECT_NE(reply.Header("Last-Modified").find("GMT"), std::string::npos);
  const std::vector<std::string> errors = Errors();
  EXPECT_EQ(errors,
            (std::vector<std::string>{"THttpWebResponse.SendResponse - header refused: X-Broken"}));

  const TReply redirect = Fetch(Url("/away"));
  EXPECT_EQ(redirect.status, 302);
  // The space and the accented letter are percent-encoded. The ampersand keeps its meaning in the
  // query, and %2B, already encoded, is not encoded a second time.
  EXPECT_EQ(redirect.Header("Location"), "/ailleurs?ville=Besan%C3%A7on%20&%20Dole&x=%2B1");
}

TEST_F(HttpServerTest, ACookieValueComesBackAsItWasSet) {
  // Blanks, ';', '%' and accents are no cookie characters: a client would cut or refuse them.
  const std::string value = " Saint-Étienne; centre à 50% – 9 900 € ";
  Start([&](const TRequestRef& request, const TResponseRef& response) {
    response->AddCookie({.Name = "ville", .Value = value, .Path = "/"});
    // The first request brings no cookie and gets an empty answer. The second gets back the value
    // as the server decoded it.
    for (const auto& [name, sent] : request->Cookies())
      if (name == "ville") response->SetContent(sent);
  });
  const std::string setCookie = Fetch(Url("/")).Header("Set-Cookie");
  // Cutting at the first semicolon gives the whole pair only because the semicolon inside the
  // value is sent as %3B.
  const std::string pair = setCookie.substr(0, setCookie.find(';'));
  EXPECT_EQ(pair,
            "ville=%20Saint-%C3%89tienne%3B%20centre%20%C3%A0%2050%25%20%E2%80%93%209%20900%20"
            "%E2%82%AC%20");
  const TReply back =
      Fetch(Url("/"), [&](CURL* easy) { curl_easy_setopt(easy, CURLOPT_COOKIE, pair.c_str()); });
  EXPECT_EQ(back.body, value);
}

TEST_F(HttpServerTest, AFailingHandlerIsAnswered500) {
  Start([](const TRequestRef&, const TResponseRef& response) {
    // Content set before the failure must not reach the client.
    response->SetContent("half-made");
    throw std::runtime_error("database gone");
  });
  const TReply reply = Fetch(Url("/"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Internal Server Error");
  // The client gets a general text, and the cause goes to OnError alone. The list is read straight
  // after the reply, so the server must report the error before it answers.
  EXPECT_EQ(Errors(),
            (std::vector<std::string>{"THttpServer - the handler failed: database gone"}));
}

TEST_F(HttpServerTest, RequestsWaitForABusyWorkerUpToTheRequestTimeout) {
  // With a single worker, one blocked handler makes all later requests wait.
  options_.Workers = 1;
  options_.RequestTimeout = 2;
  TGate release;
  std::promise<void> started;
  std::atomic<bool> first{true};
  std::atomic<int> handled{0};
  Start([&](const TRequestRef& request, const TResponseRef& response) {
    ++handled;
    // True for the first call alone. The promise can be fulfilled just once, and later calls must
    // not stop at the gate.
    if (first.exchange(false)) {
      started.set_value();
      release.Wait();
    }
    response->SetContent("done " + request->Path());
  });
  auto busy = std::async(std::launch::async, [&] { return Fetch(Url("/busy")); });
  // The worker must be occupied before the other requests go out, or one of them could be run
  // first.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Far more than the worker could hold in any fixed queue: all of them wait.
  std::vector<std::future<TReply>> waiting;
  for (int i = 0; i < 40; ++i)
    waiting.push_back(
        std::async(std::launch::async, [&, i] { return Fetch(Url("/q" + std::to_string(i))); }));
  ASSERT_TRUE(Eventually([&] { return server_->Waiting() == 40; })) << server_->Waiting();
  // Held past the request timeout: the waiting requests are answered 503 unrun.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  release.Open();
  // The timeout concerns waiting requests: the one already running took longer than 2 seconds and
  // is still answered normally.
  EXPECT_EQ(busy.get().body, "done /busy");
  for (auto& reply : waiting) {
    const TReply answered = reply.get();
    EXPECT_EQ(answered.status, 503);
    EXPECT_EQ(answered.body, "Service Unavailable");
  }
  // The count is still the busy request's own, so the 40 expired requests never reached the
  // handler.
  EXPECT_EQ(handled, 1);
  // A request that waited less is served.
  EXPECT_EQ(Fetch(Url("/after")).body, "done /after");
}

TEST_F(HttpServerTest, SixtyFourClientsAtOnceAreAllAnswered) {
  options_.Workers = 16;
  options_.IOThreads = 4;
  std::atomic<int> running{0}, most{0};
  Start([&](const TRequestRef& request, const TResponseRef& response) {
    const int now = ++running;
    // Raises most to now unless another thread has already stored as much. A failed exchange loads
    // the current value into seen, and the loop compares again: with now at 5 and most at 3 it
    // stores 5, but if another thread stores 7 first it stops.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Keeps each handler busy long enough for others to start beside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    response->SetContent("answer " + request->Path());
    --running;
  });
  CURLM* multi = curl_multi_init();
  std::vector<zolt::hosttest::TEasy> handles;
  // Sized before the loop, so that the replies handed to Prepare stay in place. Growing the vector
  // meanwhile could move them.
  std::vector<TReply> replies(64);
  for (int i = 0; i < 64; ++i) {
    handles.push_back(zolt::hosttest::NewEasy());
    zolt::hosttest::Prepare(handles.back().get(), Url("/" + std::to_string(i)), replies[i]);
    curl_easy_setopt(handles.back().get(), CURLOPT_FRESH_CONNECT, 1L);
    curl_multi_add_handle(multi, handles.back().get());
  }
  int active = 1;
  // The bound on the rounds makes a transfer that never ends fail the checks below instead of
  // hanging the test. Each round waits at most 100 ms for activity.
  for (int rounds = 0; active > 0 && rounds < 60000; ++rounds) {
    curl_multi_perform(multi, &active);
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  for (int i = 0; i < 64; ++i) {
    long status = 0;
    curl_easy_getinfo(handles[i].get(), CURLINFO_RESPONSE_CODE, &status);
    // A transfer that got no answer leaves the status at 0 and fails here under its own number.
    EXPECT_EQ(status, 200) << i;
    EXPECT_EQ(replies[i].body, "answer /" + std::to_string(i));
    // Each handle is taken out before the multi handle is cleaned up and before the vector
    // destroys it.
    curl_multi_remove_handle(multi, handles[i].get());
  }
  curl_multi_cleanup(multi);
  EXPECT_GT(most, 1) << "the requests were never handled side by side";
}

TEST_F(HttpServerTest, ClientsThatLeaveMidwayLeaveTheServerAnswering) {
  TGate handlerMayGoOn;
  std::promise<void> handlerStarted, streamStarted;
  std::atomic<int> finished{0};
  Start([&](const TRequestRef& request, const TResponseRef& response) {
    if (request->Path() == "/wait") {
      handlerStarted.set_value();
      handlerMayGoOn.Wait();
      response->SetContent(std::string(100000, 'w'));
    } else if (request->Path() == "/stream") {
      request->WriteString("begin;");
      streamStarted.set_value();
      // 200 pieces of 10000 bytes, with at least 1 ms between them, keep the handler writing well
      // after the client has gone. It must get through them all, or finished is not counted.
      for (int i = 0; i < 200; ++i) {
        request->WriteString(std::string(10000, 's'));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      response->SetContent("fine");
    }
    ++finished;
  });
  {  // in the middle of the body
    TRawClient client(server_->Port());
    client.Send("POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123456789");
    client.Abort();
  }
  {  // while the handler runs
    TRawClient client(server_->Port());
    client.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    // The handler has to be running before the client leaves, or this would be the same as a
    // request dropped early.
    ASSERT_EQ(handlerStarted.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    client.Abort();
    // Opened after the abort, so the 100000 bytes are produced for a client that is no longer
    // there.
    handlerMayGoOn.Open();
  }
  {  // while a chunked answer streams
    TRawClient client(server_->Port());
    client.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string received;
    ASSERT_TRUE(client.ReadUntil("begin;", received));
    client.Abort();
  }
  // Two handlers finish, /wait and /stream. The request to /body never came in whole, so its
  // handler does not run.
  EXPECT_TRUE(Eventually([&] { return finished == 2; }));
  EXPECT_EQ(Fetch(Url("/after")).body, "fine");
}

TEST_F(HttpServerTest, StopFinishesTheRequestsAlreadyTaken) {
  options_.Workers = 1;
  TGate release;
  std::promise<void> started;
  Start([&](const TRequestRef&, const TResponseRef& response) {
    started.set_value();
    release.Wait();
    response->SetContent("finished");
  });
  auto reply = std::async(std::launch::async, [&] { return Fetch(Url("/")); });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Stop gets its own thread because it has to let the running handler finish, and that handler
  // waits for the gate opened on the next line. Called here directly, it would hold up the
  // opening.
  std::thread stopper([&] { server_->Stop(); });
  release.Open();
  stopper.join();
  EXPECT_EQ(reply.get().body, "finished");
  // After Stop the server reports port 0, as it no longer listens.
  EXPECT_EQ(server_->Port(), 0u);
}

TEST(HttpServerStart, WithoutAnUploadFolderAPrivateOneLivesAsLongAsTheServer) {
  THttpServerOptions options;
  options.Port = 0;
  options.IOThreads = 1;
  THttpServer server(options, Answer(""));
  server.Start();
  // Copied before Stop, because the path is needed afterwards to check that the folder is gone.
  const std::string folder = server.UploadDir();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  server.Stop();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The server's threads in this process, by the name they give themselves.
int ServerThreadCount() {
  int count = 0;
  // Linux lists one folder here for each thread of the process, and its comm file holds the
  // thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between the listing and the read. Reading its name then fails, and it is
    // not counted.
    if (std::getline(comm, name) && name == "http-server") ++count;
  }
  return count;
}

TEST(HttpServerStart, RunsItsWorkersAndByDefaultOneThreadMore) {
  // With 0 I/O threads the server adds one of its own to the workers, 3 + 1 = 4. A given number is
  // simply added, 2 + 3 = 5.
  const struct { unsigned workers, ioThreads, expected; } cases[] = {{3, 0, 4}, {2, 3, 5}};
  for (const auto& each : cases) {
    // Counted first and subtracted later, so that other server threads in the process do not
    // distort the result.
    const int before = ServerThreadCount();
    THttpServerOptions options;
    options.Port = 0;
    options.Workers = each.workers;
    options.IOThreads = each.ioThreads;
    THttpServer server(options, Answer("en place"));
    server.Start();
    // Each thread names itself once it runs.
    for (int i = 0; i < 200 && ServerThreadCount() - before < static_cast<int>(each.expected); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above stops as soon as the expected number is there. This pause lets a surplus
    // thread show itself before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ServerThreadCount() - before, static_cast<int>(each.expected)) << each.workers;
    EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(server.Port()) + "/").body, "en place");
    server.Stop();
  }
}

TEST(HttpServerStart, AnAddressInUseOrNotNumericIsRefused) {
  THttpServerOptions options;
  options.Port = 0;
  THttpServer first(options, Answer(""));
  first.Start();
  // The port the system gave the first server is now asked for by the second, which guarantees the
  // conflict while the first is running.
  options.Port = first.Port();
  THttpServer second(options, Answer(""));
  try {
    second.Start();
    ADD_FAILURE() << "a second server listened on the same port";
  } catch (const EHttpServerError& e) {
    // Only the beginning is compared, since the reason that follows the address is left open.
    EXPECT_EQ(std::string(e.what()).rfind("THttpServer.Start - Cannot listen on 127.0.0.1:" +
                                              std::to_string(first.Port()) + ": ",
                                          0),
              0u)
        << e.what();
  }
  options.Address = "localhost";
  THttpServer named(options, Answer(""));
  EXPECT_THROW(named.Start(), EHttpServerError);
}

TEST(HttpServerWorkers, AreTwicePerCollectionByDefaultAndNeverFewerThanTheCollections) {
  // Twice nothing would leave no workers at all, so the result never drops below 1.
  EXPECT_EQ(DefaultWorkers(0), 1u);
  EXPECT_EQ(DefaultWorkers(3), 6u);
  // As many workers as collections is the smallest number accepted. One fewer throws, and the
  // message names both numbers.
  EXPECT_NO_THROW(CheckWorkers(4, 4));
  try {
    CheckWorkers(3, 4);
    ADD_FAILURE() << "three workers accepted for four collections";
  } catch (const EHttpServerError& e) {
    EXPECT_STREQ(e.what(), "Workers (3) must be at least the number of collections (4)");
  }
}

}  // namespace
}  // namespace platform::host
