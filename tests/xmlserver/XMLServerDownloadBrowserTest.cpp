// A file streamed by XMLServer, and a page offered as a file, under a name outside ASCII, as
// headless Chromium saves them: the name reaches the browser's Downloads folder as the characters
// it holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/Chromium.h"

namespace zolt::xmlservertest {
namespace {

constexpr const char* kName = "Révision 2026 – 12 000 €.pdf";
constexpr const char* kContent = "%PDF-1.4 révision";
// An upload that is a page with a script, as a visitor may pass one off as a photo.
constexpr const char* kUploaded = "photo-client.jpg";
constexpr const char* kUploadedPage =
    "<html><body><p id=\"said\">inerte</p><script>"
    "document.getElementById('said').textContent = 'exécuté à 1 €'</script></body></html>";

// The utilities module's ZOLT_SendFile serves the data folder's files.
void AddTheFile(ExampleServer& server) {
  ReplaceInFile(server.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_AllowSendFile</Name><Value>1</Value></Param>");
  std::filesystem::create_directories(server.Root() / "Data");
  WriteFile(server.Root() / "Data" / kName, kContent);
  WriteFile(server.Root() / "Data" / kUploaded, kUploadedPage);
}

class DownloadInABrowser : public BrowserTest {
 protected:
  static void SetUpTestSuite() {
    if (!ChromiumProgram().empty()) server_ = new ExampleServer(AddTheFile);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string FileUrl() {
    return server_->Url() + "ZOLT_SendFile?" +
           EscapedQuery(std::string("ZOLT_FileName=") + kName +
                        "&ZOLT_OutputContentType=application/force-download");
  }
  static inline ExampleServer* server_ = nullptr;
};

TEST_F(DownloadInABrowser, TheFileIsSavedUnderItsOwnName) {
  const hosttest::TReply reply = hosttest::Fetch(FileUrl());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Disposition"),
            "attachment; filename=\"R_vision 2026 _ 12 000 _.pdf\"; "
            "filename*=UTF-8''R%C3%A9vision%202026%20%E2%80%93%2012%20000%20%E2%82%AC.pdf; "
            "size=18;");

  const std::vector<std::string> saved = DownloadWithChromium(Folder(), "download", FileUrl());
  ASSERT_EQ(saved, std::vector<std::string>{kName});
  EXPECT_EQ(ReadFile(Folder() / "download.home" / "Downloads" / kName), kContent);
}

// A link may name any type for a file of the data folder: named as a page, the file shows in a
// sandbox, where its scripts do not run as the site's.
TEST_F(DownloadInABrowser, AFileSentAsAPageRunsNoScript) {
  const auto url = [](const std::string& type) {
    return server_->Url() + "ZOLT_SendFile?" +
           EscapedQuery(std::string("ZOLT_FileName=") + kUploaded +
                        "&ZOLT_OutputContentType=" + type);
  };
  for (const char* type : {"text/html", "TEXT/HTML; charset=UTF-8", "image/svg+xml"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(hosttest::Fetch(url(type)).Header("Content-Security-Policy"), "sandbox");
  }
  EXPECT_EQ(hosttest::Fetch(url("image/jpeg")).Header("Content-Security-Policy"), "");
  const std::string dom = RunChromium(Folder(), "sandboxed", {"--dump-dom"}, url("text/html"));
  EXPECT_NE(dom.find("<p id=\"said\">inerte</p>"), std::string::npos) << dom;
}

// A page offered as a file: its name, upper-cased, reaches the Downloads folder as it was typed.
TEST_F(DownloadInABrowser, APageOfferedAsAFileIsSavedUnderItsOwnName) {
  const std::vector<std::string> saved =
      DownloadWithChromium(Folder(), "page",
                           server_->Url() + "Vehicle?id=1&ZOLT_OutputFormat=TEXT&" +
                               EscapedQuery("ZOLT_OutputFileName=relevé été €.csv"));
  ASSERT_EQ(saved, std::vector<std::string>{"RELEVé éTé €.CSV"});
  EXPECT_NE(ReadFile(Folder() / "page.home" / "Downloads" / "RELEVé éTé €.CSV").find("Puma"),
            std::string::npos);
}

}  // namespace
}  // namespace zolt::xmlservertest
