// What clients can hold of the server program, through its Server settings on loopback: many
// connections at once wait for their turn and are all served; one address cannot take every
// connection; a request head trickled in is cut off; a value holding a NUL is refused; the error
// logs of failures that anyone can cause stay within their daily bytes, one file each.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TRawClient;
using hosttest::TReply;

// The example with these elements added to its Server section.
std::unique_ptr<ExampleServer> ServerWith(const std::string& settings) {
  return std::make_unique<ExampleServer>([&](ExampleServer& s) {
    ReplaceInFile(s.Config(), "<Port>0</Port>", "<Port>0</Port>" + settings);
  });
}

// Lets this process hold the sockets a test opens; false when the system allows fewer.
bool AllowOpenFiles(rlim_t count) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur >= count) return true;
  limit.rlim_cur = std::min(count, limit.rlim_max);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= count;
}

// A page of the example and what proves it whole.
struct TPage {
  std::string path, mark;
};

TPage PageNumber(int n) {
  if (n % 5 == 0) return {"", "vehicles in stock."};
  if (n % 5 == 1) return {"List?Vehicles_StartingRow=" + std::to_string(n % 180), "</table>"};
  const std::string id = std::to_string(1 + n % 200);
  return {"Vehicle?id=" + id, "<td>" + id + "</td>"};
}

// `connections` clients at once, each asking `rounds` pages one after the other on its own
// kept-alive connection; the faults seen, at most 20 of them.
std::vector<std::string> ManyClientsAtOnce(const std::string& base, int connections, int rounds) {
  struct TClient {
    hosttest::TEasy easy = hosttest::NewEasy();
    TReply reply;
    TPage page;
    int done = 0;
  };
  std::vector<std::string> faults;
  const auto fault = [&](std::string text) {
    if (faults.size() < 20) faults.push_back(std::move(text));
  };
  CURLM* multi = curl_multi_init();
  std::vector<TClient> clients(static_cast<size_t>(connections));
  int asked = 0;
  const auto ask = [&](TClient& client) {
    client.page = PageNumber(asked++);
    client.reply = {};
    hosttest::Prepare(client.easy.get(), base + client.page.path, client.reply);
    // A client waits as long as the test does: how soon its turn comes is the machine's speed.
    curl_easy_setopt(client.easy.get(), CURLOPT_TIMEOUT, 240L);
    curl_easy_setopt(client.easy.get(), CURLOPT_PRIVATE, &client);
    curl_multi_add_handle(multi, client.easy.get());
  };
  for (TClient& client : clients) ask(client);
  int running = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (running > 0 && std::chrono::steady_clock::now() < deadline) {
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      TClient* client = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &client);
      long status = 0;
      curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      if (message->data.result != CURLE_OK)
        fault(client->page.path + ": " + curl_easy_strerror(message->data.result));
      else if (status != 200 || client->reply.body.find(client->page.mark) == std::string::npos)
        fault(client->page.path + " answered " + std::to_string(status) + ": " +
              client->reply.body.substr(0, 200));
      curl_multi_remove_handle(multi, message->easy_handle);
      if (++client->done < rounds) {
        ask(*client);
        running = 1;
      }
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  if (running > 0) fault("the clients were not all answered within four minutes");
  for (TClient& client : clients) curl_multi_remove_handle(multi, client.easy.get());
  curl_multi_cleanup(multi);
  return faults;
}

TEST(XMLServerConnections, ManyClientsAtOnceWaitForTheirTurnAndAreAllServed) {
  if (!AllowOpenFiles(4096)) GTEST_SKIP() << "fewer than 4096 open files allowed";
  // The address gets the whole limit: the server may still count the first round's connections,
  // closed by the client, when the second round's 1,024 come. How soon a request's turn comes
  // is the machine's speed: the pages' one pool and a worker for each of its collections, so
  // that no worker waits for a collection (a request's MaxWaitingTime), and requests wait for a
  // worker longer than the test does.
  const auto server = std::make_unique<ExampleServer>([](ExampleServer& s) {
    ReplaceInFile(s.Config(), "<Port>0</Port>",
                  "<Port>0</Port><ConnectionLimit>2048</ConnectionLimit>"
                  "<ConnectionsPerAddress>2048</ConnectionsPerAddress><Workers>4</Workers>"
                  "<RequestTimeout>600</RequestTimeout>");
    ReplaceInFile(s.Config(), "<DataSources>",
                  "<Pools><Pool><Name>User</Name><Collections>4</Collections></Pool></Pools>"
                  "<DataSources>");
  });
  for (const auto& [connections, rounds] : {std::pair{256, 4}, std::pair{1024, 2}}) {
    for (const std::string& fault : ManyClientsAtOnce(server->Url(), connections, rounds))
      ADD_FAILURE() << connections << " connections: " << fault;
  }
  EXPECT_TRUE(server->Running());
  EXPECT_EQ(server->Stop(), 0);
}

