// The zip component: archives it makes are checked with unzip (and Python's zipfile for the
// empty one); archives it reads are built here byte by byte.

#include "export/Zip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/TestFiles.h"
#include "tests/platform/zipdll/ZipCheck.h"
#include "tests/support/TempFolder.h"

namespace fennix {
namespace {

namespace fs = std::filesystem;
using zolt::testsupport::CompressibleText;
using zolt::testsupport::ReadFile;
using zolt::testsupport::WriteFile;

// Zip archives of stored entries, written field by field.
class ArchiveBuilder {
 public:
  // The high byte of versionMadeBy names the host system and the low byte the version times ten:
  // 0x0314 is host 3 with 0x14 = 20. Bit 0x0800 in flags marks the name as UTF-8.
  struct Entry {
    std::string name;  // bytes as stored
    std::string data;
    std::uint16_t versionMadeBy = 0x0314;  // Unix, 2.0
    std::uint16_t flags = 0;
  };

  // Returns prefix, local headers with data, central directory, end record and comment, in that
  // order. The disk number goes into the end record only, so a nonzero value makes the archive
  // look like part of a set. Sizes and counts are cast to the field widths without a check, so
  // entries must stay small.
  static std::string Build(const std::vector<Entry>& entries, const std::string& comment = {},
                           const std::string& prefix = {}, std::uint16_t disk = 0) {
    std::string local, central;
    for (const Entry& entry : entries) {
      // Taken before the header is appended, so it points at the entry's own local header. After
      // an entry with a 5-byte name and 5 bytes of data, the next offset is 30 + 5 + 5 = 40.
      const std::uint32_t offset = static_cast<std::uint32_t>(local.size());
      const std::uint32_t crc = Crc32(entry.data);
      const auto size = static_cast<std::uint32_t>(entry.data.size());
      const auto nameLength = static_cast<std::uint16_t>(entry.name.size());
      // The fields have no labels in the file, so order and width must match the format exactly.
      // After the signature come version needed, flags, method 0 for stored, time, and the date
      // 0x21, which is 1 January 1980. The size is written twice because stored data is as long
      // packed as unpacked.
      Put32(local, 0x04034B50), Put16(local, 20), Put16(local, entry.flags), Put16(local, 0);
      Put16(local, 0), Put16(local, 0x21), Put32(local, crc), Put32(local, size);
      Put32(local, size), Put16(local, nameLength), Put16(local, 0);
      local += entry.name + entry.data;
      Put32(central, 0x02014B50), Put16(central, entry.versionMadeBy), Put16(central, 20);
      Put16(central, entry.flags), Put16(central, 0), Put16(central, 0), Put16(central, 0x21);
      Put32(central, crc), Put32(central, size), Put32(central, size);
      // After the name length come extra length, comment length, starting disk, and the internal
      // and external attributes, all zero, then the offset of the local header.
      Put16(central, nameLength), Put16(central, 0), Put16(central, 0), Put16(central, 0);
      Put16(central, 0), Put32(central, 0), Put32(central, offset);
      central += entry.name;
    }
    std::string end;
    const auto count = static_cast<std::uint16_t>(entries.size());
    // The count is written twice, for this disk and for the whole archive. Both disk fields get
    // the same number, so the directory is said to lie on the last disk.
    Put32(end, 0x06054B50), Put16(end, disk), Put16(end, disk), Put16(end, count);
    Put16(end, count), Put32(end, static_cast<std::uint32_t>(central.size()));
    Put32(end, static_cast<std::uint32_t>(local.size()));
    Put16(end, static_cast<std::uint16_t>(comment.size()));
    // Offsets count from the archive's start, as a self-extractor's appended archive has them.
    return prefix + local + central + end + comment;
  }

 private:
  // Zip fields are little-endian whatever machine runs the test: 0x0314 is written as 14 03. Put32
  // relies on this by writing its low half first.
  static void Put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
  }
  static void Put32(std::string& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
  }
  // The usual CRC-32, bit by bit. The term 0 - (crc & 1) is all ones when the lowest bit is set
  // and zero otherwise, so the polynomial is applied without a branch. Empty data gives 0, the
  // complement of the untouched start value.
  static std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
  }
};

