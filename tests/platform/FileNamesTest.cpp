#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/FileNames.h"
#include "tests/support/TempFolder.h"

namespace platform::os {
namespace {

using zolt::testsupport::TempFolder;

TEST(FileNames, FindsEntriesThatDifferOnlyByCase) {
  TempFolder root;
  root.Write("Temp/Fennix/ExpDatasParuVendu.xml", "<document/>");
  root.Write("Temp/Fennix/Équipée.jpg", "x");
  struct Case {
    std::string asked, found;
  } cases[] = {
      {"Temp/Fennix/ExpDatasParuVendu.xml", "Temp/Fennix/ExpDatasParuVendu.xml"},
      {"TEMP/Fennix/ExpDatasParuVendu.xml", "Temp/Fennix/ExpDatasParuVendu.xml"},
      {"temp/FENNIX/expdatasparuvendu.XML", "Temp/Fennix/ExpDatasParuVendu.xml"},
      {"TEMP/fennix/éQUIPÉE.JPG", "Temp/Fennix/Équipée.jpg"},
      // From the first component that matches nothing, the rest stays as written.
      {"TEMP/Fennix/New.log", "Temp/Fennix/New.log"},
      {"TEMP/Missing/fennix", "Temp/Missing/fennix"},
      {"TEMP/", "Temp/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePathCase(root / c.asked), root / c.found) << c.asked;
}

TEST(FileNames, ExactSpellingWinsThenNameOrder) {
  TempFolder root;
  root.Write("b/TEMP/x", "");
  root.Write("b/Temp/x", "");
  EXPECT_EQ(ResolvePathCase(root / "b/Temp/x"), root / "b/Temp/x");
  EXPECT_EQ(ResolvePathCase(root / "b/TEMP/x"), root / "b/TEMP/x");
  EXPECT_EQ(ResolvePathCase(root / "b/temp/x"), root / "b/TEMP/x");  // "TEMP" sorts first
}

TEST(FileNames, RelativePathsResolveFromTheCurrentFolder) {
  TempFolder root;
  root.Write("Sub/File.txt", "");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root.Path());
  EXPECT_EQ(ResolvePathCase("sub/file.TXT"), "Sub/File.txt");
  EXPECT_EQ(ResolvePathCase("./sub/file.TXT"), "./Sub/File.txt");
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace platform::os