TEST(XMLServerConnections, OneClientHoldingItsShareLeavesTheOthersServed) {
  if (!AllowOpenFiles(4096)) GTEST_SKIP() << "fewer than 4096 open files allowed";
  // The default share and limit; these connections never send a byte.
  const auto server = ServerWith("");
  const unsigned port = server->Port();
  std::vector<std::unique_ptr<TRawClient>> idle;
  for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<TRawClient>(port, 5));
  // Past its share, the same address is closed unanswered...
  std::string received;
  try {
    idle.back()->Send("GET / HTTP/1.1\r\nHost: loopback\r\n\r\n");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(idle.back()->ReadUntilClosed(received));
  EXPECT_EQ(received, "");
  // ... while another client is served at once.
  const TReply other = Fetch(server->Url(), [](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_INTERFACE, "host!127.0.0.2");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 5L);
  });
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.body.find("vehicles in stock."), std::string::npos) << other.body;
}

// Request bodies that come a byte a second, each on a connection of its own from one of the
// loopback addresses 127.0.0.2 to 127.0.0.6, until Stop; each keeps what the server answered.
class TBodyTrickles {
 public:
  TBodyTrickles(unsigned port, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string from = "127.0.0." + std::to_string(2 + i % 5);
      auto& trickle = trickles_.emplace_back(std::make_unique<TTrickle>(port, from.c_str()));
      try {
        trickle->client.Send(
            "POST /AddNote HTTP/1.1\r\nHost: loopback\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 100000\r\n\r\nid=17&");
      } catch (const std::exception&) {
        trickle->ended = true;  // closed at once: past the limits
      }
    }
    thread_ = std::thread([this] {
      while (!stopping_) {
        for (auto& trickle : trickles_) {
          if (trickle->ended) continue;
          try {
            trickle->client.Send("a");
          } catch (const std::exception&) {
          }
          trickle->ended = !trickle->client.ReadAvailable(trickle->received);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
  }
  ~TBodyTrickles() { Stop(); }
  void Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // How many the server ended; once stopped, how many of those it answered 408 first.
  int Ended() const {
    return static_cast<int>(
        std::count_if(trickles_.begin(), trickles_.end(),
                      [](const auto& trickle) { return trickle->ended.load(); }));
  }
  int Answered408() const {
    return static_cast<int>(std::count_if(trickles_.begin(), trickles_.end(), [](const auto& t) {
      return t->received.rfind("HTTP/1.1 408 Request Timeout\r\n", 0) == 0;
    }));
  }

 private:
  struct TTrickle {
    TTrickle(unsigned port, const char* from) : client(port, 5, from) {}
    TRawClient client;
    std::string received;  // read by the test once stopped
    std::atomic<bool> ended{false};
  };
  std::vector<std::unique_ptr<TTrickle>> trickles_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(XMLServerConnections, BodiesTrickledFromManyAddressesAreCutAndAnotherAddressIsServed) {
  if (!AllowOpenFiles(4096)) GTEST_SKIP() << "fewer than 4096 open files allowed";
  // The default limits but a short grace, so that the test need not wait 20 s.
  const auto server = ServerWith("<BodyTimeout>2</BodyTimeout>");
  TBodyTrickles trickles(server->Port(), 1100);
  // Served at all while the trickles go on: the bound only keeps a broken server from
  // holding the test.
  TReply other;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (other.status != 200 && std::chrono::steady_clock::now() < giveUp) {
    try {
      other = Fetch(server->Url(), [](CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_INTERFACE, "host!127.0.0.7");
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 5L);
      });
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.body.find("vehicles in stock."), std::string::npos) << other.body;
  // The trickles were cut, not merely outnumbered, and answered why.
  const auto allEnded = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (trickles.Ended() < 1100 && std::chrono::steady_clock::now() < allEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  trickles.Stop();
  EXPECT_EQ(trickles.Ended(), 1100);
  EXPECT_GT(trickles.Answered408(), 0);
  EXPECT_EQ(server->Query("SELECT COUNT(*) FROM notes WHERE vehicle_id = 17"), "0\n");
  EXPECT_TRUE(server->Running());
}

TEST(XMLServerConnections, ARequestHeadTrickledInIsCutOffAtTheHeaderTimeout) {
  const auto server = ServerWith("<HeaderTimeout>1</HeaderTimeout>");
  TRawClient slow(server->Port());
  EXPECT_LT(slow.TrickleHead("GET /Vehicle?id=3 HTTP/1.1\r\nHost: loopback\r\n", 5),
            std::chrono::seconds(4));
  EXPECT_EQ(Fetch(server->Url() + "Vehicle?id=3").status, 200);
}

TEST(XMLServerConnections, AValueHoldingANulIsRefusedAndStoresNothing) {
  ExampleServer server(AddTheStaff);
  const TStaffSession staff = LoggedInStaff(server);
  const TReply note = staff.Post(
      server.Url() + "AddNote", "id=17&author=Zo%C3%A9&body=Vendue%20500%20%E2%82%AC%00cach%C3%A9");
  EXPECT_EQ(note.status, 400);
  EXPECT_EQ(note.body, "Bad Request: a form value holds a NUL character");
  EXPECT_EQ(server.Query("SELECT COUNT(*) FROM notes WHERE vehicle_id = 17"), "0\n");
  const TReply path = Fetch(server.Url() + "%00");
  EXPECT_EQ(path.status, 400);
  EXPECT_EQ(path.body, "Bad Request: the path holds a NUL character");
  // The same note without the NUL is stored whole.
  staff.Post(server.Url() + "AddNote",
             "id=17&author=Zo%C3%A9&body=Vendue%20500%20%E2%82%AC%20cach%C3%A9");
  EXPECT_EQ(server.Query("SELECT body FROM notes WHERE vehicle_id = 17"),
            "Vendue 500 \xE2\x82\xAC cach\xC3\xA9\n");
}

// The error log files the server wrote, and its note of what it did not write, if any.
struct TErrorLogs {
  std::vector<std::filesystem::path> files;
  uintmax_t bytes = 0;
  std::string notWritten;
};

TErrorLogs ErrorLogsOf(const ExampleServer& server) {
  TErrorLogs logs;
  std::error_code none;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(server.Root() / "Logs", none)) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().filename() == "NotWritten.txt")
      logs.notWritten = ReadFile(entry.path());
    else {
      logs.files.push_back(entry.path());
      logs.bytes += entry.file_size();
    }
  }
  return logs;
}

// Anonymous requests for a supervisor's page, which fail with a full error answer and log, from
// 16 clients at once.
void RefusedAtOnce(const ExampleServer& server, int count) {
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c)
    clients.emplace_back([&] {
      auto easy = hosttest::NewEasy();
      while (next++ < count)
        hosttest::Perform(easy.get(), server.Url() +
                                          "ZOLT_ListThreads?Remarque=Voiture%20d%C3%A9j%C3%A0%20"
                                          "vendue%20%C3%A0%20500%20%E2%82%AC");
    });
  for (std::thread& client : clients) client.join();
}

