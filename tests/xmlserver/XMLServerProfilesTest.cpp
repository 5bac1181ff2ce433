// Profiles on the example through XMLServer: who gets a profile file, what it may hold, and the
// language a login form stores.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

namespace fs = std::filesystem;
using hosttest::Fetch;
using hosttest::TReply;

// Checks a profile from two sides, the XML files under the server's Profiles folder and the
// language the home page shows. Each test first sets its starting language or counts the files, so
// it does not depend on what an earlier test left there.
class Profiles : public SharedServerTest<AddTheStaff> {
 protected:
  static fs::path Folder() { return Server().Root() / "Profiles"; }
  // The profile files, without the lock files beside them.
  static std::vector<fs::path> ProfileFiles() {
    std::vector<fs::path> files;
    std::error_code ignored;
    // With the error code passed, a Profiles folder that does not exist yet gives an empty list
    // instead of an exception.
    for (const auto& entry : fs::recursive_directory_iterator(Folder(), ignored))
      if (entry.is_regular_file() && entry.path().extension() == ".xml") files.push_back(entry);
    return files;
  }
  static int FileCount() { return static_cast<int>(ProfileFiles().size()); }
  // The staff member's profile file: the only one the staff's requests make.
  static std::string StaffProfile() {
    // The directory order is unspecified, so the first file is the staff's only as long as there
    // is just one.
    const std::vector<fs::path> files = ProfileFiles();
    return files.empty() ? "" : ReadFile(files.front());
  }
  // The staff's language as the dealer's frame shows it on the home page.
  static std::string ShownLanguage(const TStaffSession& staff) {
    const std::string home = staff.Get(Server().Url() + "Home").body;
    const std::string marker = "<span id=\"staff-language\">";
    // From <span id="staff-language">FRENCH</span> this returns FRENCH; a page without the marker
    // gives an empty string, which fails the caller's comparison.
    const size_t at = home.find(marker);
    if (at == std::string::npos) return "";
    const size_t start = at + marker.size();
    return home.substr(start, home.find('<', start) - start);
  }
};

TEST_F(Profiles, TheLoginFormStoresEachChangedLanguageOfALoggedInUser) {
  const TStaffSession staff = LoggedInStaff(Server());
  // Starting from ENGLISH makes every step of the loop a real change, the first FRENCH included.
  ASSERT_EQ(
      staff.Post(Server().Url() + "ZOLT_UpdateProfile", "Profile.ZOLT_Language=ENGLISH").status,
      200);
  ASSERT_EQ(ShownLanguage(staff), "ENGLISH");
  for (const std::string language : {"FRENCH", "ENGLISH", "FRENCH"}) {
    EXPECT_EQ(staff.Get(Server().Url() + "ZOLT_FormLogin?ZOLT_Language=" + language).status, 200);
    EXPECT_EQ(ShownLanguage(staff), language);
    EXPECT_NE(StaffProfile().find("<ZOLT_Language>" + language + "</ZOLT_Language>"),
              std::string::npos)
        << StaffProfile();
  }
}

TEST_F(Profiles, AnonymousRequestsMakeNoProfileFile) {
  // The login comes before the count, so a file it may make is already in the number compared at
  // the end.
  LoggedInStaff(Server());
  const int before = FileCount();
  const std::string paths[] = {
      "ZOLT_FormProfile", "ZOLT_UpdateProfile?Profile.ZOLT_Language=FRENCH", "ZOLT_RestoreProfile",
      "ZOLT_UpdateProfileValue?ProfileName=ZOLT_Language&ProfileValue=FRENCH",
      "ZOLT_FormLogin?ZOLT_Language=FRENCH"};
  // Each of the five paths gets 60 requests, each under another visitor name: request 7 asks for
  // ZOLT_RestoreProfile?USER_PSN=visitor7, while a path that already has a query gets "&".
  for (int i = 0; i < 300; ++i) {
    const TReply reply = Fetch(Server().Url() + paths[i % 5] +
                               (paths[i % 5].find('?') == std::string::npos ? "?" : "&") +
                               "USER_PSN=visitor" + std::to_string(i));
    // The login form still opens for a visitor.
    if (i % 5 == 4) {
      ASSERT_EQ(reply.status, 200) << reply.body;
    }
  }
  EXPECT_EQ(FileCount(), before);
}

TEST_F(Profiles, AValueOutsideTheItemsChoicesIsRefusedAndStoresNothing) {
  const TStaffSession staff = LoggedInStaff(Server());
  // A valid value is stored first, so that the refusals below have file content to leave
  // unchanged.
  ASSERT_EQ(
      staff.Post(Server().Url() + "ZOLT_UpdateProfile", "Profile.ZOLT_Language=FRENCH").status,
      200);
  const std::string stored = StaffProfile();
  for (const std::string path :
       {"ZOLT_UpdateProfile?Profile.ZOLT_Language=KLINGON",
        "ZOLT_UpdateProfile?ZOLT_Language=KLINGON",
        "ZOLT_UpdateProfileValue?ProfileName=ZOLT_Language&ProfileValue=KLINGON"}) {
    const TReply reply = staff.Get(Server().Url() + path);
    EXPECT_NE(reply.status, 200) << path;
    EXPECT_NE(reply.body.find("ZOLT_INVALID_PROFILE_VALUE"), std::string::npos) << reply.body;
    // Comparing the file's whole text also catches a change to anything besides the language.
    EXPECT_EQ(StaffProfile(), stored) << path;
  }
  EXPECT_EQ(ShownLanguage(staff), "FRENCH");
}

}  // namespace
}  // namespace zolt::xmlservertest
