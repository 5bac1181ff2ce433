#include "Source/Modules/XMLProfileWM.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Server/App/XMLComponent.h"
#include "tests/Modules/ModuleFixture.h"
#include "tests/support/CaseName.h"

namespace zolt::testsupport {
namespace {

class ProfileTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    Security(kSecurityXML);
    folder.Write("ProfileItems.xml",
                 "<ProfileItems><Groups>"
                 "<Group><Name>Look</Name><Kind>Tool</Kind></Group>"
                 "<Group><Name>Old</Name><Kind>Tool</Kind></Group>"
                 "<Group><Name>Empty</Name><Kind>Tool</Kind></Group>"
                 "<Group><Name>Admin</Name><Kind>Tool</Kind></Group></Groups>"
                 "<ProfileItem><Name>Theme</Name><Permissions>Public</Permissions>"
                 "<Choices><Choice>blue</Choice><Choice>red</Choice><Choice>vert \xC3\xA9t\xC3\xA9"
                 "</Choice></Choices></ProfileItem>"
                 "<ProfileItem><Name>Color</Name><Permissions>Public</Permissions>"
                 "<Groups><Group><Name>Look</Name><Kind>Tool</Kind></Group></Groups></ProfileItem>"
                 "<ProfileItem><Name>Quota</Name>"
                 "<Groups><Group><Name>Admin</Name><Kind>Tool</Kind></Group></Groups></ProfileItem>"
                 "<ProfileItem><Name>Skin</Name><Permissions>Deprecated</Permissions>"
                 "<Groups><Group><Name>Old</Name><Kind>Tool</Kind></Group></Groups></ProfileItem>"
                 "</ProfileItems>");
    folder.Write("Profiles.xml",
                 "<Profiles><ZOLT_Profile><ZOLT_ProfileName>Default</ZOLT_ProfileName>"
                 "<Color>blue</Color><Quota>10</Quota></ZOLT_Profile></Profiles>");
    app().InitParams->SetValue("ZOLT_ProfileDir", folder / "profiles");
    app().GlobalParams->SetValue("ZOLT_ProfileName", "Default");
    module = Create<TXMLProfileWM>();
  }
  std::string ProfileFile(const std::string& id) { return folder / ("profiles/" + id + ".xml"); }
  std::string Stored(const std::string& id, const std::string& item) {
    auto cursor = platform::automation::MakeRef<TXMLCursor>();
    cursor->Load(ProfileFile(id));
    return cursor->GetValue(item);
  }
  TXMLProfileWM* module = nullptr;
};

TEST_F(ProfileTest, GroupFiguresAndDisplay) {
  module->CheckProfileItemsFile();
  const auto& items = module->ProfileItemsFile;
  EXPECT_EQ(items->GetValue("Groups/Group[Name='Look']/Public"), "1");
  EXPECT_EQ(items->GetValue("Groups/Group[Name='Look']/Display"), "Everyone");
  EXPECT_EQ(items->GetValue("Groups/Group[Name='Admin']/System"), "1");
  EXPECT_EQ(items->GetValue("Groups/Group[Name='Admin']/Display"), "Administrators");
  EXPECT_EQ(items->GetValue("Groups/Group[Name='Old']/Display"), "Supervisors");
  EXPECT_EQ(items->GetValue("Groups/Group[Name='Empty']/Display"), "None");
  EXPECT_EQ(items->GetValue("Groups/Group[Name='Empty']/Deprecated"), "0");
}

TEST_F(ProfileTest, UpdateStoresOnlyPublicItemsForAnOrdinaryCaller) {
  Set("ZOLT_Authenticated", "1");
  Set("ZOLT_UserID", "7");
  Set("Profile.Color", "red");
  Set("Profile.Quota", "999");
  Set("Profile.ZOLT_Language", "fr");
  Set("Profile.ZOLT_Authenticated", "1");
  module->ZOLT_UpdateProfileAfterXMLGram(nullptr, {}, NewOutput());
  EXPECT_EQ(Stored("7", "Color"), "red");
  EXPECT_EQ(Stored("7", "Quota"), "10");  // from the master, the posted value is skipped
  EXPECT_EQ(Stored("7", "ZOLT_Language"), "fr");
  EXPECT_EQ(Stored("7", "ZOLT_ProfileName"), "Default");
  EXPECT_EQ(Stored("7", "ZOLT_Authenticated"), "");
  EXPECT_EQ(Value("Color"), "red");
}

