// The zip library over libzip; its archives are checked with unzip.

#include "platform/zipdll/ZipDll.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/zipdll/FileSpecs.h"
#include "platform/zipdll/PieceDeflate.h"
#include "tests/TestFiles.h"
#include "tests/platform/zipdll/ZipCheck.h"
#include "tests/support/TempFolder.h"

namespace platform::zipdll {
namespace {

namespace fs = std::filesystem;
using zolt::testsupport::CompressibleText;
using zolt::testsupport::ReadFile;
using zolt::testsupport::WriteFile;

// Gives each test a temporary folder with the sources in in/ and the archive out.zip beside it, so
// that a wildcard over in/ cannot pick up the archive itself. Params prepares a call whose
// callback stores what the library reports in records_, which adds up over all calls in a test.
class ZipDllTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "in"); }

  // Tests change single options on the result; the rest keeps the defaults of ExecParams. The
  // callback captures the fixture, so the parameters must not outlive it.
  ExecParams Params(std::vector<std::string> specs) {
    ExecParams params;
    params.archiveName = (root_ / "out.zip").string();
    params.fileSpecs = std::move(specs);
    params.callback = [this](const CallbackRecord& record) {
      records_.push_back(record);
      // Zero lets the work go on; a test below returns -1 to stop it.
      return 0;
    };
    return params;
  }
  std::string In(const std::string& name) const { return (root_ / "in" / name).string(); }
  std::string Archive() const { return (root_ / "out.zip").string(); }

  // Must stay declared before root_, which is initialised from it.
  zolt::testsupport::TempFolder folder_;
  fs::path root_ = folder_.Path();
  std::vector<CallbackRecord> records_;
};

// Case is ignored, and *.* also takes names without a dot. A ? stands for one character, not one
// byte: é takes two bytes in UTF-8. The pattern has to cover the whole name, so *_1.jpg fails on
// 12_1m.jpg because of the m.
TEST(ZipDllPattern, MatchesLikeThePlatformFileSearch) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "CSV_VO.csv", true}, {"*.*", "README", true},
      {"*.JPG", "12_1.jpg", true}, {"12_?.jpg", "12_1.jpg", true},
      {"?.txt", "é.txt", true},    {"*.xml", "a.xml.bak", false},
      {"a*", "ba", false},         {"*_1.jpg", "12_1m.jpg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST_F(ZipDllTest, AddsTheMatchingFilesUnderBareNamesDeflatedAtTheMaximum) {
  WriteFile(In("CSV_VO.csv"), CompressibleText(50000, 'a'));
  WriteFile(In("12_1.jpg"), CompressibleText(3000, 'b'));
  WriteFile(In("sub/ignored.jpg"), "not taken without recursion");
  EXPECT_EQ(ZipDllExec(Params({In("*.*")})), 2);

  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(Archive()));
  // The entries come in name order, though CSV_VO.csv was created first.
  EXPECT_EQ(zolt::testsupport::EntryNames(Archive()),
            (std::vector<std::string>{"12_1.jpg", "CSV_VO.csv"}));
  EXPECT_EQ(zolt::testsupport::EntryBytes(Archive(), "CSV_VO.csv"), CompressibleText(50000, 'a'));
  const std::string listing = zolt::testsupport::RunTool({"zipinfo", Archive()}).output;
  EXPECT_NE(listing.find("defX"), std::string::npos) << listing;  // deflated, maximum
  // The two sources hold 53000 bytes together, so this asks for better than a fivefold reduction.
  EXPECT_LT(fs::file_size(Archive()), 10000u);
}

TEST_F(ZipDllTest, ReportsCountsThenEachFileThenTheEnd) {
  WriteFile(In("a.txt"), CompressibleText(70000, 'a'));
  WriteFile(In("b.txt"), "");
  EXPECT_EQ(ZipDllExec(Params({In("a.txt"), In("b.txt"), In("missing.txt")})), 2);

  // Two totals, one skipped file, two file starts and the end make six, before any progress.
  // Stopping here on fewer protects the indexed reads below.
  ASSERT_GE(records_.size(), 6u);
  EXPECT_EQ(records_[0].action, Action::TotalFiles);
  // missing.txt is not counted; it appears as the Skipped record instead.
  EXPECT_EQ(records_[0].number, 2);
  EXPECT_EQ(records_[1].action, Action::TotalBytes);
  EXPECT_EQ(records_[1].number, 70000);
  EXPECT_EQ(records_[2].action, Action::Skipped);
  EXPECT_EQ(records_[2].number, kNothingMatched);
  EXPECT_EQ(records_.back().action, Action::EndBatch);
  std::map<std::string, std::int64_t> begun, read;
  std::string current;
  for (const CallbackRecord& record : records_) {
    // Progress records are credited to the file begun last, so a BeginFile has to come before the
    // progress of its file.
    if (record.action == Action::BeginFile) begun[current = record.text] = record.number;
    if (record.action == Action::Progress) read[current] += record.number;
  }
  EXPECT_EQ(begun, (std::map<std::string, std::int64_t>{{"a.txt", 70000}, {"b.txt", 0}}));
  // The empty b.txt must report no progress at all: even a record of 0 bytes would create an entry
  // for it here.
  EXPECT_EQ(read, (std::map<std::string, std::int64_t>{{"a.txt", 70000}}));
}