TEST(XMLServerConnections, FailuresAtTheSameTimeEachWriteAnErrorLogOfTheirOwn) {
  const auto server = ServerWith("");
  RefusedAtOnce(*server, 400);
  const TErrorLogs logs = ErrorLogsOf(*server);
  EXPECT_EQ(logs.files.size(), 400u);
  EXPECT_EQ(logs.notWritten, "");
}

// A huge field of a failed request goes into its error log cut to its first bytes, so that a
// few such requests do not spend the day's log bytes.
TEST(XMLServerConnections, AnErrorLogKeepsTheStartOfAHugeValue) {
  const auto server = ServerWith("");
  std::string remark;
  while (remark.size() < 400000) remark += "Voiture d%C3%A9j%C3%A0 vendue %C3%A0 500 %E2%82%AC ";
  const TReply refused = hosttest::Post(server->Url() + "ZOLT_ListThreads", "Remarque=" + remark);
  EXPECT_NE(refused.body.find("ZOLT_ADM_AUTHENTIFICATION_REQUIRED"), std::string::npos);
  const TErrorLogs logs = ErrorLogsOf(*server);
  ASSERT_EQ(logs.files.size(), 1u);
  EXPECT_LT(logs.bytes, 64u * 1024) << logs.bytes;
  const std::string log = ReadFile(logs.files[0]);
  EXPECT_NE(log.find("Voiture d"), std::string::npos);
  EXPECT_NE(log.find(" bytes more)"), std::string::npos);
}

