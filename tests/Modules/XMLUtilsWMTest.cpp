/*
 * Runs the utility module's actions against a real collection and request, and checks the error
 * codes, context values, response text and files they leave behind. The base fixture builds that
 * chain in a temporary folder. A test sets application parameters and request values, runs an
 * action by name, then reads the results back from the same request, whose values persist from one
 * run to the next. The upload progress tests call the module directly, two of them on a second
 * thread that meets the test through the application's locked upload list. Derived fixtures add
 * style sheets for calendars and a dispatch hook that catches replayed requests.
 */
#include "Source/Modules/XMLUtilsWM.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "platform/host/MemoryWebObjects.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"
#include "platform/os/DateTime.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;
using platform::automation::Ref;

// Records every IncValue call and hands out 41 + step.
class TRecordingGenerator : public platform::automation::TInterfacedObject<IZOLTGenerator> {
 public:
  std::string IncValue(std::string_view name, std::string_view step) override {
    // Recorded before the step is converted, so the call counts even if the conversion throws.
    calls.push_back(std::string(name) + "+" + std::string(step));
    return std::to_string(41 + std::stoi(std::string(step)));
  }
  // Shows up in calls as the name followed by "+1", just like an explicit step of 1.
  std::string NextValue(std::string_view name) override { return IncValue(name, "1"); }
  std::vector<std::string> calls;
};

// The utilities module on a real collection serving a real request with an in-memory response;
// the data folder lies in the test's temporary folder.
class UtilsTest : public PinnedClock {
 protected:
  // The base set-up runs first. The request must have its parameters and the collection its module
  // and request before a test can run an action by name.
  void SetUp() override {
    PinnedClock::SetUp();
    module = TXMLUtilsWM::StaticClass().CreateModule(nullptr);
    module->SetName("Utils");
    // Actions look for their sheets and grams under this path, so tests place such files directly
    // in the temporary folder. Components of other types have no such path and are passed over.
    for (int i = 0; i < module->ComponentCount(); ++i)
      if (auto* action = dynamic_cast<TCustomXMLComponent*>(module->Components(i)))
        action->SetXMLPath(folder.Path() + "/");
    data = folder.Path() + "/data";
    fs::create_directories(data);
    Param("ZOLT_DefaultDataDir", data);
    response = MakeRef<platform::host::TMemoryWebResponse>();
    request = MakeRef<TXMLRequest>(nullptr, response);
    // This is the same object Param writes to, so a parameter changed in the middle of a test
    // counts for the next run.
    request->SetInitParams(application.app.InitParams.get());
    collection->Add(module);
    collection->SetXMLRequest(request.get());
    // The generator is process-wide. The previous one is kept for TearDown to put back, while the
    // fixture's own reference keeps the recording one alive.
    savedGenerator = ZOLTGenerator.exchange(generator.get());
  }
  void TearDown() override {
    ZOLTGenerator.store(savedGenerator);
    PinnedClock::TearDown();
  }
  ~UtilsTest() override {
    // The collection holds a plain pointer to the request, so it is detached before the collection
    // goes. The members are released after this body, which means the request still exists here.
    collection->SetXMLRequest(nullptr);
    TXMLCollection::Free(collection);
  }

  // Application-wide settings go through here; values belonging to the one request go through Set.
  void Param(const std::string& name, const std::string& value) {
    application.app.InitParams->SetValue(name, value);
  }
  void Set(const std::string& name, const std::string& value) {
    request->Context()->SetValue(name, value);
  }
  std::string Value(const std::string& name) { return request->Context()->GetValue(name); }
  // The request error code an action ends with; empty when it succeeds.
  std::string Run(const std::string& action) {
    // Errors of an earlier run would otherwise still be there, as one request serves all runs of a
    // test. Context values are not cleared.
    request->ClearErrors();
    // The failure text only tells whether the action failed; the code itself is read from the
    // request.
    const std::string failure = FailureOf([&] { collection->Execute(action); });
    return failure.empty() ? "" : request->ErrorCode();
  }

  // Declared first and so destroyed last: the request below is given a pointer to this
  // application's parameters.
  ScopedApplication application;
  TempFolder folder;
  std::string data;
  TXMLCollection* collection = new TXMLCollection();
  TXMLModule* module = nullptr;
  Ref<platform::host::TMemoryWebResponse> response;
  Ref<TXMLRequest> request;
  Ref<TRecordingGenerator> generator = MakeRef<TRecordingGenerator>();
  IZOLTGenerator* savedGenerator = nullptr;
};

// The action gives its digests in upper case, and the tests compare them exactly.
std::string UpperMD5(const std::string& text) {
  return platform::os::AsciiUpperCase(XMLUtils::MD5(text));
}