TEST_F(ProfileTest, AnItemWithChoicesTakesOnlyThoseAndAnyOtherValueStoresNothing) {
  Set("ZOLT_Authenticated", "1");
  Set("ZOLT_UserID", "7");
  Set("Profile.Theme", "vert \xC3\xA9t\xC3\xA9");
  module->ZOLT_UpdateProfileAfterXMLGram(nullptr, {}, NewOutput());
  ASSERT_EQ(Stored("7", "Theme"), "vert \xC3\xA9t\xC3\xA9");
  const std::string before = ReadFile(ProfileFile("7"));
  // A posted value beside a good one: neither is stored.
  Set("Profile.Color", "dark");
  Set("Profile.Theme", "purple");
  EXPECT_EQ(FailureText([&] { module->ZOLT_UpdateProfileAfterXMLGram(nullptr, {}, NewOutput()); }),
            "ZOLT_INVALID_PROFILE_VALUE");
  EXPECT_EQ(ReadFile(ProfileFile("7")), before);
  Set("Profile.Theme", "");
  Set("ProfileName", "Theme");
  Set("ProfileValue", "Blue");  // choices compare as they stand
  EXPECT_EQ(
      FailureText([&] { module->ZOLT_UpdateProfileValueAfterXMLGram(nullptr, {}, NewOutput()); }),
      "ZOLT_INVALID_PROFILE_VALUE");
  EXPECT_EQ(ReadFile(ProfileFile("7")), before);
  Set("ProfileValue", "red");
  module->ZOLT_UpdateProfileValueAfterXMLGram(nullptr, {}, NewOutput());
  EXPECT_EQ(Stored("7", "Theme"), "red");
}

TEST_F(ProfileTest, AnUnauthenticatedCallerMakesNoProfileFile) {
  // A registered user's id and an anonymous visitor's own id alike.
  for (const std::string id : {"7", "guest-12"}) {
    Set("USER_PSN", id);
    EXPECT_EQ(FailureText([&] { module->ZOLT_FormProfileAfterXMLGram(nullptr, {}, NewOutput()); }),
              "ZOLT_AUTHENTIFICATION_REQUIRED");
    Set("Profile.Color", "green");
    EXPECT_EQ(
        FailureText([&] { module->ZOLT_UpdateProfileAfterXMLGram(nullptr, {}, NewOutput()); }),
        "ZOLT_AUTHENTIFICATION_REQUIRED");
    EXPECT_FALSE(std::filesystem::exists(ProfileFile(id))) << id;
  }
  // Once the login checked the caller, the form makes the file.
  Set("ZOLT_Authenticated", "1");
  module->ZOLT_FormProfileAfterXMLGram(nullptr, {}, NewOutput());
  EXPECT_EQ(Value("ProfileFile"), ProfileFile("guest-12"));
  EXPECT_EQ(Stored("guest-12", "Color"), "blue");
}

TEST_F(ProfileTest, UpdateValueWithoutFileWritesNothingAndUnknownMasterFails) {
  Set("USER_PSN", "guest-1");
  Set("ProfileName", "Color");
  Set("ProfileValue", "green");
  module->ZOLT_UpdateProfileValueAfterXMLGram(nullptr, {}, NewOutput());
  EXPECT_FALSE(std::filesystem::exists(ProfileFile("guest-1")));
  Set("ZOLT_Authenticated", "1");
  module->ZOLT_UpdateProfileValueAfterXMLGram(nullptr, {}, NewOutput());
  EXPECT_FALSE(std::filesystem::exists(ProfileFile("guest-1")));
  Set("ZOLT_ProfileName", "Missing");
  EXPECT_EQ(FailureText([&] { module->ZOLT_RestoreProfileAfterXMLGram(nullptr, {}, NewOutput()); }),
            "ZOLT_PROFILE_NOT_FOUND");
}