TEST(XMLServerConnections, ErrorLogsStopAtTheirBytesPerDayAndCountWhatWasNotWritten) {
  constexpr uintmax_t kLimit = 40000;
  const auto server =
      ServerWith("<ErrorLogBytesPerDay>" + std::to_string(kLimit) + "</ErrorLogBytesPerDay>");
  const auto notWritten = [](const TErrorLogs& logs) {
    std::smatch count;
    EXPECT_TRUE(std::regex_match(logs.notWritten, count,
                                 std::regex("(\\d+) error logs \\((\\d+) bytes\\) were not "
                                            "written: the day's limit of 40000 bytes was "
                                            "reached\\.\r\n")))
        << logs.notWritten;
    return count.empty() ? std::pair<size_t, uintmax_t>{0, 0}
                         : std::pair<size_t, uintmax_t>{std::stoul(count[1]), std::stoul(count[2])};
  };
  RefusedAtOnce(*server, 100);
  const TErrorLogs logs = ErrorLogsOf(*server);
  EXPECT_LE(logs.bytes, kLimit);
  EXPECT_GT(logs.files.size(), 0u);
  const auto [records, bytes] = notWritten(logs);
  EXPECT_EQ(logs.files.size() + records, 100u);
  EXPECT_GT(logs.bytes + bytes, kLimit);

  // A restart gives the day no new room, and its count goes on.
  server->Restart();
  RefusedAtOnce(*server, 10);
  const TErrorLogs later = ErrorLogsOf(*server);
  EXPECT_EQ(later.files.size(), logs.files.size());
  EXPECT_EQ(notWritten(later).first, records + 10);
  // Still answering, with the error page.
  EXPECT_NE(
      Fetch(server->Url() + "ZOLT_ListThreads").body.find("ZOLT_ADM_AUTHENTIFICATION_REQUIRED"),
      std::string::npos);
}

TEST(XMLServerConnections, AFloodOfRefusalsLeavesRoomForTheLogOfAServerFault) {
  constexpr uintmax_t kLimit = 40000;
  const auto server = std::make_unique<ExampleServer>([&](ExampleServer& s) {
    ReplaceInFile(
        s.Config(), "<Port>0</Port>",
        "<Port>0</Port><ErrorLogBytesPerDay>" + std::to_string(kLimit) + "</ErrorLogBytesPerDay>");
    // A fault of the server's own: its database lacks the table the page reads.
    ReplaceInFile(s.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                  "<XMLService><Name>Garage</Name><DataSource>Dealer</DataSource>"
                  "<XMLGram>Garage.xmlgram</XMLGram></XMLService></XMLServices>");
    WriteFile(s.Root() / "dealer/Garage.xmlgram",
              "<Gram name=\"Garage\"><DBExtract Name=\"Garage\" DataSource=\"Dealer\">"
              "<Statement>SELECT * FROM ateliers_fermes</Statement></DBExtract></Gram>");
  });
  RefusedAtOnce(*server, 100);
  const TErrorLogs refused = ErrorLogsOf(*server);
  ASSERT_NE(refused.notWritten, "") << "the refusals did not reach their limit";
  EXPECT_LE(refused.bytes, kLimit / 2);

  const TReply fault =
      Fetch(server->Url() + "Garage?Remarque=d%C3%A9j%C3%A0%20vendue%20500%20%E2%82%AC");
  EXPECT_EQ(fault.status, 500) << fault.body;
  const TErrorLogs logs = ErrorLogsOf(*server);
  ASSERT_EQ(logs.files.size(), refused.files.size() + 1);
  const auto isNew = [&](const std::filesystem::path& file) {
    return std::find(refused.files.begin(), refused.files.end(), file) == refused.files.end();
  };
  const auto written = std::find_if(logs.files.begin(), logs.files.end(), isNew);
  ASSERT_NE(written, logs.files.end());
  EXPECT_NE(ReadFile(*written).find("ateliers_fermes"), std::string::npos) << ReadFile(*written);
  EXPECT_EQ(logs.notWritten, refused.notWritten);
}

}  // namespace
}  // namespace zolt::xmlservertest