TEST_F(UtilsTest, HashStringHashesTheChallengesHashFollowedByTheString) {
  Set("ZOLT_String", "Y");
  EXPECT_EQ(Run("ZOLT_HashString"), "");
  EXPECT_EQ(Value("ZOLT_HashedString"), UpperMD5("Y"));
  // ZOLT_String is still "Y" from the first run. The inner digest must be in upper case before the
  // outer hash, since other letters would give another result.
  Set("ZOLT_Challenge", "X");
  EXPECT_EQ(Run("ZOLT_HashString"), "");
  EXPECT_EQ(Value("ZOLT_HashedString"), UpperMD5(UpperMD5("X") + "Y"));
}

TEST_F(UtilsTest, GetNewIDWithoutParametersDrawsOneFromGeneralAsBareHTML) {
  EXPECT_EQ(Run("ZOLT_GetNewID"), "");
  // The recording generator answers 41 plus the step, so a default step of 1 gives the 42 expected
  // in the response.
  EXPECT_EQ(generator->calls, std::vector<std::string>({"GENERAL+1"}));
  EXPECT_EQ(response->Content(), "42");
  EXPECT_EQ(response->ContentType(), "text/html; charset=windows-1252");
  // The defaults the action chose are written back to the request.
  EXPECT_EQ(Value("ZOLT_GeneratorName"), "GENERAL");
  EXPECT_EQ(Value("ZOLT_GeneratorStep"), "1");
}

TEST_F(UtilsTest, GetNewIDRefusesStepsOutsideZeroToAMillion) {
  // Both limits are included. The fifth case is too large for a 64-bit integer, and the last one
  // starts with a valid number but has a letter after it.
  const struct {
    const char* Step;
    bool Allowed;
  } cases[] = {{"0", true},
               {"1000000", true},
               {"-1", false},
               {"1000001", false},
               {"99999999999999999999", false},
               {"1x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Step);
    generator->calls.clear();
    Set("ZOLT_GeneratorStep", c.Step);
    Set("ZOLT_GeneratorName", "Orders");
    EXPECT_EQ(Run("ZOLT_GetNewID"), c.Allowed ? "" : "ERR_GENERATOR_STEP_NOT_ALLOWED");
    // A refused step must be caught before the generator is called, so that no number is used up.
    EXPECT_EQ(generator->calls.size(), c.Allowed ? 1u : 0u);
  }
}

TEST_F(UtilsTest, SendFileStreamsOnlyFilesThatResolveInsideTheDataFolder) {
  Param("ZOLT_AllowSendFile", "1");
  // The two links give paths without any ".." that still lead outside: link.txt points at the
  // outer file, and "up" at the folder above the data folder.
  folder.Write("data/docs/a.txt", "inside");
  folder.Write("secret.txt", "outside");
  folder.Write("data/ReplaySessions/1/0001.xml", "recorded");
  fs::create_symlink(folder.Path() + "/secret.txt", data + "/docs/link.txt");
  fs::create_symlink(folder.Path(), data + "/up");
  const struct {
    const char* Name;
    const char* Code;
  } cases[] = {
      {"docs/a.txt", ""},
      {"docs\\a.txt", ""},
      {"../secret.txt", "ERR_RELATIVE_PATH_NOT_ALLOWED"},
      {"..\\secret.txt", "ERR_RELATIVE_PATH_NOT_ALLOWED"},
      {"docs/../../secret.txt", "ERR_RELATIVE_PATH_NOT_ALLOWED"},
      {"..", "ERR_RELATIVE_PATH_NOT_ALLOWED"},
      {"docs/link.txt", "ERR_SEND_FILE_NOT_ALLOWED"},
      {"up/secret.txt", "ERR_SEND_FILE_NOT_ALLOWED"},
      {"ReplaySessions/1/0001.xml", "ERR_SEND_FILE_NOT_ALLOWED"},
      {"replaysessions/../ReplaySessions/1/0001.xml", "ERR_RELATIVE_PATH_NOT_ALLOWED"},
  };
  // Two checks are told apart by their codes. A ".." in the name is refused as a relative path,
  // with a backslash counting as a separator. A name without one is resolved first, and is then
  // refused if it lands outside the data folder or among the recordings. The last case has both
  // faults and gets the relative path code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Set("ZOLT_FileName", c.Name);
    EXPECT_EQ(Run("ZOLT_SendFile"), c.Code);
  }
  // The file that was served above is refused once the switch is off.
  Param("ZOLT_AllowSendFile", "0");
  Set("ZOLT_FileName", "docs/a.txt");
  EXPECT_EQ(Run("ZOLT_SendFile"), "ERR_SEND_FILE_NOT_ALLOWED");
}