TEST_F(ZipDllTest, UpdateAddsNewFilesAndReplacesOnlyOlderEntries) {
  WriteFile(In("a.txt"), "first a");
  WriteFile(In("b.txt"), "first b");
  ASSERT_EQ(ZipDllExec(Params({In("*.txt")})), 2);
  EXPECT_EQ(ZipDllExec(Params({In("*.txt")})), 0);  // nothing newer

  WriteFile(In("b.txt"), "second b");
  // Zip entries store times in steps of two seconds, so a rewrite straight after the first run
  // might not count as newer; ten seconds settle it.
  fs::last_write_time(In("b.txt"), fs::last_write_time(In("b.txt")) + std::chrono::seconds(10));
  WriteFile(In("c.txt"), "first c");
  // b.txt is replaced and c.txt added; a.txt is unchanged and not counted.
  EXPECT_EQ(ZipDllExec(Params({In("*.txt")})), 2);

  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(Archive()));
  EXPECT_EQ(zolt::testsupport::EntryNames(Archive()),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(zolt::testsupport::EntryBytes(Archive(), "b.txt"), "second b");
}

TEST_F(ZipDllTest, FreshenReplacesOlderEntriesAndAddsNothing) {
  WriteFile(In("a.txt"), "first a");
  ASSERT_EQ(ZipDllExec(Params({In("a.txt")})), 1);
  WriteFile(In("a.txt"), "second a");
  fs::last_write_time(In("a.txt"), fs::last_write_time(In("a.txt")) + std::chrono::seconds(10));
  WriteFile(In("new.txt"), "new");
  // The wildcard matches new.txt as well, but with freshen alone a file without an entry in the
  // archive is left out, so the result is 1.
  ExecParams params = Params({In("*.txt")});
  params.update = false;
  params.freshen = true;
  EXPECT_EQ(ZipDllExec(params), 1);
  EXPECT_EQ(zolt::testsupport::EntryNames(Archive()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(zolt::testsupport::EntryBytes(Archive(), "a.txt"), "second a");
}

TEST_F(ZipDllTest, RecursionKeepsTheFolderNamesBelowTheSpecification) {
  WriteFile(In("top.jpg"), "top");
  WriteFile(In("sub/deep/low.jpg"), "low");
  WriteFile(In("sub/skip.txt"), "not a jpg");
  // The specification is relative and is looked up below addFrom. The entry names start with its
  // own in/, not with the path of the temporary folder.
  ExecParams params = Params({"in/*.jpg"});
  params.addFrom = root_.string();
  params.recurse = true;
  params.dropFolderNames = false;
  // The pattern is applied again in each subfolder: sub/deep/low.jpg is found and sub/skip.txt is
  // not.
  EXPECT_EQ(ZipDllExec(params), 2);
  EXPECT_EQ(zolt::testsupport::EntryNames(Archive()),
            (std::vector<std::string>{"in/sub/deep/low.jpg", "in/top.jpg"}));
}

TEST_F(ZipDllTest, SameBareNameFromTwoFoldersIsWrittenOnce) {
  WriteFile(In("x/a.txt"), "from x");
  WriteFile(In("y/a.txt"), "from y");
  // Without their folders both files would be named a.txt; the one specified first wins and only
  // it is counted.
  EXPECT_EQ(ZipDllExec(Params({In("x/a.txt"), In("y/a.txt")})), 1);
  EXPECT_EQ(zolt::testsupport::EntryBytes(Archive(), "a.txt"), "from x");
}

TEST_F(ZipDllTest, StopFromTheCallbackLeavesTheArchiveAsItWas) {
  WriteFile(In("old.txt"), "old");
  ASSERT_EQ(ZipDllExec(Params({In("old.txt")})), 1);
  const std::string before = ReadFile(Archive());
  // Deflated by libzip as it writes, and deflated in pieces beforehand.
  for (const std::int64_t size : {kPieceBytes, 3 * kPieceBytes}) {
    WriteFile(In("big.txt"), CompressibleText(static_cast<std::size_t>(size), 'c'));
    ExecParams params = Params({In("big.txt")});
    // Replaces the recording callback. The totals and the start of the file are still answered
    // with 0, so the stop comes once data is being read.
    params.callback = [](const CallbackRecord& record) {
      return record.action == Action::Progress ? -1 : 0;
    };
    // A stop requested by the caller is no failure: the call returns 0 files instead of throwing.
    EXPECT_EQ(ZipDllExec(params), 0) << size;
    EXPECT_EQ(ReadFile(Archive()), before) << size;
  }
}

TEST_F(ZipDllTest, ALargeFileIsDeflatedInPiecesThatEveryReaderJoins) {
  // Pieces that refer back across their boundaries, and a short last piece.
  std::string text;
  // The lines differ only in their numbers, so deflate finds matches in the lines just before,
  // also across a boundary. The text runs at least 777 bytes past seven pieces.
  for (int line = 0; text.size() < 7 * kPieceBytes + 777; ++line)
    text += "<ANNONCE><REF>" + std::to_string(line % 70001) + "</REF><PRIX>" +
            std::to_string(line * 37 % 9000) + " €</PRIX><VILLE>Saint-Étienne</VILLE></ANNONCE>\n";
  WriteFile(In("DEMO01.xml"), text);
  EXPECT_EQ(ZipDllExec(Params({In("DEMO01.xml")})), 1);

  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(Archive()));
  EXPECT_EQ(zolt::testsupport::EntryBytes(Archive(), "DEMO01.xml"), text);
  // Python's zipfile is a second reader, independent of unzip, and checks the entry's CRC as it
  // reads.
  const std::string readByPython =
      zolt::testsupport::RunTool(
          {"python3", "-c",
           "import sys, zipfile\n"
           "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
           Archive(), "DEMO01.xml"})
          .output;
  // Comparing to a bool keeps a mismatch from printing both large texts; only the size read is
  // shown.
  EXPECT_TRUE(readByPython == text) << readByPython.size() << " bytes read by zipfile";
  const std::string listing = zolt::testsupport::RunTool({"zipinfo", Archive()}).output;
  EXPECT_NE(listing.find("defX"), std::string::npos) << listing;
  EXPECT_LT(fs::file_size(Archive()), text.size() / 10);
  std::int64_t begun = 0, read = 0;
  for (const CallbackRecord& record : records_) {
    if (record.action == Action::BeginFile) begun += record.number;
    if (record.action == Action::Progress) read += record.number;
  }
  EXPECT_EQ(begun, static_cast<std::int64_t>(text.size()));
  // Progress counts source bytes, not compressed ones, and the pieces together must report each
  // byte once.
  EXPECT_EQ(read, static_cast<std::int64_t>(text.size()));
}

// Three failures must raise: a source that cannot be read, an archive in a folder that does not
// exist, and an existing file that is no archive. On Linux /proc/self/mem opens, but reading it
// from its start fails, as address 0 is not mapped.
TEST_F(ZipDllTest, FailuresRaiseAndLeaveTheArchiveAsItWas) {
  WriteFile(In("old.txt"), "old");
  ASSERT_EQ(ZipDllExec(Params({In("old.txt")})), 1);
  const std::string before = ReadFile(Archive());

  // A regular file whose reading fails.
  EXPECT_THROW(ZipDllExec(Params({In("old.txt"), "/proc/self/mem"})), EZipDllError);
  // The readable old.txt in the same batch makes no difference: one failed source gives up the
  // whole update.
  EXPECT_EQ(ReadFile(Archive()), before);

  ExecParams nowhere = Params({In("old.txt")});
  nowhere.archiveName = (root_ / "missing" / "out.zip").string();
  EXPECT_THROW(ZipDllExec(nowhere), EZipDllError);

  WriteFile(root_ / "text.zip", "this is no archive");
  ExecParams notZip = Params({In("old.txt")});
  notZip.archiveName = (root_ / "text.zip").string();
  EXPECT_THROW(ZipDllExec(notZip), EZipDllError);
  // The file must not be overwritten with a new archive.
  EXPECT_EQ(ReadFile(root_ / "text.zip"), "this is no archive");
}

}  // namespace
}  // namespace platform::zipdll