// Gives each test its own folder and a TZip whose operator messages are collected in messages_
// instead of being shown. The temporary folder lies apart from the archives, so tests can check
// that nothing stays behind in it.
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "tmp");
    zip_.SetTempFolder((root_ / "tmp").string());
    zip_.SetMessageBox([this](const std::string& text) { messages_.push_back(text); });
    zip_.OnContentsChanged = [this](TZip&) { ++contentsChanged_; };
  }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  std::vector<std::string> DirectoryNames() const {
    std::vector<std::string> names;
    for (const TFileInfo& entry : zip_.Directory()) names.push_back(entry.fileName);
    return names;
  }

  // Must stay ahead of root_, which is initialised from it. Members are destroyed in reverse
  // order, so zip_ is also gone before the folder object.
  zolt::testsupport::TempFolder folder_;
  fs::path root_ = folder_.Path();
  TZip zip_;
  std::vector<std::string> messages_;
  int contentsChanged_ = 0;
};

TEST_F(ZipTest, OpeningAMissingArchiveCreatesThe22ByteEmptyArchive) {
  zip_.SetZipFileName(Path("new.zip"));
  // An archive without entries is the end record alone: 4 bytes of signature and 18 zero bytes.
  // The record therefore starts at position 0.
  EXPECT_EQ(ReadFile(Path("new.zip")), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_TRUE(zip_.Directory().empty());
  EXPECT_EQ(zip_.EndRecordPosition(), 0);
  // Opening an archive fires the event by itself, before anything is added.
  EXPECT_EQ(contentsChanged_, 1);
  EXPECT_EQ(zolt::testsupport::RunTool({"/usr/bin/python3", "-m", "zipfile", "-t", Path("new.zip")})
                .exitCode,
            0);
}

TEST_F(ZipTest, AddsAFolderToANewArchiveUnderBareNamesAndReadsItBack) {
  WriteFile(root_ / "AS24" / "CSV_VO.csv", CompressibleText(40000, 'a'));
  WriteFile(root_ / "AS24" / "123_1.jpg", CompressibleText(5000, 'b'));
  WriteFile(root_ / "AS24" / "123_2.jpg", CompressibleText(6000, 'c'));
  zip_.SetZipFileName(Path("42.zip"));
  // The specification mixes a Unix path with a backslash and *.*, and must still find the files.
  // The folder name AS24 does not become part of the entry names.
  zip_.FileSpecs().push_back(Path("AS24") + "\\*.*");

  EXPECT_EQ(zip_.Add(), 3);

  // Add uses up the specifications, so a later Add needs new ones.
  EXPECT_TRUE(zip_.FileSpecs().empty());
  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(Path("42.zip")));
  EXPECT_EQ(zolt::testsupport::EntryNames(Path("42.zip")),
            (std::vector<std::string>{"123_1.jpg", "123_2.jpg", "CSV_VO.csv"}));
  EXPECT_EQ(zolt::testsupport::EntryBytes(Path("42.zip"), "CSV_VO.csv"),
            CompressibleText(40000, 'a'));
  EXPECT_EQ(DirectoryNames(), zolt::testsupport::EntryNames(Path("42.zip")));
  for (const TFileInfo& entry : zip_.Directory()) {
    EXPECT_EQ(entry.compressionMethod, 8) << entry.fileName;  // deflate
    EXPECT_FALSE(entry.encrypted);
  }
  EXPECT_EQ(zip_.DataOffset(), 0);
  EXPECT_EQ(contentsChanged_, 2);            // opened, then changed by the add
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));  // the backup is gone
}

TEST_F(ZipTest, AddsToAnExistingArchiveAndKeepsItsEntries) {
  WriteFile(root_ / "old.xml", "<old/>");
  WriteFile(root_ / "new.xml", "<new/>");
  zip_.SetZipFileName(Path("result.zip"));
  zip_.FileSpecs().push_back(Path("old.xml"));
  ASSERT_EQ(zip_.Add(), 1);

  // A second component shows that the first entry is read back from disk and not remembered. The
  // new entry is expected behind the old one.
  TZip reopened;
  reopened.SetTempFolder((root_ / "tmp").string());
  reopened.SetZipFileName(Path("result.zip"));
  EXPECT_EQ(reopened.Directory().size(), 1u);
  reopened.FileSpecs().push_back(Path("new.xml"));
  EXPECT_EQ(reopened.Add(), 1);
  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(Path("result.zip")));
  EXPECT_EQ(zolt::testsupport::EntryNames(Path("result.zip")),
            (std::vector<std::string>{"old.xml", "new.xml"}));
  EXPECT_EQ(reopened.Directory().size(), 2u);
}