TEST_F(UtilsTest, UploadStoresTheFirstFileAndStopsAtOneThatExists) {
  Param("ZOLT_AllowFileUpload", "1");
  const std::string first = folder.Write("incoming/1.tmp", "one");
  const std::string second = folder.Write("incoming/2.tmp", "two");
  folder.Write("data/Upload/b.txt", "kept");
  // Each entry pairs the name the client gave with the path of the temporary file holding the
  // content.
  request->GetUploadedFiles().Add("a.txt=" + first);
  request->GetUploadedFiles().Add("b.txt=" + second);
  // Files are a logged-in user's: an anonymous upload stores nothing.
  EXPECT_EQ(Run("ZOLT_UploadFile"), "ERR_NOT_LOGGED_IN");
  EXPECT_FALSE(fs::exists(data + "/Upload/a.txt"));
  Set("ZOLT_Authenticated", "1");
  // The files are taken in order: a.txt is stored, then b.txt stops the upload because its target
  // exists. The first file is not taken back and the existing one keeps its content.
  EXPECT_EQ(Run("ZOLT_UploadFile"), "ERR_UPLOADED_FILE_ALREADY_EXISTS");
  EXPECT_EQ(XMLUtils::ReadStringFromFile(data + "/Upload/a.txt"), "one");
  EXPECT_EQ(XMLUtils::ReadStringFromFile(data + "/Upload/b.txt"), "kept");
  // The list also names the file that stopped the upload.
  EXPECT_EQ(Value("ZOLT_UploadedFileName"), data + "/Upload/a.txt, " + data + "/Upload/b.txt");
}

TEST_F(UtilsTest, UploadRefusesNamesThatLeaveTheFolder) {
  Param("ZOLT_AllowFileUpload", "1");
  Param("ZOLT_FileUploadCreateUserDir", "1");
  Set("ZOLT_Authenticated", "1");
  const std::string file = folder.Write("incoming/1.tmp", "one");
  request->GetUploadedFiles().Add("a.txt=" + file);
  // With a folder per user, being authenticated is not enough: there must be a user ID as well.
  EXPECT_EQ(Run("ZOLT_UploadFile"), "ERR_NOT_LOGGED_IN");
  // The user ID becomes part of the path, so it may not hold a separator, a drive colon or a step
  // upwards.
  for (const char* user : {"..", "a/b", "a\\b", "c:x"}) {
    SCOPED_TRACE(user);
    Set("ZOLT_UserID", user);
    EXPECT_EQ(Run("ZOLT_UploadFile"), "ERR_RELATIVE_PATH_NOT_ALLOWED");
  }
  // A plain ID passes the check above, so the next refusal comes from the file name.
  Set("ZOLT_UserID", "7");
  request->GetUploadedFiles().Clear();
  request->GetUploadedFiles().Add("../a.txt=" + file);
  EXPECT_EQ(Run("ZOLT_UploadFile"), "ERR_RELATIVE_PATH_NOT_ALLOWED");
  // From a folder Upload/7 the name "../a.txt" would land exactly here.
  EXPECT_FALSE(fs::exists(data + "/Upload/a.txt"));
}

TEST_F(UtilsTest, UploadProgressWithoutAnUploadGivesUpAndShowsAFinishedPage) {
  Param("ZOLT_UploadWait", "1000");
  Set("ZOLT_RequestID", "R1");
  // Called directly and not through Run. The cast is needed because the fixture holds the module
  // by its base type. No upload has registered R1, so the wait runs out and the figures of a
  // finished upload are filled in.
  static_cast<TXMLUtilsWM*>(module)->WaitUploadProgress(*request, *request->Context(), nullptr);
  EXPECT_EQ(Value("ContentLength"), "1");
  EXPECT_EQ(Value("ContentLengthKB"), "1");
  EXPECT_EQ(Value("BytesSentKB"), "1");
  EXPECT_EQ(Value("ZOLT_Progress.Current"), "0");
}

// The upload's side as the host plays it: the id registered for the uploading request, and
// under the registry's lock the record a progress page attached to it.
TXMLUploadProgress* AttachedRecord(TXMLApplication& app, const std::string& id) {
  const std::lock_guard<std::mutex> hold(app.UploadsLock);
  const int index = app.Uploads.IndexOf(id);
  // Null means either that the id is not registered or that no page has attached to it yet; the
  // polling loops treat both as "not yet". The lock covers the lookup alone, and callers take it
  // again before they set the event.
  return index >= 0 ? static_cast<TXMLUploadProgress*>(app.Uploads.Objects(index)) : nullptr;
}

