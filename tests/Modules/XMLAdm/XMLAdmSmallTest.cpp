// The console's small actions: the liveness check, queueing a stored request file, the regional
// formats, the two process-wide switches and the menu.

#include <filesystem>

#include "Source/Core/XMLGlobals.h"
#include "Source/Server/Dispatch/XMLAsyncThread.h"
#include "tests/Modules/XMLAdm/AdmFixture.h"

namespace zolt::testsupport {
namespace {

class SmallActionsTest : public AdmTest {
 protected:
  void SetUp() override {
    AdmTest::SetUp();
    SignIn();
  }
  void TearDown() override {
    app().AsyncThread.reset();
    CallStackOn = true;
    XMLCursor::CheckFileAgeOn = true;
    AdmTest::TearDown();
  }
  void StartQueue() {
    app().AsyncThread = std::make_unique<TXMLAsyncThread>(app(), folder / "queue", wallClock);
  }
};

TEST_F(SmallActionsTest, PingAnswersPongWithTheContentTypeItHad) {
  response->SetContentType("application/x-probe");
  SignOut();
  EXPECT_EQ(Render("ZOLT_Ping"), "ZOLT_PONG");
  EXPECT_EQ(response->ContentType(), "application/x-probe");
}

TEST_F(SmallActionsTest, TheSwitchesAreOffOnlyForZero) {
  struct Case {
    const char* Value;  // null: no parameter
    bool On;
  };
  for (const Case& c :
       {Case{"0", false}, Case{nullptr, true}, Case{"1", true}, Case{"no", true}, Case{"", true}}) {
    CallStackOn = !c.On;
    XMLCursor::CheckFileAgeOn = !c.On;
    Context().Clear();
    SignIn();
    if (c.Value) {
      Set("ZOLT_Stack", c.Value);
      Set("ZOLT_CheckFileAge", c.Value);
    }
    ASSERT_EQ(Run("ZOLT_SetZOLT_Stack"), "");
    EXPECT_EQ(CallStackOn.load(), c.On) << (c.Value ? c.Value : "none");
    ASSERT_EQ(Run("ZOLT_SetZOLT_CheckfileAge"), "");
    EXPECT_EQ(XMLCursor::CheckFileAgeOn.load(), c.On) << (c.Value ? c.Value : "none");
  }
}

TEST_F(SmallActionsTest, TheDashboardShowsTheSwitchesAsSet) {
  Set("ZOLT_CheckFileAge", "0");
  ASSERT_EQ(Run("ZOLT_SetZOLT_CheckfileAge"), "");
  EXPECT_EQ(Component("ZOLT_SetZOLT_CheckfileAge").NextAction(), "ZOLT_Dashboard");
  Set("ZOLT_CheckFileAge", "");
  ASSERT_EQ(Run("ZOLT_Dashboard"), "");
  EXPECT_EQ(Value("ZOLT_CheckFileAge"), "0");
  EXPECT_EQ(Value("ZOLT_Stack"), "1");
  EXPECT_EQ(Output()->GetValue("/*/Switches/ZOLT_CheckFileAge"), "0");
  EXPECT_EQ(Output()->GetValue("/*/Switches/ZOLT_Stack"), "1");
  const std::string page = Render("ZOLT_Dashboard");
  EXPECT_NE(page.find("<td id=\"switch-checkfileage\">0</td>"), std::string::npos) << page;
}

TEST_F(SmallActionsTest, FormatSettingsGiveTheProcessFormatsAndTheUserAgent) {
  platform::os::RegionalSettings settings;
  settings.ShortDateFormat = "yyyy-mm-dd";
  settings.DecimalSeparator = ".";
  platform::os::SetSystemRegionalSettings(settings);
  SignOut();
  Set("ZOLT_UserAgent", "Probe/1.0");
  ASSERT_EQ(Run("ZOLT_FormatSettings"), "");
  const IXMLCursor::Ref out = Output();
  EXPECT_EQ(out->GetValue("/*/ShortDateFormat"), "yyyy-mm-dd");
  EXPECT_EQ(out->GetValue("/*/LongDateFormat"), settings.LongDateFormat);
  EXPECT_EQ(out->GetValue("/*/ShortTimeFormat"), settings.ShortTimeFormat);
  EXPECT_EQ(out->GetValue("/*/LongTimeFormat"), settings.LongTimeFormat);
  EXPECT_EQ(out->GetValue("/*/DecimalSeparator"), ".");
  EXPECT_EQ(out->GetValue("/*/UserAgent"), "Probe/1.0");
}

TEST_F(SmallActionsTest, TheMenuListsThePoolsAndItsTracesEntryOnlyWithTracesXml) {
  // The menu's files in a folder of the test's own, where Traces.xml can come and go.
  const std::string menuFolder = folder.Path() + "/console/";
  std::filesystem::create_directories(menuFolder);
  for (const char* name : {"ZOLT_AdmMenu.xmlgram", "ZOLT_AdmMenu.xsl"})
    std::filesystem::copy_file(module->XMLPath() + name, menuFolder + name);
  Component("ZOLT_AdmMenu").SetXMLPath(menuFolder);

  ASSERT_EQ(Run("ZOLT_AdmMenu"), "");
  EXPECT_EQ(Output()->Select("/*/Pools")->Count(), 1);
  EXPECT_EQ(Output()->Select("/*/Pools/Pool")->Count(), 0);
  EXPECT_EQ(Output()->Select("/*/Traces")->Count(), 0);
  for (const char* entry : {"Dashboard", "Threads", "Requests", "Statistics"})
    EXPECT_EQ(Output()->Select(std::string("/*/") + entry)->Count(), 1) << entry;

  MakePool("User", 1);
  MakePool("Async", 1);
  folder.Write("console/Traces.xml", "<Traces/>");
  ASSERT_EQ(Run("ZOLT_AdmMenu"), "");
  EXPECT_EQ(Output()->GetValue("/*/Pools/Pool[1]"), "User");
  EXPECT_EQ(Output()->GetValue("/*/Pools/Pool[2]"), "Async");
  EXPECT_EQ(Output()->Select("/*/Traces")->Count(), 1);
  const std::string page = Render("ZOLT_AdmMenu");
  EXPECT_NE(page.find("ZOLT_ThreadsEvents?ZOLT_Pool=Async"), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"traces\""), std::string::npos) << page;
}

TEST_F(SmallActionsTest, TheFrameAndResizeBarPagesRender) {
  EXPECT_NE(Render("ZOLT_AdmPortal").find("src=\"ZOLT_Dashboard\""), std::string::npos);
  EXPECT_NE(Render("ZOLT_AdmResizeBar").find("id=\"resize-bar\""), std::string::npos);
}

TEST_F(SmallActionsTest, EnqueueFileQueuesAFileOfTheQueueFolder) {
  StartQueue();
  const std::string stored = folder.Write("queue/20260101/stored.1.log", "<Request/>");
  Set("FileName", stored);
  EXPECT_EQ(Render("ZOLT_EnqueueFile"), "1");
  EXPECT_EQ(response->ContentType(), "text/html; charset=windows-1252");
  EXPECT_EQ(app().AsyncThread->Queue().Count(), 1);
  EXPECT_NE(app().AsyncThread->Queue().PendingFilesText().find("stored.1.log"), std::string::npos);
}

TEST_F(SmallActionsTest, EnqueueFileRefusesFilesOutsideTheQueueFolder) {
  StartQueue();
  const std::string outside = folder.Write("elsewhere/secret.log", "<Request/>");
  folder.Write("queue/inside.log", "<Request/>");
  std::filesystem::create_symlink(outside, folder / "queue/link.log");
  for (const std::string& name :
       {outside, folder / "queue/../elsewhere/secret.log", std::string("../elsewhere/secret.log"),
        folder / "queue/link.log", folder / "queue", std::string()}) {
    Set("FileName", name);
    EXPECT_NE(Render("ZOLT_EnqueueFile").find("File name outside the queue folder"),
              std::string::npos)
        << name;
  }
  EXPECT_EQ(app().AsyncThread->Queue().Count(), 0);
  // A name relative to the queue folder is one of its files.
  Set("FileName", "inside.log");
  EXPECT_EQ(Render("ZOLT_EnqueueFile"), "1");
}

TEST_F(SmallActionsTest, EnqueueFileWithoutAnAsynchronousThreadFails) {
  Set("FileName", folder.Write("queue/a.log", "<Request/>"));
  EXPECT_NE(Render("ZOLT_EnqueueFile").find("No Async thread"), std::string::npos);
}

}  // namespace
}  // namespace zolt::testsupport