TEST_F(ZipTest, ReportsEachFileAndTheBatchProgress) {
  WriteFile(root_ / "in" / "a.csv", CompressibleText(100000, 'a'));
  WriteFile(root_ / "in" / "b.jpg", CompressibleText(2000, 'b'));
  zip_.SetZipFileName(Path("out.zip"));
  std::vector<std::string> begun;
  std::vector<std::int64_t> done;
  std::vector<std::int64_t> end;
  // The count and total describe the whole batch and are already complete when the first file
  // begins: 2 files and 100000 + 2000 = 102000 bytes.
  zip_.OnZEDBeginFileEvent = [&](TZip&, const std::string& name, std::int64_t size,
                                 std::int64_t count, std::int64_t total) {
    begun.push_back(name + ":" + std::to_string(size) + "/" + std::to_string(count) + "/" +
                    std::to_string(total));
  };
  // bytesDone runs on across the files instead of restarting with each one. The values below
  // therefore never fall, and the last equals the total.
  zip_.OnZEDProgressEvent = [&](TZip&, const std::string&, std::int64_t bytesDone,
                                std::int64_t total) {
    EXPECT_EQ(total, 102000);
    done.push_back(bytesDone);
  };
  zip_.OnZEDEndBatchEvent = [&](TZip&, std::int64_t skipped, std::int64_t count,
                                std::int64_t total) {
    end = {skipped, count, total};
  };
  // A specification that matches no file does not stop the batch. It is reported as skipped and
  // left out of the count of 2.
  zip_.FileSpecs() = {Path("in/*.*"), Path("in/none.txt")};

  EXPECT_EQ(zip_.Add(), 2);
  EXPECT_EQ(begun, (std::vector<std::string>{"a.csv:100000/2/102000", "b.jpg:2000/2/102000"}));
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), 102000);
  EXPECT_EQ(end, (std::vector<std::int64_t>{1, 2, 102000}));  // none.txt was skipped
}

TEST_F(ZipTest, CancelledAddLeavesTheArchiveAsItWas) {
  WriteFile(root_ / "first.txt", "first");
  WriteFile(root_ / "big.csv", CompressibleText(1 << 20, 'z'));
  zip_.SetZipFileName(Path("out.zip"));
  zip_.FileSpecs().push_back(Path("first.txt"));
  ASSERT_EQ(zip_.Add(), 1);
  const std::string before = ReadFile(Path("out.zip"));

  // The cancel comes from inside the progress callback, while the add is under way. Comparing the
  // whole file afterwards shows that not one byte of the archive differs.
  zip_.OnZEDProgressEvent = [](TZip& sender, const std::string&, std::int64_t, std::int64_t) {
    sender.Cancel();
  };
  zip_.FileSpecs().push_back(Path("big.csv"));
  EXPECT_EQ(zip_.Add(), 0);

  EXPECT_EQ(ReadFile(Path("out.zip")), before);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"first.txt"});
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  zip_.OnZEDProgressEvent = nullptr;  // the next add runs again
  zip_.FileSpecs().push_back(Path("big.csv"));
  EXPECT_EQ(zip_.Add(), 1);
}

// Each Add fails on a different condition, so the messages also fix the order of the checks. The
// second call has both a multiple-disk archive and no files selected, yet reports the missing
// selection, so that check comes first.
TEST_F(ZipTest, PreconditionsAreToldToTheOperatorAndAddNothing) {
  EXPECT_EQ(zip_.Add(), 0);
  // Opening such an archive succeeds; it is the attempt to change it that is refused.
  WriteFile(root_ / "set.zip", ArchiveBuilder::Build({{"a.txt", "a"}}, {}, {}, /*disk=*/2));
  zip_.SetZipFileName(Path("set.zip"));
  EXPECT_EQ(zip_.Add(), 0);
  zip_.FileSpecs().push_back(Path("set.zip"));
  EXPECT_EQ(zip_.Add(), 0);
  EXPECT_EQ(messages_,
            (std::vector<std::string>{
                "A Zip file must be openned or created before\nAdding, Deleting or Extracting "
                "files.",
                "No files have been selected.",
                "Cannot Add, Delete or Extract from a multiple disk Zip file...\nMerge this Zip "
                "file onto the hard disk before retrying."}));
}

TEST_F(ZipTest, ReadsAnArchiveBehindAStubAndBeforeAComment) {
  const std::string stub(1000, 'M');
  WriteFile(root_ / "sfx.exe",
            ArchiveBuilder::Build({{"a.txt", "alpha"}, {"b.txt", "beta"}}, "Fennix export", stub));
  zip_.SetZipFileName(Path("sfx.exe"));
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(zip_.Comment(), "Fennix export");
  EXPECT_EQ(zip_.DataOffset(), 1000);
  // The end record has 22 fixed bytes and the comment "Fennix export" adds 13, so the record
  // starts 35 bytes before the end of the file.
  EXPECT_EQ(zip_.EndRecordPosition(),
            static_cast<std::int64_t>(fs::file_size(Path("sfx.exe"))) - 22 - 13);
  EXPECT_EQ(zip_.Directory()[1].uncompressedSize, 4u);
  // This offset is 40, counted from the start of the archive. In the file, the header lies at
  // DataOffset plus that value, 1000 + 40 = 1040.
  EXPECT_EQ(zip_.Directory()[1].relativeOffset, 30u + 5 + 5);
}