TEST_F(UtilsTest, UploadProgressMetByItsUploadWaitsForTheFinishAndLeavesTheIdToTheUpload) {
  TXMLApplication& app = application.app;
  Param("ZOLT_UploadWait", "1000");
  Set("ZOLT_RequestID", "R7");
  app.UploadRegister("R7", nullptr);
  // While this thread runs, the test leaves the request's context alone; it reads the values after
  // the join.
  std::thread page([&] {
    static_cast<TXMLUtilsWM*>(module)->WaitUploadProgress(*request, *request->Context(), nullptr);
  });
  TXMLUploadProgress* record = nullptr;
  while ((record = AttachedRecord(app, "R7")) == nullptr) std::this_thread::yield();
  EXPECT_EQ(record->Request.get(), static_cast<IXMLRequest*>(request.get()));
  EXPECT_EQ(record->FinishEvent.Name(), "TXMLUploadProgress.R7");
  {
    const std::lock_guard<std::mutex> hold(app.UploadsLock);
    record->FinishEvent.Set();
  }
  page.join();
  // Met in time: the page shows what the upload wrote, not the figures of a finished one.
  EXPECT_EQ(Value("ContentLength"), "");
  EXPECT_EQ(Value("ZOLT_Progress.Current"), "");
  // The upload registered the id, so the page takes back just its own record: the entry stays,
  // with a null object, until the upload unregisters it.
  ASSERT_EQ(app.Uploads.IndexOf("R7"), 0);
  EXPECT_EQ(app.Uploads.Objects(0), nullptr);
  app.UploadUnregister("R7");

  // The upload finishes and its request ends before the page withdraws: no id stays behind.
  app.UploadRegister("R8", nullptr);
  // Set before the thread starts, because the page reads the id from the context.
  Set("ZOLT_RequestID", "R8");
  std::thread second([&] {
    static_cast<TXMLUtilsWM*>(module)->WaitUploadProgress(*request, *request->Context(), nullptr);
  });
  while ((record = AttachedRecord(app, "R8")) == nullptr) std::this_thread::yield();
  {
    // The event is set and the entry removed under one lock, so the awakened page finds its id
    // already gone when it withdraws.
    const std::lock_guard<std::mutex> hold(app.UploadsLock);
    record->FinishEvent.Set();
    app.Uploads.Delete(app.Uploads.IndexOf("R8"));
  }
  second.join();
  // Withdrawing must cope with the missing entry and must not put it back.
  EXPECT_EQ(app.Uploads.Count(), 0);
}

TEST_F(UtilsTest, UserAgentIsAnsweredAsItStandsAtOnce) {
  // The action keeps a content type that is already set and only adds the character set. The
  // markup in the value goes out unescaped.
  response->SetContentType("text/plain");
  Set("ZOLT_UserAgent", "Mozilla/5.0 (X11; Linux) <b>&amp;");
  EXPECT_EQ(Run("ZOLT_GetUserAgent"), "");
  EXPECT_EQ(response->SentBody(), "Mozilla/5.0 (X11; Linux) <b>&amp;");
  EXPECT_EQ(response->ContentType(), "text/plain; charset=windows-1252");
  EXPECT_EQ(response->SendCount(), 1);
}

// Calendars rendered through a style sheet that shows the document the action made.
class CalendarTest : public UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    // The settings are system-wide, so they are saved for TearDown. Defaults in their place keep
    // the expected dates independent of the machine the tests run on.
    savedSettings_ = platform::os::SystemRegionalSettings();
    platform::os::SetSystemRegionalSettings(platform::os::RegionalSettings{});
    const std::string sheet = std::string(ZOLT_SOURCE_DIR) + "/tests/Modules/fixtures/Output.xsl";
    fs::copy_file(sheet, folder.Path() + "/ZOLT_Calendar");
    fs::copy_file(sheet, folder.Path() + "/ZOLT_PopupCalendar.xsl");
  }
  void TearDown() override {
    platform::os::SetSystemRegionalSettings(savedSettings_);
    UtilsTest::TearDown();
  }
  // The page the action rendered, as a document.
  Ref<TXMLCursor> Page(const std::string& action) {
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(Run(action), "");
    auto page = MakeRef<TXMLCursor>();
    page->LoadXML(response->Content());
    return page;
  }
  static int ThisYear() {
    return platform::os::DecodeDateTime(platform::os::SystemClock().Now()).Year;
  }

 private:
  platform::os::RegionalSettings savedSettings_;
};

TEST_F(CalendarTest, TwelveMonthsOfTheDatesYearAndOfThisYearForADateThatIsNone) {
  // The second date is well formed but names a day that does not exist; it counts as no date, and
  // its year is not used either.
  const struct {
    const char* Date;
    int Year;  // 0: this year
  } cases[] = {{"15/03/2021", 2021}, {"31/02/2021", 0}, {"not a date", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Date);
    Set("ZOLT_DateValue", c.Date);
    const int year = c.Year != 0 ? c.Year : ThisYear();
    const auto page = Page("ZOLT_Calendar");
    EXPECT_EQ(page->Select("//Calendars/Calendar")->Count(), 12);
    for (int month = 1; month <= 12; ++month) {
      // The Name is the bare month number, such as "3", while Month may have a leading zero and is
      // therefore compared as a number.
      const std::string calendar = "//Calendars/Calendar[@Name='" + std::to_string(month) + "']";
      EXPECT_EQ(page->GetValue(calendar + "/@Year"), std::to_string(year)) << month;
      EXPECT_EQ(std::stoi(page->GetValue(calendar + "/@Month")), month);
    }
    // The steps start from 1 January of that year.
    EXPECT_EQ(page->GetValue("//Calendars/DateSteps/NextDay"), "02/01/" + std::to_string(year));
    // The day and month of the given date play no part: 15/03/2021 steps back to 01/01/2020.
    EXPECT_EQ(page->GetValue("//Calendars/DateSteps/PrevYear"),
              "01/01/" + std::to_string(year - 1));
    EXPECT_EQ(page->GetValue("//Calendars/DateSteps/NextMonth"), "01/02/" + std::to_string(year));
    EXPECT_EQ(page->GetValue("//Calendars/DateSteps/NextYear"),
              "01/01/" + std::to_string(year + 1));
  }
}

