// The upload-progress page through the server program, beside a slow upload sent in pieces: the
// page shows the kilobytes received as they arrive and ends with the upload's body, and neither
// waits for the other's collection, with one collection and with more pages than collections;
// the pages watching a trickled upload leave the other clients served; pages killed while the
// upload steps them end, and the upload goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ConsoleServer.h"
#include "tests/xmlserver/ProgressApplication.h"

namespace zolt::xmlservertest {
namespace {

using namespace std::chrono_literals;
using hosttest::TRawClient;

constexpr size_t npos = std::string::npos;

// The utilities module's page with a Progress that counts kilobytes, one User collection or
// more, and pages that look for their upload for up to five seconds.
void UploadPages(ExampleServer& s, int collections) {
  WriteFile(s.Root() / "modules/XMLUtilsWM/XML/ZOLT_UploadProgress.xmlgram",
            "<XMLGram><Progress Name=\"ProgressUpload\" MaxField=\"ContentLengthKB\""
            " UpdateMode=\"VALUE\" EndLabel=\"Photo reçue\""
            " ProgressLabel=\"{$BytesSentKB} Ko reçus sur {$ContentLengthKB} Ko — 1 €\"/>"
            "</XMLGram>");
  ProgressTemplates(s);
  ReplaceInFile(s.Config(), "<Port>0</Port>",
                "<Port>0</Port><ModulesFolder>modules</ModulesFolder>");
  ReplaceInFile(s.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_UploadWait</Name><Value>5000</Value></Param>");
  ReplaceInFile(s.Config(), "<DataSources>",
                "<Pools><Pool><Name>User</Name><Collections>" + std::to_string(collections) +
                    "</Collections></Pool><Pool><Name>Async</Name><Collections>1</Collections>"
                    "</Pool><Pool><Name>ZOLTAdm</Name><Collections>1</Collections></Pool>"
                    "</Pools><DataSources>");
  // Named pools take a data source without Pools into User only; the dealer's module is in both.
  ReplaceInFile(s.Config(), "<Middleware>ADO</Middleware>",
                "<Middleware>ADO</Middleware><Pools><Pool><Name>User</Name></Pool>"
                "<Pool><Name>Async</Name></Pool></Pools>");
}

// A multipart upload of a photo to the vehicle page, known to the progress pages as id.
struct TUpload {
  std::string head, body;

  explicit TUpload(const std::string& id) {
    body = "--zolt\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"clio-été.jpg\""
           "\r\nContent-Type: application/octet-stream\r\n\r\n" +
           std::string(200 * 1024, 'p') + "\r\n--zolt--\r\n";
    head = "POST /Vehicle?id=5&ZOLT_RequestID=" + id +
           " HTTP/1.1\r\nHost: loopback\r\nConnection: close\r\n"
           "Content-Type: multipart/form-data; boundary=zolt\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n";
  }
  size_t KB() const { return (body.size() + 1023) / 1024; }
};

// The last step line and the footer, which end a page that watched the whole upload.
void ExpectFinishedPage(const std::string& page, size_t kb) {
  const std::string last = "SPC(" + std::to_string(kb) + "," + std::to_string(kb) + ")";
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_LT(page.find(last), page.find("STE('")) << page;
  EXPECT_LT(page.find("STE('"), page.find("id=\"footer\"")) << page;
  EXPECT_NE(page.find("\r\n0\r\n\r\n"), npos) << "the chunked answer did not end\n" << page;
}

// The rest of the upload's body, from sent on: the vehicle page answers it.
void FinishUpload(TRawClient& uploader, const TUpload& upload, size_t sent) {
  uploader.Send(upload.body.substr(sent));
  std::string answer;
  EXPECT_TRUE(uploader.ReadUntilClosed(answer));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

TEST(XMLServerUploadProgress, WithOneCollectionThePageShowsEachPieceAndTheUploadCompletes) {
  ExampleServer server([](ExampleServer& s) { UploadPages(s, 1); });
  const TUpload upload("u1");
  TRawClient page(server.Port(), 60);
  page.Send("GET /ZOLT_UploadProgress?ZOLT_RequestID=u1 HTTP/1.1\r\nHost: loopback\r\n"
            "Connection: close\r\n\r\n");
  TRawClient uploader(server.Port(), 60);
  uploader.Send(upload.head);

  // A kilobyte at a time until the page shows a step: it has found the upload.
  std::string seen;
  size_t sent = 0;
  while (!page.ReadUntil("SPC(", seen, 200ms) && sent < 64 * 1024) {
    uploader.Send(upload.body.substr(sent, 1024));
    sent += 1024;
  }
  ASSERT_NE(seen.find("SPC("), npos) << "the page never showed the upload\n" << seen;
  EXPECT_NE(seen.find("Transfer-Encoding: chunked"), npos) << seen;

  // Each further piece's kilobytes reach the page before the next piece leaves.
  const std::string ofTotal = "," + std::to_string(upload.KB()) + ")";
  for (const size_t piece = 16 * 1024; sent + piece < upload.body.size(); sent += piece) {
    uploader.Send(upload.body.substr(sent, piece));
    const std::string line = "SPC(" + std::to_string((sent + piece) / 1024) + ofTotal;
    ASSERT_TRUE(page.ReadUntil(line, seen, 30s)) << line << "\n" << seen;
  }
  FinishUpload(uploader, upload, sent);
  EXPECT_TRUE(page.ReadUntilClosed(seen));
  ExpectFinishedPage(seen, upload.KB());
}

// A progress page read on a thread of its own until the server closes it.
class TPageReader {
 public:
  TPageReader(unsigned port, const std::string& id, std::atomic<int>& stepping)
      : thread_([this, port, id, &stepping] {
          TRawClient client(port, 60);
          client.Send("GET /ZOLT_UploadProgress?ZOLT_RequestID=" + id +
                      " HTTP/1.1\r\nHost: loopback\r\nConnection: close\r\n\r\n");
          stepped_ = client.ReadUntil("SPC(", received_);
          if (stepped_) ++stepping;
          settled_ = true;
          ended_ = client.ReadUntilClosed(received_);
        }) {}
  // Once Join has returned: what the page received, whether it showed a step, whether it ended.
  void Join() { thread_.join(); }
  const std::string& Received() const { return received_; }
  bool Stepped() const { return stepped_; }
  bool Ended() const { return ended_; }
  // While the thread runs: whether the page has shown a step or been answered without one.
  bool Settled() const { return settled_; }

 private:
  std::string received_;
  bool stepped_ = false, ended_ = false;
  std::atomic<bool> settled_{false};
  std::thread thread_;
};

// count pages watching the upload id, each on a thread of its own.
std::vector<std::unique_ptr<TPageReader>> WatchingPages(unsigned port, const std::string& id,
                                                        int count, std::atomic<int>& stepping) {
  std::vector<std::unique_ptr<TPageReader>> pages;
  for (int i = 0; i < count; ++i)
    pages.push_back(std::make_unique<TPageReader>(port, id, stepping));
  return pages;
}

// The upload's body from sent on, a kilobyte every 50 ms, until `watching` pages have shown a
// step or only the last kilobyte is left; where it stopped.
size_t SendUntilStepping(TRawClient& uploader, const TUpload& upload, size_t sent,
                         const std::atomic<int>& stepping, int watching) {
  for (; stepping < watching && sent + 1024 < upload.body.size(); sent += 1024) {
    uploader.Send(upload.body.substr(sent, 1024));
    std::this_thread::sleep_for(50ms);
  }
  return sent;
}

TEST(XMLServerUploadProgress, MorePagesThanCollectionsAllEndAndTheUploadCompletes) {
  ExampleServer server([](ExampleServer& s) { UploadPages(s, 2); });
  const TUpload upload("u2");
  TRawClient uploader(server.Port(), 60);
  uploader.Send(upload.head);
  std::atomic<int> stepping{0};
  const auto pages = WatchingPages(server.Port(), "u2", 3, stepping);

  // Slowly, until a page shows the upload: one page watches for the two collections, so that
  // the other serves; the other pages are answered 503, or wait for it and give up.
  const size_t sent = SendUntilStepping(uploader, upload, 0, stepping, 1);
  EXPECT_GE(stepping, 1);
  FinishUpload(uploader, upload, sent);
  for (const auto& page : pages) {
    page->Join();
    EXPECT_TRUE(page->Ended()) << page->Received();
    // A page that did not watch the upload gave up looking for it, or found no collection.
    const std::string& text = page->Received();
    EXPECT_TRUE(text.rfind("HTTP/1.1 200", 0) == 0 || text.rfind("HTTP/1.1 503", 0) == 0)
        << text;
    if (page->Stepped()) ExpectFinishedPage(text, upload.KB());
  }
  EXPECT_TRUE(server.Running());
}

TEST(XMLServerUploadProgress, PagesWatchingATrickledUploadLeaveTheHomePageServed) {
  // The upload is never cut for its slowness here: only the pages' share of the collections
  // keeps the pool serving.
  ExampleServer server([](ExampleServer& s) {
    UploadPages(s, 4);
    ReplaceInFile(s.Config(), "<Port>0</Port>", "<Port>0</Port><BodyTimeout>0</BodyTimeout>");
  });
  const TUpload upload("u3");
  TRawClient uploader(server.Port(), 120);
  uploader.Send(upload.head + upload.body.substr(0, 1024));
  std::atomic<int> stepping{0};
  const auto pages = WatchingPages(server.Port(), "u3", 6, stepping);
  std::atomic<bool> trickling{true};
  size_t sent = 1024;
  std::thread trickle([&] {
    for (; trickling && sent + 1 < upload.body.size(); ++sent) {
      uploader.Send(upload.body.substr(sent, 1));
      std::this_thread::sleep_for(200ms);
    }
  });

  // Once every page watches the upload or was turned away, the home page is served at all
  // while the upload trickles: the bounds only keep a broken server from holding the test.
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  const auto settled = [&] {
    return std::all_of(pages.begin(), pages.end(),
                       [](const auto& page) { return page->Settled(); });
  };
  while (!settled() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(settled());
  hosttest::TReply home;
  while (home.status != 200 && std::chrono::steady_clock::now() < giveUp) {
    try {
      home = hosttest::Fetch(server.Url(), [](CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_INTERFACE, "host!127.0.0.7");
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
      });
    } catch (const std::exception&) {
    }
  }
  EXPECT_EQ(home.status, 200) << home.body;
  EXPECT_NE(home.body.find("vehicles in stock."), npos) << home.body;
  EXPECT_GE(stepping, 1);

  trickling = false;
  trickle.join();
  FinishUpload(uploader, upload, sent);
  int watched = 0;
  for (const auto& page : pages) {
    page->Join();
    EXPECT_TRUE(page->Ended()) << page->Received();
    if (!page->Stepped()) continue;
    ++watched;
    ExpectFinishedPage(page->Received(), upload.KB());
  }
  // Half of the four collections.
  EXPECT_LE(watched, 2);
}

// The supervisor's console kills the request that collection index of the pool User runs.
void KillCollectionRequest(const ExampleServer& server, int index) {
  TXMLHTTP console;
  console.FormFields.Add(std::string("ZOLT_SupervisorEmail=") + kEmail);
  console.FormFields.Add(std::string("ZOLT_SupervisorPassword=") + kPassword);
  console.FormFields.Add("ZOLT_Pool=User");
  console.FormFields.Add("MODULE_INDEX=" + std::to_string(index));
  const std::string page = console.Post(server.Url() + "ZOLT_KillRequest");
  ASSERT_NE(page.find("<h2>Dashboard</h2>"), npos) << page;
}

TEST(XMLServerUploadProgress, PagesKilledWhileTheUploadStepsThemEndAndTheUploadCompletes) {
  ExampleServer server([](ExampleServer& s) {
    UploadPages(s, 4);
    AddConsole(s);
    // The console runs in its own pool, so that it never kills itself.
    ReplaceInFile(s.Config(), "<Name>dmdXMLAdm</Name>",
                  "<Name>dmdXMLAdm</Name><Pools><Pool><Name>ZOLTAdm</Name></Pool></Pools>");
  });
  const TUpload upload("u4");
  TRawClient uploader(server.Port(), 120);
  uploader.Send(upload.head);
  std::atomic<int> stepping{0};
  const auto pages = WatchingPages(server.Port(), "u4", 2, stepping);
  size_t sent = SendUntilStepping(uploader, upload, 0, stepping, 2);
  ASSERT_EQ(stepping, 2);

  // Every kilobyte steps both pages, on the I/O thread that reads the upload, while the
  // console kills the requests of every collection: the two pages are among them.
  std::atomic<bool> stepped{true};
  std::thread steps([&] {
    for (; stepped && sent + 1024 < upload.body.size(); sent += 1024) {
      uploader.Send(upload.body.substr(sent, 1024));
      std::this_thread::sleep_for(20ms);
    }
  });
  for (int index = 0; index < 4; ++index) KillCollectionRequest(server, index);
  for (const auto& page : pages) {
    page->Join();
    EXPECT_TRUE(page->Ended()) << page->Received();
    EXPECT_EQ(page->Received().rfind("HTTP/1.1 200", 0), 0u) << page->Received();
    // Ended as it was killed, not at the upload's end.
    const std::string last = "SPC(" + std::to_string(upload.KB()) + ",";
    EXPECT_EQ(page->Received().find(last), npos) << page->Received();
  }
  stepped = false;
  steps.join();
  FinishUpload(uploader, upload, sent);

  // A page that comes next watches the next upload to its end.
  const TUpload next("u5");
  TRawClient nextUploader(server.Port(), 60);
  nextUploader.Send(next.head);
  std::atomic<int> nextStepping{0};
  TPageReader nextPage(server.Port(), "u5", nextStepping);
  sent = SendUntilStepping(nextUploader, next, 0, nextStepping, 1);
  nextUploader.Send(next.body.substr(sent));
  nextPage.Join();
  ExpectFinishedPage(nextPage.Received(), next.KB());
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace zolt::xmlservertest
