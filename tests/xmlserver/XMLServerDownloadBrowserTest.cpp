// A file streamed by XMLServer under a name outside ASCII, as headless Chromium saves it: the
// name reaches the browser's Downloads folder as the characters it holds.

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

// The utilities module's ZOLT_SendFile serves the data folder's files.
void AddTheFile(ExampleServer& server) {
  ReplaceInFile(server.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_AllowSendFile</Name><Value>1</Value></Param>");
  std::filesystem::create_directories(server.Root() / "Data");
  WriteFile(server.Root() / "Data" / kName, kContent);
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

}  // namespace
}  // namespace zolt::xmlservertest