TEST_F(CalendarTest, PopupCalendarIsTheDatesMonthWithTheCallersFormFields) {
  Set("ZOLT_DateValue", "15/03/2021");
  Set("ZOLT_HTMLForm", "Order");
  Set("ZOLT_FieldName", "Delivery");
  Set("ZOLT_PopID", "P1");
  const auto page = Page("ZOLT_PopupCalendar");
  EXPECT_EQ(page->GetValue("//PARAMS/ZOLT_HTMLForm"), "Order");
  EXPECT_EQ(page->GetValue("//PARAMS/ZOLT_FieldName"), "Delivery");
  EXPECT_EQ(page->GetValue("//PARAMS/ZOLT_PopID"), "P1");
  // The test never sets this field, yet its element must be there.
  EXPECT_EQ(page->Select("//PARAMS/ZOLT_CallbackFunction")->Count(), 1);
  EXPECT_EQ(page->Select("//Calendar")->Count(), 1);
  EXPECT_EQ(page->GetValue("//Calendar/@Month"), "03");
  EXPECT_EQ(page->GetValue("//Calendar/@Year"), "2021");
  // Unlike in the year calendar, the steps start from the given day itself.
  EXPECT_EQ(page->GetValue("//DateSteps/NextDay"), "16/03/2021");
  EXPECT_EQ(page->GetValue("//DateSteps/PrevMonth"), "15/02/2021");
  EXPECT_EQ(page->GetValue("//DateSteps/NextMonth"), "15/04/2021");
  EXPECT_EQ(page->GetValue("//DateSteps/NextYear"), "15/03/2022");
  // An invalid date shows this month.
  Set("ZOLT_DateValue", "45/45/2021");
  const auto today = platform::os::DecodeDateTime(platform::os::SystemClock().Now());
  const auto fallback = Page("ZOLT_PopupCalendar");
  EXPECT_EQ(fallback->GetValue("//Calendar/@Year"), std::to_string(today.Year));
  EXPECT_EQ(std::stoi(fallback->GetValue("//Calendar/@Month")), today.Month);
}

// Re-initialisation: the flags the collections read before their next request.
TEST_F(UtilsTest, SetNeedToInitializeMarksTheCollectionsOfTheNamedModuleOnly) {
  TXMLApplication& app = application.app;
  TXMLCollectionPool& pool = app.AddPool("User");
  // Builds a pooled collection with one module of the given name, in the state after a first
  // request.
  const auto poolCollection = [&](const char* moduleName) {
    auto* other = new TXMLCollection();
    TXMLModule* owned = TXMLModule::StaticClass().CreateModule(nullptr);
    owned->SetName(moduleName);
    // An arbitrary value other than zero: 0 afterwards means the module was marked, 77 that it was
    // left alone.
    owned->ServicesFileAge = 77;
    other->Add(owned);
    other->SetNeedToInitializeModules(false);  // as after its first request
    app.AddXMLCollection(pool, other);
    return other;
  };
  TXMLCollection* withModule = poolCollection("Stock");
  TXMLCollection* without = poolCollection("Orders");

  // Outside design mode only the supervisor may: nothing is marked.
  Param("ZOLT_Design", "0");
  Set("XMLModule", "Stock");
  Set("ZOLT_Supervisor", "1");
  // The ZOLT_Supervisor value in the context is not enough to pass as the supervisor.
  EXPECT_EQ(Run("ZOLT_SetNeedToInitialize"), "ZOLT_ADM_AUTHENTIFICATION_REQUIRED");
  EXPECT_FALSE(app.GetNeedToInitialize());
  EXPECT_EQ(withModule->GetModule("Stock")->ServicesFileAge, 77);

  Param("ZOLT_Design", "1");
  EXPECT_EQ(Run("ZOLT_SetNeedToInitialize"), "");
  // Both the application and the collection holding the named module are flagged; the collection
  // with "Orders" stays as it was.
  EXPECT_TRUE(app.GetNeedToInitialize());
  EXPECT_EQ(withModule->GetModule("Stock")->ServicesFileAge, 0);
  EXPECT_TRUE(withModule->GetNeedToInitializeModules());
  EXPECT_EQ(without->GetModule("Orders")->ServicesFileAge, 77);
  EXPECT_FALSE(without->GetNeedToInitializeModules());
  // With no next action given, the action fills in the dashboard. The value stays in the context,
  // so the next part has to clear it first.
  EXPECT_EQ(Value("NextAction"), "ZOLT_Dashboard");

  // "NONE" leaves no dashboard to go to.
  Set("NextAction", "");
  Set("ZOLT_NextAction", "NONE");
  EXPECT_EQ(Run("ZOLT_SetNeedToInitialize"), "");
  EXPECT_EQ(Value("NextAction"), "");
}

