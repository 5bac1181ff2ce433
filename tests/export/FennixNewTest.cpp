// The program FennixNew run as the operator runs it, without a display: the console front-end;
// and with one, the window.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/forms/ConsoleFrontEnd.h"
#include "platform/os/CodePage.h"
#include "tests/export/Form1TestSupport.h"
#include "tests/export/Subprocess.h"
#include "tests/platform/ftp/LoopbackSockets.h"
#include "tests/support/TestServers.h"

namespace fennix {
namespace {

using namespace std::chrono_literals;
using zolt::testsupport::Subprocess;

// The program copied into a folder of its own (it reads Fennix.ini beside itself), and a
// %WINDIR% with its TEMP/Fennix folder.
class FennixNewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = programFolder_ / "FennixNew";
    std::filesystem::copy_file(FENNIX_PROGRAM, program_);
    programFolder_.Write("Fennix.ini", "[Options]\r\nPathImages=C:\\Photos\r\n");
    std::filesystem::create_directories(windir_ / "TEMP/Fennix");
  }
  // Without a display unless `display` names one.
  std::unique_ptr<Subprocess> Start(const std::vector<std::string>& arguments,
                                    const std::string& display = "",
                                    Subprocess::Stdout output = Subprocess::Stdout::Collected) {
    std::map<std::string, std::string> set{{"WINDIR", windir_.Path()}};
    std::vector<std::string> unset{"Windir"};
    if (display.empty())
      unset.push_back("DISPLAY");
    else
      set["DISPLAY"] = display;
    return std::make_unique<Subprocess>(program_, arguments, set, unset, output);
  }

  zolt::testsupport::TempDirSetting tempDir_;  // the program's zip backups
  zolt::testsupport::TempFolder programFolder_, windir_;
  std::string program_;
};

