// The built-in modules inside the server program: the utilities module's upload-progress page
// meets a running upload through the host, and a replay session's requests are recorded.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/CodePage.h"
#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TRawClient;
using hosttest::TReply;

// The utilities module's XML folder, in a modules folder of the copy named by ModulesFolder,
// holding the progress page's gram.
void BuiltInModulesFolder(ExampleServer& s) {
  WriteFile(s.Root() / "modules/XMLUtilsWM/XML/ZOLT_UploadProgress.xmlgram",
            "<XMLGram><Progress Name=\"ProgressUpload\"/></XMLGram>");
  ReplaceInFile(s.Config(), "<Port>0</Port>",
                "<Port>0</Port><ModulesFolder>modules</ModulesFolder>");
}

TEST(XMLServerModules, TheUploadProgressPageWaitsForTheUploadItWatches) {
  ExampleServer server(BuiltInModulesFolder);
  const std::string boundary = "zoltboundary";
  const std::string part =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"car.jpg\""
      "\r\nContent-Type: application/octet-stream\r\n\r\n" +
      std::string(200000, 'p') + "\r\n--" + boundary + "--\r\n";
  TRawClient upload(server.Port(), 60);
  upload.Send(
      "POST /Vehicle?id=5&ZOLT_RequestID=up1 HTTP/1.1\r\nHost: loopback\r\n"
      "Content-Type: multipart/form-data; boundary=" +
      boundary + "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n");
  upload.Send(part.substr(0, part.size() / 2));

  // The page finds the upload at once and waits for its end; had it not met it, it would
  // answer a finished upload after its second of looking.
  std::atomic<bool> uploadEnded{false};
  bool answeredAfterTheEnd = false;
  TReply page;
  std::thread watcher([&] {
    page = Fetch(server.Url() + "ZOLT_UploadProgress?ZOLT_RequestID=up1");
    answeredAfterTheEnd = uploadEnded.load();
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  uploadEnded = true;
  upload.Send(part.substr(part.size() / 2));
  std::string received;
  EXPECT_TRUE(upload.ReadUntil("</html>", received)) << received;
  EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
  watcher.join();
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(answeredAfterTheEnd);

  // The page left nothing behind: another one for the same id gives up and answers.
  const TReply later = Fetch(server.Url() + "ZOLT_UploadProgress?ZOLT_RequestID=up1");
  EXPECT_EQ(later.status, 200) << later.body;
  EXPECT_TRUE(server.Running());
}

TEST(XMLServerModules, AnUploadCutByItsClientFreesItsIDForTheProgressPage) {
  ExampleServer server(BuiltInModulesFolder);
  {
    TRawClient upload(server.Port());
    upload.Send(
        "POST /Vehicle?id=5&ZOLT_RequestID=cut1 HTTP/1.1\r\nHost: loopback\r\n"
        "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"a.jpg\"\r\n\r\n"
        "abc");
    upload.Abort();
  }
  // The cut upload's id goes with its connection, so the page gives up instead of waiting
  // for an upload that will never end. (Should the cut come after the page found the id, its
  // end wakes the page just the same.)
  const TReply page = Fetch(server.Url() + "ZOLT_UploadProgress?ZOLT_RequestID=cut1");
  EXPECT_EQ(page.status, 200) << page.body;
}

TEST(XMLServerModules, TheRequestsOfAReplaySessionAreRecorded) {
  ExampleServer server([](ExampleServer& s) {
    ReplaceInFile(s.Config(), "<InitParams>",
                  "<InitParams><Param><Name>ZOLT_AllowReplaySession</Name><Value>1</Value></Param>"
                  "<Param><Name>ZOLT_DefaultDataDir</Name><Value>" +
                      (s.Root() / "data").string() + "</Value></Param>");
  });
  const auto withSession = [](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_COOKIE, "ZOLT_ReplaySessionID=tester1");
  };
  ASSERT_EQ(Fetch(server.Url() + "Vehicle?id=7", withSession).status, 200);
  ASSERT_EQ(Fetch(server.Url() + "Vehicle?id=8", withSession).status, 200);
  // Without the cookie nothing is recorded.
  ASSERT_EQ(Fetch(server.Url() + "Vehicle?id=9").status, 200);

  const std::filesystem::path folder = server.Root() / "data/ReplaySessions/tester1";
  EXPECT_TRUE(std::filesystem::exists(folder / "0001.xml"));
  EXPECT_TRUE(std::filesystem::exists(folder / "0002.xml"));
  EXPECT_FALSE(std::filesystem::exists(folder / "0003.xml"));
  EXPECT_NE(ReadFile(folder / "0002.xml").find("8"), std::string::npos);
  const std::string log = ReadFile(folder / "Session.log");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(platform::os::ToUtf8(log.substr(2), platform::os::kUtf16LE),
            "VEHICLE=0001.xml\r\nVEHICLE=0002.xml\r\n");
}

}  // namespace
}  // namespace zolt::xmlservertest