TEST_F(ProfileTest, BadUserIDsAreRefused) {
  for (const std::string id : {"", "..", "a/b", "a\\b", "c:x"}) {
    Set("USER_PSN", id);
    EXPECT_EQ(FailureText([&] { module->GetProfileFileName(id); }),
              "ZOLT_AUTHENTIFICATION_REQUIRED")
        << id;
  }
}

// The catalogue is read again when its file changes, and only then while file ages are watched.
TEST_F(ProfileTest, TheCatalogueIsReloadedWhenItsFileChanges) {
  module->CheckProfileItemsFile();
  EXPECT_EQ(module->ProfileItemsFile->GetValue("Groups/Group[Name='Admin']/Display"),
            "Administrators");
  const auto rewrite = [&](const std::string& permissions, int seconds) {
    folder.Write("ProfileItems.xml",
                 "<ProfileItems><Groups><Group><Name>Admin</Name><Kind>Tool</Kind></Group>"
                 "</Groups><ProfileItem><Name>Quota</Name><Permissions>" +
                     permissions +
                     "</Permissions><Groups><Group><Name>Admin</Name><Kind>Tool</Kind></Group>"
                     "</Groups></ProfileItem></ProfileItems>");
    std::filesystem::last_write_time(
        folder / "ProfileItems.xml",
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds));
  };
  rewrite("Public", 10);
  module->CheckProfileItemsFile();
  EXPECT_EQ(module->ProfileItemsFile->GetValue("Groups/Group[Name='Admin']/Display"), "Everyone");
  EXPECT_EQ(module->ProfileItemsFile->Select("Groups/Group")->Count(), 1);

  const bool watched = XMLCursor::CheckFileAgeOn.exchange(false);
  rewrite("Deprecated", 20);
  module->CheckProfileItemsFile();
  XMLCursor::CheckFileAgeOn = watched;
  EXPECT_EQ(module->ProfileItemsFile->GetValue("Groups/Group[Name='Admin']/Display"), "Everyone");

  std::filesystem::remove(folder / "ProfileItems.xml");
  EXPECT_NE(FailureText([&] { module->CheckProfileItemsFile(); }), "");
  EXPECT_EQ(request->ErrorCode(), "ERR_FILE_NOT_FOUND");
}

// One request of the user per collection, as two browser windows would send them.
struct TProfileRun {
  explicit TProfileRun(const std::string& userID) {
    module = static_cast<TXMLProfileWM*>(TXMLProfileWM::StaticClass().CreateModule(nullptr));
    module->SetName("Profile");
    collection->Add(module);
    request = platform::automation::MakeRef<TXMLRequest>(
        nullptr, platform::automation::MakeRef<platform::host::TMemoryWebResponse>());
    request->Context()->SetValue("ZOLT_Authenticated", "1");
    request->Context()->SetValue("ZOLT_UserID", userID);
    collection->SetXMLRequest(request.get());
  }
  ~TProfileRun() {
    collection->SetXMLRequest(nullptr);
    TXMLCollection::Free(collection);
  }
  TProfileRun(const TProfileRun&) = delete;
  TProfileRun& operator=(const TProfileRun&) = delete;
  void SetValue(const std::string& item, const std::string& value) {
    request->Context()->SetValue("ProfileName", item);
    request->Context()->SetValue("ProfileValue", value);
    auto output = platform::automation::MakeRef<TXMLCursor>();
    output->LoadXML("<Output/>");
    module->ZOLT_UpdateProfileValueAfterXMLGram(nullptr, {}, output);
  }
  TXMLCollection* collection = new TXMLCollection();
  TXMLProfileWM* module = nullptr;
  platform::automation::Ref<TXMLRequest> request;
};

