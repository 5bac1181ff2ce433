// The zip archive made ahead on a thread: the same bytes as the zip component makes at the
// step that packs, and at that step the same messages and errors.

#include "export/ArchiveAhead.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/TestFiles.h"
#include "tests/support/TempFolder.h"

namespace fennix {
namespace {

using zolt::testsupport::ReadFile;

TEST(ArchiveAheadTest, MakesTheArchiveThatTheZipComponentMakesAtItsStep) {
  zolt::testsupport::TempFolder folder;
  std::filesystem::create_directories(folder / "AS24");
  folder.Write("AS24/123456.csv",
               "123456;042;Mégane;9 000 €;\r\n" + zolt::testsupport::CompressibleText(300000, 'a'));
  folder.Write("AS24/042_1.jpg", zolt::testsupport::CompressibleText(5000, 'j'));
  std::filesystem::create_directories(folder / "ahead");
  std::filesystem::create_directories(folder / "step");
  const std::string ahead = folder / "ahead/123456.zip", step = folder / "step/123456.zip";
  std::vector<std::string> messages;
  const TZip::TMessageBox messageBox = [&](const std::string& text) { messages.push_back(text); };
  {
    TArchiveAhead archive(ahead, {folder / "AS24/*.*"});
    archive.PutInPlace(messageBox);
  }
  PackArchive(step, {folder / "AS24/*.*"}, messageBox);
  EXPECT_EQ(ReadFile(ahead), ReadFile(step));
  EXPECT_EQ(std::filesystem::status(ahead).permissions(),
            std::filesystem::status(step).permissions());
  EXPECT_TRUE(messages.empty());
  // Its own folder is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "ahead"), {}), 1);
}

TEST(ArchiveAheadTest, WhatTheZipComponentWouldSayIsSaidAtTheStep) {
  zolt::testsupport::TempFolder folder;
  std::vector<std::string> messages;
  const TZip::TMessageBox messageBox = [&](const std::string& text) { messages.push_back(text); };
  {
    TArchiveAhead nothing(folder / "empty.zip", {});
    EXPECT_TRUE(messages.empty());  // nothing said ahead
    nothing.PutInPlace(messageBox);
  }
  EXPECT_EQ(messages, std::vector<std::string>{"No files have been selected."});
  EXPECT_EQ(ReadFile(folder / "empty.zip").size(), 22u);  // the empty archive it opened

  const std::string missing = folder / "missing/DEMO01.zip";
  TArchiveAhead archive(missing, {folder / "empty.zip"});
  try {
    archive.PutInPlace(messageBox);
    ADD_FAILURE() << "made an archive in a missing folder";
  } catch (const ZipException& e) {
    EXPECT_EQ(e.Message(), "Unable to create \n\"" + missing + "\"");
  }
}

TEST(ArchiveAheadTest, AnArchiveNeverPutInPlaceLeavesNothing) {
  zolt::testsupport::TempFolder folder;
  folder.Write("DEMO01.xml", "<CLIENT CODE=\"DEMO01\"><ANNONCE>Société €</ANNONCE></CLIENT>");
  std::filesystem::create_directories(folder / "work");
  { TArchiveAhead archive(folder / "work/DEMO01.zip", {folder / "DEMO01.xml"}); }
  EXPECT_TRUE(std::filesystem::is_empty(folder / "work"));
}

}  // namespace
}  // namespace fennix
