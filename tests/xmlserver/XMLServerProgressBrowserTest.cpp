// The utilities module's own progress pages in a real browser: the page beside a photo that a
// member of the staff uploads slowly shows the kilobytes as they arrive and ends with the
// upload, and the replay of a recorded session shows a step per request and ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/Chromium.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using namespace std::chrono_literals;
using hosttest::TRawClient;

constexpr size_t npos = std::string::npos;

// text of the element `id` in a document Chromium dumped; empty when there is none.
std::string ElementText(const std::string& dom, const std::string& id) {
  const std::string open = "id=\"" + id + "\">";
  const size_t at = dom.find(open);
  if (at == npos) return "";
  const size_t start = at + open.size();
  return dom.substr(start, dom.find('<', start) - start);
}

// The value of the first attribute `name="..."` that follows marker in page.
std::string AttributeAfter(const std::string& page, const std::string& marker,
                           const std::string& name) {
  const size_t at = page.find(marker);
  if (at == npos) return "";
  const std::string open = name + "=\"";
  const size_t start = page.find(open, at) + open.size();
  return page.substr(start, page.find('"', start) - start);
}

using ProgressPagesInABrowser = BrowserTest;

TEST_F(ProgressPagesInABrowser, APhotoUploadedSlowlyShowsItsKilobytesBesideItAndEnds) {
  ExampleServer server(AddTheStaff);
  const TStaffSession staff = LoggedInStaff(server);
  const std::string form = staff.Get(server.Url() + "VehiclePhoto?id=42").body;
  const std::string action = AttributeAfter(form, "<form id=\"photo-form\"", "action");
  const std::string field = AttributeAfter(form, "<input type=\"file\"", "name");
  ASSERT_EQ(action.rfind("/ZOLT_UploadFile?ZOLT_RequestID=", 0), 0u) << form;
  ASSERT_FALSE(field.empty()) << form;
  const std::string uploadID = action.substr(action.find('=') + 1);

  const std::string photo = "JFIF Tipo rouge, 9 900 € " + std::string(200 * 1024, 'p');
  const std::string body = "--zolt\r\nContent-Disposition: form-data; name=\"" + field +
                           "\"; filename=\"tipo-été.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
                           photo + "\r\n--zolt--\r\n";
  const size_t kb = (body.size() + 1023) / 1024;
  TRawClient uploader(server.Port(), 60);
  uploader.Send("POST " + action + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                "Cookie: " + staff.Cookies() +
                "\r\nContent-Type: multipart/form-data; boundary=zolt\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");

  // The page read as it streams, and the same page in the browser beside it.
  TRawClient watcher(server.Port(), 60);
  watcher.Send("GET /ZOLT_UploadProgress?ZOLT_RequestID=" + uploadID +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string dom;
  std::thread browser([&] {
    dom = RunChromium(Folder(), "progress", {"--dump-dom"},
                      server.Url() + "ZOLT_UploadProgress?ZOLT_RequestID=" + uploadID);
  });
  std::string seen;
  size_t sent = 0;
  while (!watcher.ReadUntil("SPC(", seen, 200ms) && sent < 32 * 1024) {
    uploader.Send(body.substr(sent, 1024));
    sent += 1024;
  }
  ASSERT_NE(seen.find("SPC("), npos) << "the page never showed the upload\n" << seen;
  // Slowly enough for the browser to start and for the page's half-second steps to show.
  for (const size_t piece = 12 * 1024; sent + piece < body.size(); sent += piece) {
    uploader.Send(body.substr(sent, piece));
    std::this_thread::sleep_for(400ms);
  }
  uploader.Send(body.substr(sent));
  std::string answer;
  EXPECT_TRUE(uploader.ReadUntilClosed(answer));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_TRUE(watcher.ReadUntilClosed(seen));
  browser.join();

  // The stream showed kilobytes on their way, then the whole upload and its end.
  const std::string whole = std::to_string(kb) + " KB of " + std::to_string(kb) + " KB received";
  const size_t last = seen.find(whole);
  ASSERT_NE(last, npos) << seen;
  const size_t between = seen.find(" KB of " + std::to_string(kb) + " KB received");
  EXPECT_LT(between, last) << "no step before the last\n" << seen;
  EXPECT_LT(last, seen.find("Upload finished")) << seen;
  // The browser's page ended on the same figures.
  EXPECT_EQ(ElementText(dom, "ProgressLabel"), whole) << dom;
  EXPECT_EQ(ElementText(dom, "ProgressCounter"), std::to_string(kb) + " / " + std::to_string(kb))
      << dom;
  EXPECT_EQ(ElementText(dom, "ProgressEnd"), "Upload finished") << dom;
  // The photo is the member's (id 1), whole.
  const std::filesystem::path stored = server.Root() / "Data/Photos/1" / field;
  ASSERT_TRUE(std::filesystem::exists(stored));
  EXPECT_EQ(ReadFile(stored), photo);
}

TEST_F(ProgressPagesInABrowser, AReplayedSessionShowsAStepPerRequestAndEnds) {
  ExampleServer server([](ExampleServer& s) {
    AddTheSupervisor(s);
    ReplaceInFile(
        s.Config(), "<InitParams>",
        "<InitParams><Param><Name>ZOLT_AllowReplaySession</Name><Value>1</Value></Param>");
    s.Query("INSERT INTO notes (vehicle_id, author, body) VALUES (7, 'Zoé', 'Pneus neufs, 300 €')");
  });
  // The supervisor starts the recording; the browser's requests carry the key it gave.
  const hosttest::TReply started = hosttest::Fetch(
      server.Url() + "ZOLT_StartReplaySession?ZOLT_ReplaySessionName=essai&" + kSupervisor);
  ASSERT_EQ(started.status, 200) << started.body;
  std::string key;
  for (const std::string& cookie : started.Headers("Set-Cookie"))
    if (cookie.starts_with("ZOLT_ReplaySessionID=")) key = cookie.substr(0, cookie.find(';'));
  ASSERT_FALSE(key.empty()) << started.body;
  for (const char* page : {"Vehicle?id=7", "List", "Vehicle?id=8"})
    ASSERT_EQ(
        hosttest::Fetch(server.Url() + page,
                        [&](CURL* easy) { curl_easy_setopt(easy, CURLOPT_COOKIE, key.c_str()); })
            .status,
        200);
  const std::string replay =
      server.Url() + "ZOLT_ReplaySession?ReplaySessionID=essai&" + kSupervisor;
  // Streamed, the page writes one step per recorded request before its end.
  const std::string streamed = hosttest::Fetch(replay).body;
  const size_t first = streamed.find("SPC(1,3)");
  const size_t second = streamed.find("SPC(2,3)");
  const size_t third = streamed.find("SPC(3,3)");
  EXPECT_LT(first, second) << streamed;
  EXPECT_LT(second, third) << streamed;
  EXPECT_LT(third, streamed.find("Session replayed")) << streamed;
  // In the browser, the page ends on the last request.
  const std::string dom = RunChromium(Folder(), "replay", {"--dump-dom"}, replay);
  EXPECT_EQ(ElementText(dom, "ProgressCounter"), "3 / 3") << dom;
  EXPECT_EQ(ElementText(dom, "ProgressLabel"), "Replaying VEHICLE") << dom;
  EXPECT_EQ(ElementText(dom, "ProgressEnd"), "Session replayed") << dom;
}

}  // namespace
}  // namespace zolt::xmlservertest
