#include "Source/Modules/XMLProfileWM.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "Source/Core/XMLUtilsFiles.h"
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

TEST_F(ProfileTest, UnauthenticatedCallerCannotWriteARegisteredUsersProfile) {
  Set("USER_PSN", "7");
  EXPECT_EQ(FailureText([&] { module->ZOLT_FormProfileAfterXMLGram(nullptr, {}, NewOutput()); }),
            "ZOLT_AUTHENTIFICATION_REQUIRED");
  EXPECT_FALSE(std::filesystem::exists(ProfileFile("7")));
  Set("USER_PSN", "guest-12");  // an anonymous visitor's own id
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