TEST_F(ProfileTest, ConcurrentSavesOfOneProfileLoseNothingAndTheFileAlwaysParses) {
  Set("ZOLT_Authenticated", "1");
  Set("ZOLT_UserID", "7");
  module->ZOLT_FormProfileAfterXMLGram(nullptr, {}, NewOutput());
  ASSERT_TRUE(std::filesystem::exists(ProfileFile("7")));
  constexpr int kSaves = 40;
  std::atomic<bool> writing{true};
  std::atomic<int> unreadable{0}, reads{0};
  std::thread reader([&] {
    while (writing) {
      auto cursor = platform::automation::MakeRef<TXMLCursor>();
      if (!FailureText([&] { cursor->Load(ProfileFile("7")); }).empty() ||
          cursor->GetValue("ZOLT_ProfileName") != "Default")
        ++unreadable;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string item : {"Color", "ZOLT_Language"})
    writers.emplace_back([item] {
      TProfileRun run("7");
      for (int i = 0; i < kSaves; ++i) run.SetValue(item, item + std::to_string(i));
    });
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(unreadable, 0) << reads << " reads";
  EXPECT_EQ(Stored("7", "Color"), "Color" + std::to_string(kSaves - 1));
  EXPECT_EQ(Stored("7", "ZOLT_Language"), "ZOLT_Language" + std::to_string(kSaves - 1));
  EXPECT_EQ(Stored("7", "Quota"), "10");
}

TEST_F(ProfileTest, GenerateProfilesGivesEveryUserAProfileWithTheCallersValues) {
  Security(
      "<Security><Users><User><ID>7</ID><Name>alice</Name></User>"
      "<User><ID>8</ID><Name>bob</Name></User>"
      "<User><ZOLT_UserID>9</ZOLT_UserID><Name>old</Name></User></Users></Security>");
  folder.Write("profiles/8.xml",
               "<ZOLT_Profile><ZOLT_ProfileName>Default</ZOLT_ProfileName><Color>green</Color>"
               "<Note>kept</Note></ZOLT_Profile>");
  Set("ZOLT_Language", "fr");
  Set("Profile.Quota", "25");
  Set("ZOLT_UserID", "1");  // the supervisor's own
  // Outside design mode only the supervisor may.
  Set("ZOLT_Supervisor", "1");
  EXPECT_NE(FailureText([&] { module->ZOLT_GenerateProfilesAfterXMLGram(nullptr, {}, {}); }), "");
  EXPECT_FALSE(std::filesystem::exists(ProfileFile("7")));

  app().InitParams->SetValue("ZOLT_Design", "1");
  request->ClearErrors();
  EXPECT_EQ(FailureText([&] { module->ZOLT_GenerateProfilesAfterXMLGram(nullptr, {}, {}); }), "");
  for (const std::string id : {"7", "8", "9"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(std::filesystem::exists(ProfileFile(id)));
    EXPECT_EQ(Stored(id, "ZOLT_Language"), "fr");
    EXPECT_EQ(Stored(id, "Quota"), "25");
  }
  EXPECT_EQ(Stored("7", "Color"), "blue");  // new: from the master profile
  EXPECT_EQ(Stored("8", "Color"), "green");
  EXPECT_EQ(Stored("8", "Note"), "kept");
  // The caller stays who it was, and the trust of the run ends with it; the inner updates
  // leave no next action of theirs (their form would run for the caller).
  EXPECT_EQ(Value("NextAction"), "");
  EXPECT_EQ(Value("ZOLT_UserID"), "1");
  EXPECT_EQ(Value("Profile.ZOLT_Language"), "");
  Set("ZOLT_UserID", "");
  Set("ZOLT_Authenticated", "");
  Set("USER_PSN", "8");
  EXPECT_EQ(FailureText([&] { module->ZOLT_FormProfileAfterXMLGram(nullptr, {}, NewOutput()); }),
            "ZOLT_AUTHENTIFICATION_REQUIRED");
}

TEST_F(ProfileTest, FormProfileXMLServiceNamesTheComponentItCannotDescribe) {
  for (int i = 0; i < module->ComponentCount(); ++i)
    if (auto* action = dynamic_cast<TCustomXMLComponent*>(module->Components(i)))
      action->SetXMLPath(folder.Path() + "/");
  folder.Write("ZOLT_FormProfileXMLService.xmlgram", "<XMLGram/>");
  folder.Write("ZOLT_FormProfileXMLService.xsl",
               "<xsl:stylesheet version=\"1.0\" "
               "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>");
  folder.Write("ZOLT_FormProfile.xsl",
               "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
               "<xsl:template match=\"/\"><xsl:value-of select=\"ZOLT_Profile/Color\"/>"
               "</xsl:template></xsl:stylesheet>");
  const struct {
    const char* Service;
    std::string Code, Message;
  } cases[] = {
      {"Nothing", "COMPONENT_NOT_FOUND", "Cannot find component[Nothing]"},
      // The catalogue of the service items lies beside the program, in the application's root;
      // the test takes it away.
      {"ZOLT_FormProfile", "FILE_NOT_FOUND",
       "FileName not found: " + XMLUtils::CombinePath(XMLApp::ProgramFolder(), "ProfileItems.xml")},
  };
  std::filesystem::remove(XMLUtils::CombinePath(XMLApp::ProgramFolder(), "ProfileItems.xml"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Service);
    request->ClearErrors();
    Set("XMLService", c.Service);
    EXPECT_EQ(FailureText([&] { collection->Execute("ZOLT_FormProfileXMLService"); }), c.Code);
    std::string logged;
    if (TWideStrings* errors = request->GetLogErrors())
      for (int i = 0; i < errors->Count(); ++i) logged += errors->Strings(i) + "\n";
    EXPECT_NE(logged.find(c.Message), std::string::npos) << logged;
  }
}

// The login form stores the language the visitor chose in the profile, through the profile
// module of the same collection.
TEST_F(ProfileTest, TheLoginFormStoresAChangedLanguageInTheProfile) {
  auto* security = Create<TXMLSecurityWM>();
  Set("ZOLT_Authenticated", "1");
  Set("ZOLT_UserID", "7");
  folder.Write("profiles/7.xml",
               "<ZOLT_Profile><ZOLT_ProfileName>Default</ZOLT_ProfileName></ZOLT_Profile>");
  const auto showForm = [&](const std::string& language) {
    Set("ZOLT_Language", language);
    bool skip = false;
    security->ZOLT_FormLoginBeforeXMLGram(nullptr, {}, NewOutput(), skip);
  };
  // The request's empty profile document holds no language: the new one is stored.
  showForm("de");
  EXPECT_EQ(Stored("7", "ZOLT_Language"), "de");

  auto profile = platform::automation::MakeRef<TXMLCursor>();
  profile->LoadXML("<ZOLT_Profile><ZOLT_Language>en</ZOLT_Language></ZOLT_Profile>");
  request->SetProfileDoc(profile.get());
  showForm("en");  // unchanged: nothing is written
  EXPECT_EQ(Stored("7", "ZOLT_Language"), "de");
  showForm("fr");
  EXPECT_EQ(Stored("7", "ZOLT_Language"), "fr");
  EXPECT_EQ(profile->GetValue("ZOLT_Language"), "fr");

  app().InitParams->SetValue("ZOLT_SecurityLevel", "none");
  showForm("it");
  EXPECT_EQ(Stored("7", "ZOLT_Language"), "fr");
}

struct ScanCase {
  std::string name;
  std::string text;
  std::vector<std::string> expected;
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, CollectsNames) {
  std::vector<std::string> names;
  ScanProfileItemNames(GetParam().text, names);
  EXPECT_EQ(names, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTest,
    ::testing::Values(
        ScanCase{"Parenthesis", "concat(ZOLT_Profile/Color)", {"Color"}},
        ScanCase{"BracketKept", "ZOLT_Profile/Color]x", {"Color]x"}},
        ScanCase{"OnceWithoutCase", "ZOLT_Profile/A ZOLT_Profile/a,ZOLT_Profile/B}", {"A", "B"}},
        ScanCase{"ToTheEnd", "{ZOLT_Profile/Skin", {"Skin"}},
        ScanCase{"Stops", "ZOLT_Profile/X-1'ZOLT_Profile/Y\"", {"X", "Y"}},
        ScanCase{"None", "Profile/Color", {}}),
    CaseName());

}  // namespace
}  // namespace zolt::testsupport