TEST_F(ZipTest, NamesAreReadInTheCodePageOfTheToolThatWroteThem) {
  // The host byte picks the code page: 0, 6 and 0x0B mean OEM names, 3 means Windows-1252. In the
  // last case OemNames is still true because the host is MS-DOS, but the UTF-8 flag decides how
  // the name is read.
  const struct {
    const char* what;
    ArchiveBuilder::Entry entry;
    bool oem;
  } cases[] = {
      {"MS-DOS", {"\x82t\x82.txt", "", 0x0014}, true},  // é is 82 in code page 850
      {"OS/2", {"\x82t\x82.txt", "", 0x0614}, true},
      {"NTFS 5.0", {"\x82t\x82.txt", "", 0x0B32}, true},
      {"Unix", {"\xE9t\xE9.txt", "", 0x0314}, false},  // Windows-1252
      {"UTF-8 flag", {"\xC3\xA9t\xC3\xA9.txt", "", 0x0014, 0x0800}, true},
  };
  for (const auto& c : cases) {
    // The same path is overwritten for each case, so setting an unchanged file name must read the
    // archive again.
    WriteFile(root_ / "names.zip", ArchiveBuilder::Build({c.entry}));
    zip_.SetZipFileName(Path("names.zip"));
    EXPECT_EQ(zip_.OemNames(), c.oem) << c.what;
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"été.txt"}) << c.what;
  }
}

TEST_F(ZipTest, BadFilesRaiseZipExceptionWithTheirTexts) {
  const std::string good = ArchiveBuilder::Build({{"a.txt", "a"}, {"b.txt", "b"}});
  std::string badHeader = good;
  // Replaces the third signature byte of the first central header. The end record stays intact, so
  // the file is still recognised as an archive and the error arises only when the directory is
  // read.
  badHeader[badHeader.find(std::string("PK\x01\x02", 4), 0) + 2] = 'X';
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"text.zip", "this is no zip archive at all, just text", ""},
      {"short.zip", "PK", ""},
      {"header.zip", badHeader, "Error reading CentralFileHeader."},
  };
  for (const auto& c : cases) {
    WriteFile(root_ / c.name, c.bytes);
    // The general text quotes the full path, which lies in a temporary folder and is known only at
    // run time, so it is put together here.
    const std::string expected =
        c.message.empty() ? "\"" + Path(c.name) + "\"\nis not a valid Zip file." : c.message;
    try {
      zip_.SetZipFileName(Path(c.name));
      // Reached only if no exception came; without it, a file that was wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << c.name << " was read";
    } catch (const ZipException& e) {
      EXPECT_EQ(e.Message(), expected) << c.name;
    }
    // A failed open must leave no entries behind, as the same component goes on to the next case.
    EXPECT_TRUE(zip_.Directory().empty()) << c.name;
  }
  try {
    // A missing archive is created on opening, but a missing folder is not.
    zip_.SetZipFileName(Path("missing/new.zip"));
    ADD_FAILURE() << "created in a missing folder";
  } catch (const ZipException& e) {
    EXPECT_EQ(e.Message(), "Unable to create \n\"" + Path("missing/new.zip") + "\"");
  }
}

TEST_F(ZipTest, KeptFolderNamesTakeRelativeSpecificationsFromAddFrom) {
  WriteFile(root_ / "in" / "sub" / "a.txt", "a");
  zip_.SetZipFileName(Path("out.zip"));
  // AddFrom serves only to find files for relative specifications. With folder names kept, the
  // entry is stored under its full path without the leading slash, not under sub/a.txt.
  zip_.SetAddOptions(TZip::kAddUpdate | TZip::kAddKeepFolderNames);
  zip_.SetAddFrom((root_ / "in").string());
  zip_.FileSpecs().push_back("sub/*.txt");
  EXPECT_EQ(zip_.Add(), 1);
  // Like the specifications, AddFrom holds for one Add and is empty afterwards.
  EXPECT_TRUE(zip_.AddFrom().empty());
  // The whole path, less its root.
  const std::string expected = (root_ / "in" / "sub" / "a.txt").string().substr(1);
  EXPECT_EQ(zolt::testsupport::EntryNames(Path("out.zip")), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace fennix