TEST_F(UtilsTest, UploadProgressMeetsARunningUploadAndEndsWithIt) {
  Param("ZOLT_UploadWait", "5000");
  Set("ZOLT_RequestID", "R2");
  // The upload registers its id as the host does when its request begins.
  ASSERT_FALSE(application.app.UploadRegister("R2", nullptr));
  std::thread page([&] {
    static_cast<TXMLUtilsWM*>(module)->WaitUploadProgress(*request, *request->Context(), nullptr);
  });
  // Count and object are read under one lock, as the page thread attaches its record at the same
  // time.
  const auto attached = [&] {
    const std::lock_guard<std::mutex> hold(application.app.UploadsLock);
    return application.app.Uploads.Count() == 1 && application.app.Uploads.Objects(0) != nullptr;
  };
  // Waits at most 1000 times 10 ms, about ten seconds, so a page that does not attach fails the
  // test without hanging it.
  for (int i = 0; i < 1000 && !attached(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Must stay an EXPECT: an ASSERT would leave the function with the thread still joinable, and
  // its destructor would end the process.
  EXPECT_TRUE(attached());
  // The upload's end wakes the page, which leaves no id behind.
  application.app.UploadUnregister("R2");
  page.join();
  EXPECT_EQ(application.app.Uploads.Count(), 0);
  // An empty value shows the page was woken by the upload's end; had its wait run out, it would
  // show 1.
  EXPECT_EQ(Value("ContentLength"), "");
}

TEST_F(UtilsTest, ResetSessionEmptiesTheSessionDocument) {
  const auto session = MakeRef<TXMLCursor>();
  session->LoadXML("<ZOLT_RequestSession><Cart>3</Cart></ZOLT_RequestSession>");
  request->SetSession(session.get());
  EXPECT_EQ(Run("ZOLT_ResetSession"), "");
  // Read back through the request, so the check holds whether the action empties the document or
  // replaces it.
  EXPECT_EQ(request->Session()->XML().find("Cart"), std::string::npos);
}

// --- Recording and replay

class ReplayTest : public UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    Param("ZOLT_AllowReplaySession", "1");
    Param("ZOLT_Design", "1");
    root = data + "/ReplaySessions";
    folder.Write("ZOLT_ReplaySession.xmlgram", "<XMLGram/>");
    dispatched.clear();
    // Replayed requests go to this hook. It takes a plain function, so Record and the list it
    // fills are static, and the list must be cleared for each test.
    XMLUtilsWM::ReplayDispatch.store(&Record);
  }
  void TearDown() override {
    XMLUtilsWM::ReplayDispatch.store(nullptr);
    UtilsTest::TearDown();
  }
  static void Record(IXMLRequest2* replayed, std::string_view action) {
    // Gives entries such as "Login:a:", where an empty last part means the replayed request
    // carries no recording key.
    dispatched.push_back(std::string(action) + ":" + replayed->Context()->GetValue("Field") + ":" +
                         replayed->Context()->GetValue("ZOLT_ReplaySessionID"));
  }
  std::string root;
  static inline std::vector<std::string> dispatched;
};

TEST_F(ReplayTest, StartWithoutANameTakesTheFirstFreeNumber) {
  fs::create_directories(root + "/1");
  fs::create_directories(root + "/2");
  EXPECT_EQ(Run("ZOLT_StartReplaySession"), "");
  EXPECT_EQ(Value("ZOLT_ReplaySessionID"), "3");
  // Starting picks the number but does not create its folder.
  EXPECT_FALSE(fs::exists(root + "/3"));
  // The root was created above with default permissions, so the action also narrows a folder that
  // already exists.
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ReplayTest, StartUnderAnExistingNameEmptiesItsFolder) {
  folder.Write("data/ReplaySessions/demo/Session.log", "old");
  Set("ZOLT_ReplaySessionName", "demo");
  EXPECT_EQ(Run("ZOLT_StartReplaySession"), "");
  EXPECT_TRUE(fs::is_directory(root + "/demo"));
  EXPECT_TRUE(fs::is_empty(root + "/demo"));
  EXPECT_EQ(Value("ZOLT_ReplaySessionID"), "demo");
  for (const char* name : {"../x", "a\\b", "..", "c:"}) {
    SCOPED_TRACE(name);
    Set("ZOLT_ReplaySessionName", name);
    EXPECT_EQ(Run("ZOLT_StartReplaySession"), "ERR_RELATIVE_PATH_NOT_ALLOWED");
  }
}

