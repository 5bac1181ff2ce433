// The local photo folder: names found without regard to case, from one listing of the folder.

#include "export/PhotoFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempFolder.h"

namespace fennix {
namespace {

TEST(PhotoFolderTest, FindsRegularFilesWithoutRegardToCase) {
  zolt::testsupport::TempFolder folder;
  for (const char* name : {"A.jpg", "b.JPG", "X.jpg", "x.jpg", "q.jpg"}) folder.Write(name, "j");
  std::filesystem::create_directory(folder / "c.jpg");
  std::filesystem::create_directory(folder / "Q.jpg");  // before q.jpg in name order
  std::filesystem::create_symlink(folder / "A.jpg", folder / "link.jpg");
  std::filesystem::create_symlink(folder / "none.jpg", folder / "dangling.jpg");

  struct Case {
    const char* name;
    const char* found;  // nullptr: none
  } cases[] = {
      {"A.jpg", "A.jpg"},    {"a.JPG", "A.jpg"},       {"B.jpg", "b.JPG"},
      {"X.jpg", "X.jpg"},    {"x.jpg", "x.jpg"},       {"x.JPG", "X.jpg"},  // first in name order
      {"q.jpg", "q.jpg"},    {"q.JPG", nullptr},  // the first spelling is a folder
      {"c.jpg", nullptr},    {"link.jpg", "link.jpg"}, {"dangling.jpg", nullptr},
      {"none.jpg", nullptr},
  };
  TPhotoFolder photos(folder.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> found = photos.Find(c.name);
    if (!c.found) {
      EXPECT_FALSE(found) << *found;
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, folder / c.found);
  }
  EXPECT_EQ(photos.PathOf("a.JPG"), folder / "a.JPG");
}

TEST(PhotoFolderTest, TheFolderIsListedOnceOnTheFirstName) {
  zolt::testsupport::TempFolder folder;
  folder.Write("early.jpg", "j");
  TPhotoFolder photos(folder.Path());
  EXPECT_TRUE(photos.Find("EARLY.jpg"));
  folder.Write("late.jpg", "j");
  EXPECT_FALSE(photos.Find("late.jpg"));  // the answers reflect the folder when first needed
  EXPECT_TRUE(TPhotoFolder(folder.Path()).Find("late.jpg"));
  EXPECT_FALSE(TPhotoFolder(folder / "missing").Find("early.jpg"));
}

}  // namespace
}  // namespace fennix