TEST_F(FennixNewTest, WithoutARunTheEndOfInputClosesTheWindowWithStatus0) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"ParuVendu", "SitAutoPro"}, {"Foo"}}) {
    auto child = Start(arguments);
    child->CloseInput();
    EXPECT_EQ(child->Wait(60s), 0);
    EXPECT_EQ(child->Output(), arguments.size() == 1 ? "" : "Syntax : Fennix \"option\"\n");
    EXPECT_EQ(child->Errors(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(windir_ / "TEMP/ZozavuZurudu.log"));
}

TEST_F(FennixNewTest, FailedRunShowsItsErrorAndExitsWith1AtTheEndOfInput) {
  auto child = Start({"paruvendu"});
  child->CloseInput();
  EXPECT_EQ(child->Wait(60s), 1);
  EXPECT_EQ(child->Output(), "-> \n");
  EXPECT_TRUE(child->Errors().starts_with("TXMLCursor.Load FileName[" + windir_.Path() +
                                          "/TEMP/Fennix/ExpDatasParuVendu.xml] does not exist"))
      << child->Errors();
  EXPECT_TRUE(std::filesystem::exists(windir_ / "TEMP/ZozavuZuruduPARUVENDU.log"));
}

TEST_F(FennixNewTest, WindowWaitsForTheOperatorWhileInputIsOpen) {
  auto child = Start({"SitAutoPro"});
  EXPECT_EQ(child->Wait(1500ms), std::nullopt);  // a failed run leaves the window open
  EXPECT_TRUE(child->Errors().starts_with("TForm1.ReadFileNameSetting - the setting SITAUTOPRO"))
      << child->Errors();
  child->CloseInput();
  EXPECT_EQ(child->Wait(60s), 1);
}

TEST_F(FennixNewTest, OperatorTypesThePortalWhenStartedWithoutArgument) {
  auto child = Start({});
  EXPECT_EQ(child->Wait(500ms), std::nullopt);
  child->Type("\nautoscout24\n");
  child->CloseInput();
  EXPECT_EQ(child->Wait(60s), 1);
  EXPECT_EQ(child->Output(), "Syntax : Fennix \"option\"\n-> \n");
  EXPECT_TRUE(child->Errors().starts_with("TForm1.ReadFileNameSetting - the setting AUTOSCOUT24"))
      << child->Errors();
  EXPECT_TRUE(std::filesystem::exists(windir_ / "TEMP/ZozavuZuruduAUTOSCOUT24.log"));
}

// The run finishes and the window closes itself as after any finished run, but a scheduler
// learns from the status that the portal did not get the listing.
constexpr std::string_view kFailedGatewayLine =
    "Transfert FTP : Erreur Connexion au serveur. Fichier VO actualisé transmis sur site FTP : "
    "DEMO01.zip - 4 VO";

class FennixNewRunTest : public FennixNewTest {
 protected:
  void SetUp() override {
    FennixNewTest::SetUp();
    std::filesystem::copy_file(std::string(ZOLT_SOURCE_DIR) + "/examples/ExpDatasSitAutoPro.xml",
                               windir_ / "TEMP/Fennix/ExpDatasSitAutoPro.xml");
    const std::string nowhere = "127.0.0.1:" + std::to_string(zolt::testsupport::ClosedPort());
    programFolder_.Write("Fennix.ini", "[Pixtra]\nServeurFTP=" + nowhere +
                                           "\n[SITAUTOPRO]\nServeurFTP=" + nowhere +
                                           "\nFileResult=DEMO01.xml\nFileResultZip=DEMO01.zip\n");
  }
};

TEST_F(FennixNewRunTest, FinishedRunWhoseGatewayFailedClosesItselfWithStatus1) {
  auto child = Start({"SitAutoPro"});  // input stays open: the run closes the window itself
  EXPECT_EQ(child->Wait(90s), 1);
  EXPECT_EQ(child->Errors(), "");
  EXPECT_NE(child->Output().find(std::string(kFailedGatewayLine) + "\n"), std::string::npos)
      << child->Output();
  EXPECT_TRUE(std::filesystem::exists(windir_ / "TEMP/Fennix/DEMO01.zip"));
}

// A scheduler that pipes the memo into a reader that stops early (head) loses the memo's lines,
// not the run.
TEST_F(FennixNewRunTest, ARunWhoseOutputNobodyReadsStillFinishes) {
  auto child = Start({"SitAutoPro"}, "", Subprocess::Stdout::ReaderGone);
  EXPECT_EQ(child->Wait(90s), 1);
  // The run log is in the system's code page.
  const std::string log = platform::os::AnsiToUtf8(
      zolt::testsupport::ReadFile(windir_ / "TEMP/ZozavuZuruduSITAUTOPRO.log"));
  EXPECT_NE(log.find(kFailedGatewayLine), std::string::npos) << log;
}

// A finished run, in-process: the console closes on the timer's 30th tick while its input stays
// open, with status 0, or 1 when the run's gateway upload failed.
class ConsoleFinishedRunTest : public zolt::testsupport::Form1Test {};

TEST_F(ConsoleFinishedRunTest, ClosesOnThe30thTickWhateverTheInputDoes) {
  for (const bool gatewayFailed : {false, true}) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    TForm1& form = MakeForm({"Foo"});
    std::ostringstream out, err;
    platform::forms::ConsoleFrontEnd console(form, input[0], out, err);
    form.Create();
    if (gatewayFailed) {
      form.paramServeur.SetText("127.0.0.1:" + std::to_string(zolt::testsupport::ClosedPort()));
      ASSERT_EQ(form.UploadToGateway(windir_.Write("TEMP/Fennix/out.xml", "<x/>")),
                "Transfert FTP : Erreur Connexion au serveur. ");
    }
    form.State.Finished = true;
    form.Timer1.SetInterval(1);  // the tick is the form's; only its pace is the test's
    EXPECT_EQ(console.Run(), gatewayFailed ? 1 : 0) << gatewayFailed;
    EXPECT_EQ(form.State.TickCount, 30) << gatewayFailed;
    close(input[1]);
    close(input[0]);
  }
}

// Whether the process maps a file whose name holds `part`.
bool Maps(pid_t pid, const std::string& part) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

class FennixNewWindowTest : public FennixNewTest {
 protected:
  zolt::testsupport::NeedsServer needs_{zolt::testsupport::Server::Xvfb};
};

// The GUI toolkit is loaded with the window only: the console never maps it.
TEST_F(FennixNewWindowTest, OnlyADisplayLoadsTheWindowAndItsToolkit) {
  const std::string display = zolt::testsupport::Env("ZOLT_XVFB_DISPLAY");
  ZOLT_REQUIRE_SERVER(!display.empty(), "the virtual X server is not running",
                      "start scripts/services for the window tests");
  // Without a portal the program says how to start it: on the console, or in the window.
  auto console = Start({});
  for (int i = 0; i < 600 && console->Output().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(console->Output(), "Syntax : Fennix \"option\"\n");
  EXPECT_FALSE(Maps(console->Pid(), "libzolt_window_module"));
  EXPECT_FALSE(Maps(console->Pid(), "libfltk"));

  auto window = Start({}, display);
  for (int i = 0; i < 600 && !Maps(window->Pid(), "libzolt_window_module"); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Maps(window->Pid(), "libzolt_window_module"));
  EXPECT_TRUE(Maps(window->Pid(), "libfltk"));
  EXPECT_EQ(window->Wait(200ms), std::nullopt);  // the window waits for its operator
  EXPECT_EQ(window->Output(), "");
  EXPECT_EQ(window->Errors(), "");
}

}  // namespace
}  // namespace fennix