TEST_F(ReplayTest, RecordingAndReplayNeedTheSwitchAndOutsideDesignTheSupervisor) {
  // The switch is tested before the supervisor, and gives its own code for recording and for
  // replaying. The codes are compared exactly as spelled.
  Param("ZOLT_AllowReplaySession", "0");
  EXPECT_EQ(Run("ZOLT_StartReplaySession"), "ERR_CANNNOT_RECORD_REPLAY_SESSION_WITHOUT_ZOLT_DEBUG");
  EXPECT_EQ(Run("ZOLT_StopReplaySession"), "ERR_CANNNOT_RECORD_REPLAY_SESSION_WITHOUT_ZOLT_DEBUG");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "ERR_CANNNOT_REPLAY_REPLAY_SESSION_WITHOUT_ZOLT_DEBUG");
  Param("ZOLT_AllowReplaySession", "1");
  Param("ZOLT_Design", "0");
  Set("ZOLT_Supervisor", "1");
  EXPECT_EQ(Run("ZOLT_StartReplaySession"), "ZOLT_ADM_AUTHENTIFICATION_REQUIRED");
  // ReplaySessionID names the recording to replay, while ZOLT_ReplaySessionID is the key of one in
  // progress.
  Set("ReplaySessionID", "1");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "ZOLT_ADM_AUTHENTIFICATION_REQUIRED");
}

