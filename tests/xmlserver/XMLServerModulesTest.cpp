// The built-in modules inside the server program: the utilities module's upload-progress page
// meets a running upload through the host, a failed asynchronous request runs again once the
// supervisor queues its file, queued requests still run after a re-initialisation, a replay
// session's requests are recorded, an application's takeover of a module's action outlasts a
// re-initialisation, and without one the security module's own login form logs the staff in.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/os/CodePage.h"
#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TRawClient;
using hosttest::TReply;

TEST(XMLServerModules, TheUploadProgressPageWaitsForTheUploadItWatches) {
  ExampleServer server;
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
  // The page is the whole answer: the action's empty output document does not follow it.
  EXPECT_TRUE(page.body.ends_with("</html>\n")) << page.body;
  EXPECT_TRUE(answeredAfterTheEnd);

  // The page left nothing behind: another one for the same id gives up and answers.
  const TReply later = Fetch(server.Url() + "ZOLT_UploadProgress?ZOLT_RequestID=up1");
  EXPECT_EQ(later.status, 200) << later.body;
  EXPECT_TRUE(server.Running());
}

TEST(XMLServerModules, AnUploadCutByItsClientFreesItsIDForTheProgressPage) {
  ExampleServer server;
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

// The cookie of a recording that the supervisor started under name on server: the client
// that carries it is recorded.
std::string StartRecording(const ExampleServer& server, const std::string& name) {
  const TReply started = Fetch(
      server.Url() + "ZOLT_StartReplaySession?ZOLT_ReplaySessionName=" + name + "&" + kSupervisor);
  for (const std::string& cookie : started.Headers("Set-Cookie"))
    if (cookie.starts_with("ZOLT_ReplaySessionID=")) return cookie.substr(0, cookie.find(';'));
  ADD_FAILURE() << "no recording started: " << started.body;
  return "";
}

// The example with the supervisor and recordings allowed.
void AllowRecordings(ExampleServer& s) {
  AddTheSupervisor(s);
  ReplaceInFile(s.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_AllowReplaySession</Name><Value>1</Value></Param>");
}

// The stored file of the asynchronous request that failed, once it is there.
std::filesystem::path FailedRequestFile(const ExampleServer& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(server.Root() / "Async/Errors"))
      for (const auto& entry :
           std::filesystem::recursive_directory_iterator(server.Root() / "Async/Errors"))
        if (entry.path().extension() == ".log") return entry.path();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

TEST(XMLServerModules, AFailedAsynchronousRequestRunsAgainOnceTheSupervisorQueuesItsFile) {
  ExampleServer server([](ExampleServer& copy) {
    AddQueuedAction(copy);
    AddTheSupervisor(copy);
  });
  // Its table missing, the stored request fails and goes to the day's error folder.
  ASSERT_EQ(
      Fetch(server.Url() + "QueueRun?client=c1&note=" + EscapedQuery("Révision à 150 €")).status,
      200);
  const std::filesystem::path failed = FailedRequestFile(server);
  ASSERT_FALSE(failed.empty());
  server.Query("CREATE TABLE runs (client TEXT NOT NULL, note TEXT NOT NULL);");

  // Nothing else is queued: the file runs because it was queued, not at the next request.
  const std::string name = std::filesystem::relative(failed, server.Root() / "Async").string();
  const TReply queued =
      Fetch(server.Url() + "ZOLT_EnqueueFile?FileName=" + EscapedQuery(name) + "&" + kSupervisor);
  EXPECT_EQ(queued.body, "1");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string rows;
  while (rows.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rows = server.Query("SELECT client || '|' || note FROM runs;");
  }
  EXPECT_EQ(rows, "c1|Révision à 150 €\n");
}

// The rows of the table runs, once there are count of them (at most 20 s later); a read that
// meets the server's write is tried again.
std::string RunsOnceThere(const ExampleServer& server, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string rows;
  for (;;) {
    try {
      rows = server.Query("SELECT client || '|' || note FROM runs;");
    } catch (const std::runtime_error&) {
      rows.clear();
    }
    if (static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')) >= count ||
        std::chrono::steady_clock::now() >= deadline)
      return rows;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(XMLServerModules, QueuedRequestsStillRunAfterTheSupervisorReinitialisesTheCollections) {
  ExampleServer server([](ExampleServer& copy) {
    copy.Query("CREATE TABLE runs (client TEXT NOT NULL, note TEXT NOT NULL);");
    AddQueuedAction(copy);
    AddTheSupervisor(copy);
  });
  const std::string note = EscapedQuery("Révisée, prête à 9 900 €");
  ASSERT_EQ(Fetch(server.Url() + "QueueRun?client=avant&note=" + note).status, 200);
  ASSERT_EQ(RunsOnceThere(server, 1), "avant|Révisée, prête à 9 900 €\n");
  const TReply reinitialised = Fetch(
      server.Url() + "ZOLT_SetNeedToInitialize?ZOLT_NextAction=NONE&" + std::string(kSupervisor));
  ASSERT_EQ(reinitialised.status, 200) << reinitialised.body;
  ASSERT_EQ(Fetch(server.Url() + "QueueRun?client=apres1&note=" + note).status, 200);
  ASSERT_EQ(Fetch(server.Url() + "QueueRun?client=apres2&note=" + note).status, 200);
  EXPECT_EQ(RunsOnceThere(server, 3),
            "avant|Révisée, prête à 9 900 €\napres1|Révisée, prête à 9 900 €\n"
            "apres2|Révisée, prête à 9 900 €\n");
}

TEST(XMLServerModules, TheRequestsOfAReplaySessionAreRecorded) {
  // The example's data folder, Data, counts from its configuration's folder.
  ExampleServer server(AllowRecordings);
  const std::string cookie = StartRecording(server, "tester1");
  const auto withSession = [&](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_COOKIE, cookie.c_str());
  };
  ASSERT_EQ(Fetch(server.Url() + "Vehicle?id=7", withSession).status, 200);
  ASSERT_EQ(Fetch(server.Url() + "Vehicle?id=8", withSession).status, 200);
  // Without the cookie nothing is recorded.
  ASSERT_EQ(Fetch(server.Url() + "Vehicle?id=9").status, 200);

  const std::filesystem::path folder = server.Root() / "Data/ReplaySessions/tester1";
  EXPECT_TRUE(std::filesystem::exists(folder / "0001.xml"));
  EXPECT_TRUE(std::filesystem::exists(folder / "0002.xml"));
  EXPECT_FALSE(std::filesystem::exists(folder / "0003.xml"));
  EXPECT_NE(ReadFile(folder / "0002.xml").find("8"), std::string::npos);
  const std::string log = ReadFile(folder / "Session.log");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(platform::os::ToUtf8(log.substr(2), platform::os::kUtf16LE),
            "VEHICLE=0001.xml\r\nVEHICLE=0002.xml\r\n");
}

// The first data row's RequestCount of the pool statistics' table Module Dealer: how many
// requests the example's module served.
int DealerRequests(const ExampleServer& server, const std::string& supervisor) {
  const std::string page = Fetch(server.Url() + "ZOLT_PoolStats?ZOLT_Pool=User&" + supervisor).body;
  const size_t table = page.find("<caption>Module Dealer</caption>");
  if (table == std::string::npos) return -1;
  // The header row's end, then the row's CPUTime cell and its RequestCount cell.
  const size_t cpuTime = page.find("<td>", page.find("</tr>", table));
  const size_t count = page.find("<td>", cpuTime + 4);
  return count == std::string::npos ? -1 : std::atoi(page.c_str() + count + 4);
}

TEST(XMLServerModules, ARecordedSessionReplaysItsRequestsForTheSupervisor) {
  const std::string supervisor = kSupervisor;
  ExampleServer server(AllowRecordings);
  const auto recording = [](const std::string& cookie) {
    return [cookie](CURL* easy) { curl_easy_setopt(easy, CURLOPT_COOKIE, cookie.c_str()); };
  };
  const std::string essai = StartRecording(server, "essai");
  ASSERT_EQ(Fetch(server.Url() + "Vehicle?id=7", recording(essai)).status, 200);
  ASSERT_EQ(Fetch(server.Url() + "Vehicle?id=8", recording(essai)).status, 200);
  const int before = DealerRequests(server, supervisor);
  const std::string replay =
      server.Url() + "ZOLT_ReplaySession?ReplaySessionID=essai&" + supervisor;
  EXPECT_EQ(Fetch(replay).status, 200);
  // Both recorded requests ran again through the example's module (the figures of the
  // collection that served the last one are summed once it is free again).
  int after = DealerRequests(server, supervisor);
  for (int i = 0; i < 50 && after < before + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = DealerRequests(server, supervisor);
  }
  EXPECT_EQ(after, before + 2);
  // A client still recording may not replay, and a session that was never recorded is none.
  const TReply recordingClient = Fetch(replay, recording(StartRecording(server, "autre")));
  EXPECT_NE(recordingClient.body.find("ERR_MUST_STOP_REPLAY_SESSION_BEFORE_REPLAYING"),
            std::string::npos)
      << recordingClient.body;
  const TReply unknown =
      Fetch(server.Url() + "ZOLT_ReplaySession?ReplaySessionID=inconnue&" + supervisor);
  EXPECT_NE(unknown.body.find("ERR_NO_REPLAY_SESSION"), std::string::npos) << unknown.body;
  EXPECT_EQ(DealerRequests(server, supervisor), before + 2);
}

// The dealer's services file takes the security module's login form over with its own files;
// re-initialising the collections, with that file unchanged, keeps it the dealer's.
TEST(XMLServerModules, TheDealersLoginFormStaysItsOwnWhenTheCollectionsReinitialise) {
  ExampleServer server(AddTheSupervisor);
  const std::string form = "<form id=\"login-form\" method=\"post\" action=\"/ZOLT_Login\">";
  const TReply before = Fetch(server.Url() + "ZOLT_FormLogin?ZOLT_BaseHREF=%2FVehicle%3Fid%3D5");
  ASSERT_NE(before.body.find(form), std::string::npos) << before.body;
  const TReply reinitialised =
      Fetch(server.Url() + "ZOLT_SetNeedToInitialize?XMLModule=XMLSecurityWM&" +
            std::string(kSupervisor));
  ASSERT_EQ(reinitialised.status, 200) << reinitialised.body;
  // Each collection re-initialises on its next request: ask as often as there are collections.
  for (int i = 0; i < 4; ++i) {
    const TReply after = Fetch(server.Url() + "ZOLT_FormLogin?ZOLT_BaseHREF=%2FVehicle%3Fid%3D5");
    EXPECT_EQ(after.status, 200) << after.body;
    EXPECT_NE(after.body.find(form), std::string::npos) << after.body;
  }
}

// Without the dealer's takeover, the security module answers its own login form, which logs in
// and sends the browser back to the page that asked, or shows why it did not.
TEST(XMLServerModules, TheSecurityModulesOwnLoginFormLogsInWhereTheApplicationBringsNone) {
  ExampleServer server([](ExampleServer& s) {
    ReplaceInFile(s.Root() / "dealer" / "Dealer.XMLServices.xml",
                  "<Name>ZOLT_FormLogin</Name>\n    <XMLGram>ZOLT_FormLogin.xmlgram</XMLGram>\n"
                  "    <XSL>ZOLT_FormLogin.xsl</XSL>",
                  "<Name>DealerLoginFormLeftOut</Name>");
    AddTheStaff(s);
  });
  const TReply form = Fetch(server.Url() + "ZOLT_FormLogin?ZOLT_BaseHREF=%2FVehicle%3Fid%3D5");
  ASSERT_EQ(form.status, 200) << form.body;
  EXPECT_NE(form.body.find("<form id=\"Login\" method=\"post\" action=\"ZOLT_Login\">"),
            std::string::npos)
      << form.body;
  EXPECT_NE(form.body.find("name=\"ZOLT_BaseHREF\" value=\"/Vehicle?id=5\""), std::string::npos)
      << form.body;

  const TStaffSession staff(server.Root() / "staff.cookies");
  const TReply refused = staff.Login(server.Url(), kStaffEmail, "pas le bon €", "/Vehicle?id=5");
  EXPECT_NE(refused.body.find("<p class=\"error\" id=\"ZOLT_Exception\">"), std::string::npos)
      << refused.body;
  EXPECT_NE(refused.body.find(std::string("name=\"UserName\" value=\"") + kStaffEmail + "\""),
            std::string::npos)
      << refused.body;

  staff.Login(server.Url(), kStaffEmail, kStaffPassword, "/Vehicle?id=5");
  const TReply page = staff.Get(server.Url() + "Vehicle?id=5");
  EXPECT_NE(page.body.find(std::string("<span id=\"staff-user\">") + kStaffEmail + "</span>"),
            std::string::npos)
      << page.body;
}

}  // namespace
}  // namespace zolt::xmlservertest
