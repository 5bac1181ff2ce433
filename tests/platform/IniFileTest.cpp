#include <gtest/gtest.h>

#include "platform/automation/Exceptions.h"
#include "platform/forms/IniFile.h"
#include "tests/support/TempFolder.h"

namespace platform::forms {
namespace {

using zolt::testsupport::TempFolder;

class IniFileTest : public ::testing::Test {
 protected:
  TIniFile Read(const std::string& bytes) { return TIniFile(folder_.Write("Fennix.ini", bytes)); }
  TempFolder folder_;
};

TEST_F(IniFileTest, ReadsValuesWithTheReaderRules) {
  const TIniFile ini = Read(
      "; the dealer's settings\r\n"
      "orphan=before any section\r\n"
      "[Options]\r\n"
      "  PathImages = C:\\Photos\\VO  \r\n"
      "URLImages=http://photos.example/pixtra\r\n"
      "Empty=\r\n"
      "NoEquals\r\n"
      "[PARUVENDU]\n"
      "PassWord=\"  spaced secret  \"\n"
      "Quoted='x'\n"
      "Half=\"open\n"
      "FlgInfoEquip=1\n"
      "FlgInfoEquip=2\n"
      "Equals=a=b\n"
      "[ Pixtra ]\n"
      "User=photos\n"
      "[paruvendu]\n"
      "Late=found\n"
      "FlgInfoEquip=3\n");
  struct Case {
    const char *section, *key, *expected;
  } cases[] = {
      {"Options", "PathImages", "C:\\Photos\\VO"},  // backslashes are the caller's to turn
      {"OPTIONS", "pathimages", "C:\\Photos\\VO"},
      {"options", "URLImages", "http://photos.example/pixtra"},
      {"Options", "Empty", ""},  // present but empty: empty, not the default
      {"Options", "NoEquals", "default"},
      {"Options", "Missing", "default"},
      {"Nowhere", "PathImages", "default"},
      {"", "orphan", "default"},
      {"ParuVendu", "PassWord", "  spaced secret  "},
      {"ParuVendu", "Quoted", "x"},
      {"ParuVendu", "Half", "\"open"},
      {"ParuVendu", "FlgInfoEquip", "1"},  // the first of several wins
      {"ParuVendu", "Equals", "a=b"},
      {"ParuVendu", "Late", "found"},  // a section written twice is one section
      {"PIXTRA", "user", "photos"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected)
        << "[" << c.section << "] " << c.key;
}

TEST_F(IniFileTest, MissingFileGivesEveryDefault) {
  const TIniFile ini(folder_ / "absent/Fennix.ini");
  EXPECT_EQ(ini.ReadString("Options", "PathImages", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Pixtra", "PathFTP", ""), "");
}

TEST_F(IniFileTest, TextIsDecodedByItsByteOrderMarkOrAsTheSystemCodePage) {
  EXPECT_EQ(Read("[Options]\nDossier=R\xE9pertoire \x80\n").ReadString("Options", "Dossier", ""),
            "Répertoire €");
  EXPECT_EQ(
      Read("\xEF\xBB\xBF[Options]\nDossier=Répertoire\n").ReadString("Options", "Dossier", ""),
      "Répertoire");
  static const char kUtf16[] = "\xFF\xFE[\0O\0]\0\n\0k\0=\0\xE9\0\r\0\n\0";
  const std::string utf16(kUtf16, sizeof kUtf16 - 1);
  EXPECT_EQ(Read(utf16).ReadString("o", "K", ""), "é");
}

TEST_F(IniFileTest, SectionAndKeyNamesIgnoreCaseBeyondAscii) {
  EXPECT_EQ(Read("[\xC9quipement]\nCl\xE9=1\n").ReadString("ÉQUIPEMENT", "CLÉ", ""), "1");
}

TEST_F(IniFileTest, FolderInPlaceOfTheFileIsAnError) {
  EXPECT_THROW(TIniFile{folder_.Path()}, zolt::EInOutError);
}

}  // namespace
}  // namespace platform::forms