TEST_F(ReplayTest, RecordedRequestsHoldNoSecretsAndReplayInOrderUnrecorded) {
  Set("ZOLT_ReplaySessionName", "7");
  EXPECT_EQ(Run("ZOLT_StartReplaySession"), "");
  // The cookie carries the key that clients must send back to be recorded, and it differs from the
  // name "7".
  const platform::host::TCookie started = response->Cookies().back();
  ASSERT_EQ(started.Name, "ZOLT_ReplaySessionID");
  // Plays a separate client sending the given key, and returns the name of the file written, or an
  // empty string if nothing was recorded.
  const auto recordOneAs = [&](const std::string& key, const std::string& action,
                               const std::string& field) {
    const auto client = MakeRef<TXMLRequest>(nullptr, nullptr);
    client->SetAction(action);
    TWideStrings cookies;
    cookies.Add("ZOLT_ReplaySessionID=" + key);
    cookies.Add("ZOLT_Session=0123456789ABCDEF");
    client->SetCookies(cookies);
    TWideStrings headers;
    // The same cookies also appear as a raw header, so removing them from the cookie list alone
    // would not be enough.
    headers.Add("Cookie=ZOLT_ReplaySessionID=" + key + "; ZOLT_Session=0123456789ABCDEF");
    client->SetHTTPFields(headers);
    client->Context()->SetValue("Field", field);
    client->Context()->SetValue("Request.URL", "/" + action + "?ZOLT_Password=s3cret&lang=fr");
    client->Context()->SetValue("UserPassword", "s3cret");
    // Holds the password under a name that does not say so, and must be missing from the file too.
    client->Context()->SetValue("Confirm", "s3cret");
    return XMLUtilsWM::RecordRequest(*client, application.app.InitParams.get());
  };
  const auto recordOne = [&](const std::string& action, const std::string& field) {
    return recordOneAs(started.Value, action, field);
  };
  // The recording's name is not its key: a client that names it is not recorded.
  EXPECT_EQ(recordOneAs("7", "Intrusion", "x"), "");
  // The refused request above used up no number.
  EXPECT_EQ(recordOne("Login", "a"), "0001.xml");
  EXPECT_EQ(recordOne("Orders", "b"), "0002.xml");
  EXPECT_EQ(recordOne("Logout", "c"), "0003.xml");

  const std::string log = XMLUtils::ReadStringFromFile(root + "/7/Session.log");
  EXPECT_EQ(log, "Login=0001.xml\r\nOrders=0002.xml\r\nLogout=0003.xml\r\n");
  std::ifstream raw(root + "/7/Session.log", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  // The log is stored as UTF-16, little-endian, with a byte order mark: FF FE, then "L" and a zero
  // byte. The explicit length keeps that zero in the expected string.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFEL\0", 4));
  for (const char* name : {"0001.xml", "Session.log"}) {
    SCOPED_TRACE(name);
    const std::string text = XMLUtils::ReadStringFromFile(root + "/7/" + name);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("0123456789ABCDEF"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat((root + "/7/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(fs::status(root + "/7").permissions() & fs::perms::all, fs::perms::owner_all);

  // The replay comes from a request that is not recorded itself.
  Set("ZOLT_ReplaySessionID", "");
  Set("ReplaySessionID", "7");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "");
  EXPECT_EQ(Value("HTTPSessionRequestCount"), "3");
  EXPECT_EQ(Value("HTTPSessionAction"), "Logout");
  // The order is that of the log, and the empty key at the end shows that a replay does not record
  // itself.
  EXPECT_EQ(dispatched, std::vector<std::string>({"Login:a:", "Orders:b:", "Logout:c:"}));
}

TEST_F(ReplayTest, EachReplayedRequestStepsTheProgressReplayPage) {
  // The replaying page streams to a client.
  const auto web = MakeRef<platform::host::TMemoryWebRequest>(
      "GET", std::vector<std::pair<std::string, std::string>>{});
  // The fixture's first request has no web request to stream to. The collection still points to
  // the old one, so it must get the new one before the next run, and the parameters must be set
  // again.
  request = MakeRef<TXMLRequest>(web, response);
  request->SetInitParams(application.app.InitParams.get());
  collection->SetXMLRequest(request.get());
  // Replaces the empty gram from SetUp. The maximum comes from the number of recorded requests,
  // and the label from the action being replayed.
  folder.Write("ZOLT_ReplaySession.xmlgram",
               "<XMLGram><Progress Name=\"ProgressReplay\" UpdateMode=\"VALUE\" "
               "MaxField=\"HTTPSessionRequestCount\" ProgressLabel=\"{$HTTPSessionAction}\" "
               "EndLabel=\"Replayed\"/></XMLGram>");
  for (const char* page : {"ZOLT_Progress.Header.html", "ZOLT_Progress.Footer.html"})
    fs::copy_file(std::string(ZOLT_SOURCE_DIR) + "/tests/Modules/fixtures/" + page,
                  folder.Path() + "/" + page);
  folder.Write("data/ReplaySessions/4/0001.xml", "<ZOLT_Request/>");
  folder.Write("data/ReplaySessions/4/0002.xml", "<ZOLT_Request/>");
  folder.Write("data/ReplaySessions/4/0003.xml", "<ZOLT_Request/>");
  folder.Write("data/ReplaySessions/4/Session.log",
               "Login=0001.xml\r\nOrders=0002.xml\r\nLogout=0003.xml\r\n");
  Set("ReplaySessionID", "4");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "");
  EXPECT_EQ(dispatched.size(), 3u);
  const std::string written = web->Written();
  const auto at = [&](const std::string& text) { return written.find(text); };
  ASSERT_EQ(at("<html><body>"), 0u) << written;
  // Percentages are cut, not rounded: 2 of 3 gives 66.
  const size_t first = at("SPC(1,3);SPBW(33);SPL('Login')");
  const size_t second = at("SPC(2,3);SPBW(66);SPL('Orders')");
  const size_t last = at("SPC(3,3);SPBW(100);SPL('Logout')");
  // The positions must be checked first: npos is the largest value, so a missing last step would
  // pass the order checks below.
  ASSERT_NE(first, std::string::npos) << written;
  ASSERT_NE(second, std::string::npos) << written;
  ASSERT_NE(last, std::string::npos) << written;
  EXPECT_LT(first, second);
  EXPECT_LT(second, last);
  EXPECT_NE(written.find("STE('Replayed')", last), std::string::npos) << written;
  // The closing text is 15 characters long, with its line feed.
  EXPECT_EQ(written.substr(written.size() - 15), "</body></html>\n");
  EXPECT_EQ(Value("ZOLT_Progress.Current"), "3");
}

TEST_F(ReplayTest, ReplayRefusesWhileRecordingAndOutsideTheRoot) {
  // An empty log is a valid recording with no requests, which replays without error and counts 0.
  folder.Write("data/ReplaySessions/5/Session.log", "");
  // Has a log of its own, so a refusal is due to its place and not to a missing recording.
  folder.Write("elsewhere/Session.log", "");
  // Any key here means a recording is in progress, even when another one is to be replayed.
  Set("ZOLT_ReplaySessionID", "9");
  Set("ReplaySessionID", "5");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "ERR_MUST_STOP_REPLAY_SESSION_BEFORE_REPLAYING");
  Set("ZOLT_ReplaySessionID", "");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "");
  EXPECT_EQ(Value("HTTPSessionRequestCount"), "0");
  Set("ReplaySessionID", "../../elsewhere");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "ERR_RELATIVE_PATH_NOT_ALLOWED");
  Set("ReplaySessionPath", folder.Path() + "/elsewhere");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "ERR_RELATIVE_PATH_NOT_ALLOWED");
  // The path takes precedence: ReplaySessionID still holds the refused value, yet this run
  // succeeds.
  Set("ReplaySessionPath", root + "/5");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "");
  // Lies inside the root but does not exist, which gives a code of its own.
  Set("ReplaySessionPath", root + "/6");
  EXPECT_EQ(Run("ZOLT_ReplaySession"), "ERR_NO_REPLAY_SESSION");
}

}  // namespace
}  // namespace zolt::testsupport
