/*
 * Checks which profile a request gets from LoadProfile. A user with an own file gets just that
 * file's values; otherwise the request gets a default merged from two master files. Loaded
 * profiles are kept and shared between requests, and a changed file gives new objects while
 * requests already running keep the old ones. The user id and the macros in the folder name come
 * from the request, so the tests also check that neither can lead to another file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Source/Core/XMLContext.h"
#include "tests/Server/SecurityFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using platform::automation::Ref;
using testsupport::FailureOf;

// Other comes first, so GERMAN shows that the first profile was taken and FRENCH that Shop was
// found by name. Theme is in both files with different values, Language and Rows only in this one,
// and Currency only in the other.
constexpr const char* kDefaults =
    "<Profiles>"
    "<ZOLT_Profile><ZOLT_ProfileName>Other</ZOLT_ProfileName><Language>GERMAN</Language>"
    "</ZOLT_Profile>"
    "<ZOLT_Profile><ZOLT_ProfileName>Shop</ZOLT_ProfileName><Language>FRENCH</Language>"
    "<Theme>blue</Theme><Rows>10</Rows></ZOLT_Profile>"
    "</Profiles>";
constexpr const char* kProfiles =
    "<Profiles>"
    "<ZOLT_Profile><ZOLT_ProfileName>Shop</ZOLT_ProfileName><Theme>green</Theme>"
    "<Currency>EUR</Currency></ZOLT_Profile>"
    "</Profiles>";

class Profiles : public testsupport::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    app().ProfileDefaultsFileName = folder.Write("Defaults.xml", kDefaults);
    app().ProfilesFileName = folder.Write("Profiles.xml", kProfiles);
    // Names the master profile to take from both files.
    app().GlobalParams->SetValue("ZOLT_ProfileName", "Shop");
    Init("ZOLT_ProfileDir", folder / "users");
    std::filesystem::create_directories(folder / "users");
  }
  void Load() { app().LoadProfile(request.get()); }
  Ref<IXMLContext2> Profile() {
    // Null as long as no profile was loaded into the request's context.
    return dynamic_cast<IXMLContext3*>(request->Context().get())->GetProfile();
  }
  void WriteUser(const std::string& id, const std::string& items) {
    Rewrite(folder / ("users/" + id + ".xml"), "<ZOLT_Profile>" + items + "</ZOLT_Profile>");
  }
};

TEST_F(Profiles, WithoutAProfileFolderNothingIsLoaded) {
  Init("ZOLT_ProfileDir", "");
  Set("ZOLT_UserID", "U1");
  Load();
  EXPECT_EQ(Profile(), nullptr);
  EXPECT_EQ(Get("ZOLT_USER_PROFILE_PATH"), "");
}

// Merged for Shop, Theme is green because the profiles file wins over blue. Currency is added from
// there, and Language and Rows stay from the defaults. The path is set although the user has no
// file.
TEST_F(Profiles, AUserWithoutFileGetsTheDefaultsMergedWithTheProfilesFile) {
  Set("ZOLT_UserID", "U1");
  Load();
  EXPECT_EQ(Get("ZOLT_USER_PROFILE_PATH"), folder / "users/U1/");
  // The request context sees the profile's values as its own.
  EXPECT_EQ(Get("Language"), "FRENCH");
  EXPECT_EQ(Get("Theme"), "green");
  EXPECT_EQ(Get("Currency"), "EUR");
  EXPECT_EQ(Get("Rows"), "10");
  const Ref<IXMLCursor> document = request->ProfileDoc();
  EXPECT_EQ(document->NodeName(), "ZOLT_Profile");
  EXPECT_EQ(document->GetValue("Theme"), "green");
  EXPECT_EQ(document->GetValue("Currency"), "EUR");
  EXPECT_EQ(document->GetValue("Language"), "FRENCH");
}

// The first profile is chosen in each file separately: Other in the defaults gives GERMAN, and
// Shop, the only one in the profiles file, gives green.
TEST_F(Profiles, AnUnknownMasterProfileNameTakesTheFirstOfEachFile) {
  app().GlobalParams->SetValue("ZOLT_ProfileName", "Nobody");
  Set("ZOLT_UserID", "U1");
  Load();
  EXPECT_EQ(Get("Language"), "GERMAN");
  EXPECT_EQ(Get("Theme"), "green");
}

TEST_F(Profiles, AUserFileIsCachedUntilItChanges) {
  WriteUser("U1", "<Language>SPANISH</Language>");
  Set("ZOLT_UserID", "U1");
  Load();
  EXPECT_EQ(Get("Language"), "SPANISH");
  EXPECT_EQ(Get("Theme"), "");  // a user's own file is not merged with the defaults
  // Holding these references also keeps the old objects alive, so a new object cannot get the same
  // address and spoil the comparisons below.
  const Ref<IXMLContext2> first = Profile();
  const Ref<IXMLCursor> firstDoc = request->ProfileDoc();

  NewRequest();
  Set("ZOLT_UserID", "U1");
  Load();
  EXPECT_EQ(Profile().get(), first.get());
  EXPECT_EQ(request->ProfileDoc().get(), firstDoc.get());

  WriteUser("U1", "<Language>ITALIAN</Language>");
  NewRequest();
  Set("ZOLT_UserID", "U1");
  Load();
  EXPECT_NE(Profile().get(), first.get());
  EXPECT_EQ(Get("Language"), "ITALIAN");
  // What the first requests hold is not changed by the reload.
  EXPECT_EQ(first->GetValue("Language"), "SPANISH");
  EXPECT_EQ(firstDoc->GetValue("Language"), "SPANISH");
}

TEST_F(Profiles, UserPsnStandsInForAMissingUserID) {
  WriteUser("P7", "<Language>DUTCH</Language>");
  Set("USER_PSN", "P7");
  Load();
  EXPECT_EQ(Get("Language"), "DUTCH");
}

struct TUnsafeCase {
  const char* name;
  const char* folder;  // below the test folder; {$Dir} comes from the request
  const char* dir;
  const char* userID;
};

class UnsafeNames : public Profiles, public ::testing::WithParamInterface<TUnsafeCase> {};

// In each case the request falls back to the default profile, hence FRENCH, and no profile path is
// set. SECRET would mean that one of the two planted files was read.
TEST_P(UnsafeNames, NeverNameAFileOutsideTheFolder) {
  const TUnsafeCase& c = GetParam();
  // A profile file the values would reach if they were used as they stand.
  Rewrite(folder / "secret.xml", "<ZOLT_Profile><Language>SECRET</Language></ZOLT_Profile>");
  Rewrite(folder / "users/secret.xml", "<ZOLT_Profile><Language>SECRET</Language></ZOLT_Profile>");
  Init("ZOLT_ProfileDir", folder / c.folder);
  Set("Dir", c.dir);
  Set("ZOLT_UserID", c.userID);
  Load();
  EXPECT_EQ(Get("Language"), "FRENCH");
  EXPECT_EQ(Get("ZOLT_USER_PROFILE_PATH"), "");
}

// With the id "../secret" below users, the plain path would be users/../secret.xml, the file
// beside the folder. In MacroEmpty it would be users//secret.xml, still inside users, but an empty
// value drops the level the macro stands for and is refused too.
const TUnsafeCase kUnsafeCases[] = {
    {"IdWithSlash", "users", "", "../secret"},
    {"IdDotDot", "users", "", ".."},
    {"IdWithBackslash", "users", "", "..\\secret"},
    {"MacroWithSlash", "{$Dir}", "users/..", "secret"},
    {"MacroDotDot", "users/{$Dir}", "..", "secret"},
    {"MacroEmpty", "users/{$Dir}", "", "secret"},
};

INSTANTIATE_TEST_SUITE_P(Values, UnsafeNames, ::testing::ValuesIn(kUnsafeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the cases above: a value that is one plain folder name is accepted and
// becomes part of the path.
TEST_F(Profiles, APlainMacroValueChoosesTheUsersFolder) {
  std::filesystem::create_directories(folder / "users/shop2");
  Rewrite(folder / "users/shop2/U1.xml", "<ZOLT_Profile><Language>CZECH</Language></ZOLT_Profile>");
  Init("ZOLT_ProfileDir", folder / "users/{$Shop}");
  Set("Shop", "shop2");
  Set("ZOLT_UserID", "U1");
  Load();
  EXPECT_EQ(Get("Language"), "CZECH");
  EXPECT_EQ(Get("ZOLT_USER_PROFILE_PATH"), folder / "users/shop2/U1/");
}

TEST_F(Profiles, TheDefaultProfileIsRebuiltWhenTheProfilesFileChanges) {
  // The first check builds the default that the later ones are compared with.
  app().CheckProfilesFile();
  const Ref<IXMLContext2> first = app().DefaultProfileValues();
  EXPECT_EQ(first->GetValue("Theme"), "green");
  // Only the profiles file is watched.
  Rewrite(app().ProfileDefaultsFileName,
          "<Profiles><ZOLT_Profile><Rows>99</Rows></ZOLT_Profile></Profiles>");
  app().CheckProfilesFile();
  EXPECT_EQ(app().DefaultProfileValues().get(), first.get());
  Rewrite(app().ProfilesFileName,
          "<Profiles><ZOLT_Profile><Theme>red</Theme></ZOLT_Profile></Profiles>");
  app().CheckProfilesFile();
  // The rebuild reads both files, so the earlier change to the defaults shows up now as well.
  // Neither new file names its profile, so the first one in each is used.
  EXPECT_EQ(app().DefaultProfileValues()->GetValue("Theme"), "red");
  EXPECT_EQ(app().DefaultProfileValues()->GetValue("Rows"), "99");
  EXPECT_EQ(first->GetValue("Theme"), "green");
}

TEST_F(Profiles, MissingMasterFilesGiveAnEmptyDefault) {
  std::filesystem::remove(app().ProfilesFileName);
  std::filesystem::remove(app().ProfileDefaultsFileName);
  Set("ZOLT_UserID", "U1");
  Load();
  // The profile is an empty object and not null, so a request can read from it as usual.
  EXPECT_EQ(Profile()->Count(), 0);
  EXPECT_EQ(Get("Theme"), "");
}

TEST_F(Profiles, AProfileFileThatCannotBeLoadedFailsTheRequest) {
  WriteUser("U1", "<Broken>");
  Set("ZOLT_UserID", "U1");
  EXPECT_NE(FailureOf([&] { Load(); }), "");
  ASSERT_NE(request->GetLogErrors(), nullptr);
  // The last line of the log is the method that was running, added after whatever was logged
  // before it.
  EXPECT_EQ(request->GetLogErrors()->Strings(request->GetLogErrors()->Count() - 1),
            "TXMLApplication.LoadProfile");
}

TEST_F(Profiles, ConcurrentRequestsOfOneUserShareOneCompleteEntry) {
  WriteUser("U1", "<A>1</A><B>2</B><C>3</C>");
  // Sized before the threads start, so each thread writes its own element and needs no lock.
  std::vector<Ref<IXMLContext2>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      const Ref<TXMLRequest> own = MakeBareRequest();
      own->Context()->SetValue("ZOLT_UserID", "U1");
      app().LoadProfile(own.get());
      seen[i] = dynamic_cast<IXMLContext3*>(own->Context().get())->GetProfile();
    });
  for (auto& thread : threads) thread.join();
  for (const auto& values : seen) {
    ASSERT_NE(values, nullptr);
    // All three values must be there: an entry handed out while another thread was still filling
    // it would have fewer.
    EXPECT_EQ(values->Count(), 3);
  }
}

}  // namespace
}  // namespace zolt
