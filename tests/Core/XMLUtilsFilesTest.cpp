/*
 * Checks the file routines against real files in a temporary folder made anew for each test. Text
 * is read and written as UTF-16 with a mark, as UTF-8 or as 8-bit text, and the tests compare raw
 * bytes on one side and decoded text on the other. The rest covers copying, moving, replacing,
 * deleting and listing, along with file ages and statistics. Many routines take a flag that
 * chooses between returning false and raising, and the tests compare the exact error texts. The
 * trace, statistics and age-check settings are global, so the tests that change them set them
 * back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsStats.h"
#include "tests/support/TempFolder.h"

namespace zolt::XMLUtils {
namespace {

namespace fs = std::filesystem;

const std::string kEte = "\xC3\xA9t\xC3\xA9";  // été

class FilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root + "/" + name; }
  // Reads in binary mode without any decoding. A file that cannot be opened gives an empty string,
  // the same as an empty file.
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Replaces the content. The temporary stream closes at the end of the statement, so the bytes
  // are in the file when the next line runs.
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  template <class Action>
  static std::string MessageOf(Action action) {
    try {
      action();
    } catch (const Exception& e) {
      return e.Message();
    }
    // Stands apart from an exception whose message is empty.
    return "(no error)";
  }

  // Must stay before root, which is initialised from it; members are set up in the order they are
  // declared.
  testsupport::TempFolder folder;
  std::string root = folder.Path();
};

TEST_F(FilesTest, ReadsWideTextAfterTheMarkUtf8AsItStandsAndEightBitOtherwise) {
  struct Case {
    // Rows with zero bytes give their length, since a string built from a plain literal would stop
    // at the first zero. In the first row the pair E9 00 after the mark is one little-endian unit,
    // é.
    std::string bytes, text;
  };
  for (const Case& c : std::vector<Case>{
           {std::string("\xFF\xFE\xE9\x00t\x00\xE9\x00", 8), kEte},
           {std::string("\xFF\xFE\x41\x00\x42", 5), "A"},  // an odd last byte is dropped
           {"\xFF\xFE", ""},
           {"\xE9t\xE9", kEte},
           {"\xFF", "\xC3\xBF"},                        // one byte: 8-bit text
           {"\x80", "\xE2\x82\xAC"},                    // € in the system code page
           {"Mod\xC3\xA8le \xE2\x82\xAC", "Modèle €"},  // UTF-8 as it stands
           {"\xEF\xBB\xBFMod\xC3\xA8le", "Modèle"},     // without its mark
           {"\xEF\xBB\xBF\xE9t\xE9", "\xC3\xAF\xC2\xBB\xC2\xBF" + kEte},  // not UTF-8: 8-bit
           {"", ""},
       }) {
    Put(Path("f.txt"), c.bytes);
    EXPECT_EQ(ReadStringFromFile(Path("f.txt")), c.text);
  }
  // The last row above left the file empty.
  EXPECT_EQ(ReadAnsiStringFromFile(Path("f.txt")), "");
  Put(Path("f.txt"), std::string("\xFF\xFE\x00", 3));
  // The 8-bit reader decodes nothing: the mark and the zero come back as they are.
  EXPECT_EQ(ReadAnsiStringFromFile(Path("f.txt")), std::string("\xFF\xFE\x00", 3));
}

TEST_F(FilesTest, ReadFailuresNameTheFileAndTheRoutine) {
  const std::string missing = Path("missing.txt");
  EXPECT_EQ(MessageOf([&] { ReadStringFromFile(missing); }),
            "XMLUtils.ReadStringFromFile - FileName=" + missing + "\r\nCannot open file " +
                missing + " No such file or directory");
  EXPECT_EQ(MessageOf([&] { ReadAnsiStringFromFile(missing); }),
            "XMLUtils.ReadAnsiStringFromFile - FileName=" + missing + "\r\nCannot open file " +
                missing + " No such file or directory");
  // Linux lets a folder be opened for reading and refuses only the read, yet the message is worded
  // as a failed open.
  EXPECT_EQ(MessageOf([&] { ReadStringFromFile(root); }),
            "XMLUtils.ReadStringFromFile - FileName=" + root + "\r\nCannot open file " + root +
                " Is a directory");
}

TEST_F(FilesTest, AppendWritesTheMarkOnlyIntoANewFile) {
  const std::string file = Path("new/sub/log.txt");
  // The missing folders new and sub are created on the way.
  EXPECT_TRUE(AppendToFile("a\xC3\xA9", file, false, true));
  EXPECT_TRUE(AppendToFile("b", file, false, true));
  // The literal is split because a hex escape takes every hex digit that follows, and the a would
  // become part of FE. The length is 2 bytes of mark plus 3 units of 2 bytes.
  EXPECT_EQ(Bytes(file), std::string("\xFF\xFE"
                                     "a\0\xE9\0b\0",
                                     8));
  EXPECT_EQ(ReadStringFromFile(file),
            "a\xC3\xA9"
            "b");
  EXPECT_TRUE(AppendToFile("c", file, true, true));  // rewrite starts over
  EXPECT_EQ(Bytes(file), std::string("\xFF\xFE"
                                     "c\0",
                                     4));
  Put(Path("plain.txt"), "x");  // an existing file gets no mark, whatever it holds
  AppendToFile("y", Path("plain.txt"), false, true);
  EXPECT_EQ(Bytes(Path("plain.txt")), std::string("xy\0", 3));

  // The last argument decides how a failure is told: false returns it, true raises it.
  EXPECT_FALSE(AppendToFile("z", root, false, false));  // a folder cannot be appended to
  EXPECT_EQ(MessageOf([&] { AppendToFile("z", root, false, true); }),
            "Cannot create file " + root + " Is a directory");
}

TEST_F(FilesTest, EightBitWritesRaiseAndTraceTheirFailures) {
  const std::string file = Path("out/a.txt");
  WriteAnsiStringToFile("\xE9t\xE9", file);
  EXPECT_EQ(Bytes(file), "\xE9t\xE9");
  WriteAnsiStringToFile("x", file);  // replaces
  EXPECT_EQ(Bytes(file), "x");

  // A plain file in the middle of the path makes creating the folders fail, whatever rights the
  // test runs with.
  Put(Path("blocker"), "a file where a folder should be");
  const std::string impossible = Path("blocker/sub/a.txt");
  // Static so that the lambda can use it without a capture. It is cleared because it would keep
  // its lines if the test were repeated in one process.
  static std::vector<std::string> lines;
  lines.clear();
  SetTraceWriter([](int level, std::string_view category, std::string_view text) {
    lines.push_back(std::to_string(level) + " " + std::string(category) + " " + std::string(text));
  });
  TraceErrorOn = true;
  const std::string message = MessageOf([&] { WriteAnsiStringToFile("x", impossible); });
  // Tracing is switched off before the first check on its result, since a failing ASSERT leaves
  // the test at once.
  TraceErrorOn = false;
  SetTraceWriter(nullptr);
  EXPECT_EQ(message, "Cannot create file " + impossible + " Not a directory");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "1 XMLUtils WriteAnsiStringToFile - Cannot write file " + impossible + " - " + message);
  // The 8-bit branch reports the same failure text, with the outer routine and the file name added
  // on a line before it.
  EXPECT_EQ(MessageOf([&] { WriteStringToFile("x", impossible, false); }),
            "XMLUtils.WriteStringToFile - FileName=" + impossible + "\r\n" + message);
}

TEST_F(FilesTest, WriteStringToFileWideOrEightBit) {
  WriteStringToFile(kEte + "\xE2\x86\x92", Path("w.txt"), true);
  // The arrow is U+2192 and so is stored as 92 21. The mark and four units make 10 bytes.
  EXPECT_EQ(Bytes(Path("w.txt")), std::string("\xFF\xFE\xE9\0t\0\xE9\0\x92\x21", 10));
  WriteStringToFile(kEte + "\xE2\x86\x92", Path("a.txt"), false);
  EXPECT_EQ(Bytes(Path("a.txt")), "\xE9t\xE9?");  // the arrow is not in the code page
}

// The text of the document's root element as the XML parser reads the saved file.
std::string ParsedRootText(const std::string& path, std::string& attribute) {
  // The pointer frees the document on each way out. The text and the attribute are separate copies
  // that must be freed with xmlFree.
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(xmlReadFile(path.c_str(), nullptr, 0),
                                                 &xmlFreeDoc);
  if (!doc) return "(not well-formed)";
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlChar* a = xmlGetProp(root, BAD_CAST "a");
  // A missing attribute gives null and is reported as empty text.
  attribute = a ? reinterpret_cast<char*>(a) : "";
  xmlFree(a);
  // Joins text, references and CDATA sections into one string, so a section that was split on
  // saving reads as if it were whole.
  xmlChar* content = xmlNodeGetContent(root);
  std::string text = reinterpret_cast<char*>(content);
  xmlFree(content);
  return text;
}

// In ISO-8859-15 the byte A4 is the euro sign, so the currency sign U+00A4 has no byte and is
// written as a numeric reference. A reference is not recognised inside CDATA, so the section is
// closed before it and opened again after it. In a comment neither way works, which leaves a
// question mark.
TEST_F(FilesTest, SaveXMLWithEncodingWritesOneDeclarationAndRealIso8859_15) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>";
  struct Case {
    std::string xml, bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"<?xml version=\"1.0\"?><r/>", declaration + "<r/>"},
           {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r/>", declaration + "\r\n<r/>"},
           {"\r\n<?xml version=\"1.0\"?><r/>", declaration + "<r/>"},
           {"<r/>", declaration + "<r/>"},
           {"<r>\xE2\x82\xAC \xC2\xA4</r>", declaration + "<r>\xA4 &#164;</r>"},  // € and ¤
           {"<r><![CDATA[a\xE2\x86\x92z]]></r>",
            declaration + "<r><![CDATA[a]]>&#8594;<![CDATA[z]]></r>"},
           {"<r><!-- \xE2\x86\x92 --></r>", declaration + "<r><!-- ? --></r>"},
       }) {
    SaveXMLWithEncoding(c.xml, Path("x.xml"));
    EXPECT_EQ(Bytes(Path("x.xml")), c.bytes) << c.xml;
  }
  // What the parser reads back is what was saved.
  const std::string text = "\xE2\x82\xAC" + kEte + "\xE2\x86\x92\xC2\xA4<&";
  // The arrow in the attribute needs a reference, while U+0152 has a byte in this encoding. The
  // CDATA text also holds markup characters that must not be escaped.
  SaveXMLWithEncoding(
      "<?xml version=\"1.0\"?><r a=\"\xE2\x86\x92\xC5\x92\">x<![CDATA[" + text + "]]>y</r>",
      Path("x.xml"));
  std::string attribute;
  EXPECT_EQ(ParsedRootText(Path("x.xml"), attribute), "x" + text + "y");
  EXPECT_EQ(attribute, "\xE2\x86\x92\xC5\x92");
}

TEST_F(FilesTest, CopyAndDelete) {
  Put(Path("a.txt"), "A");
  Put(Path("b.txt"), "B");
  // An old source time is needed: a copy that took the current time would otherwise look almost
  // the same.
  fs::last_write_time(Path("a.txt"), fs::file_time_type::clock::now() - std::chrono::hours(48));
  EXPECT_FALSE(CopyFile(Path("missing"), Path("c.txt"), false));
  // True as the last argument refuses an existing target; with false the target is replaced.
  EXPECT_EQ(MessageOf([&] { CopyFile(Path("a.txt"), Path("b.txt"), true); }),
            "Cannot copy file " + Path("a.txt") + " to " + Path("b.txt") + "\r\nFile exists");
  EXPECT_EQ(Bytes(Path("b.txt")), "B");
  EXPECT_TRUE(CopyFile(Path("a.txt"), Path("b.txt"), false));
  EXPECT_EQ(Bytes(Path("b.txt")), "A");
  EXPECT_EQ(FileAge64(Path("b.txt")), FileAge64(Path("a.txt")));  // the copy keeps the time

  EXPECT_TRUE(DeleteFile(Path("b.txt"), true));
  EXPECT_FALSE(fs::exists(Path("b.txt")));
  EXPECT_FALSE(DeleteFile(Path("b.txt"), false));
  EXPECT_EQ(MessageOf([&] { DeleteFile(Path("b.txt"), true); }),
            "Cannot delete file " + Path("b.txt") + "\r\nNo such file or directory");
}

TEST_F(FilesTest, MoveAcrossFoldersAndReplaceRule) {
  fs::create_directories(Path("from"));
  fs::create_directories(Path("to"));
  Put(Path("from/a.txt"), "A");
  Put(Path("to/b.txt"), "B");
  EXPECT_TRUE(MoveFile(Path("from/a.txt"), Path("to/a.txt"), false, true));
  EXPECT_EQ(Bytes(Path("to/a.txt")), "A");
  EXPECT_FALSE(fs::exists(Path("from/a.txt")));
  EXPECT_EQ(MessageOf([&] { MoveFile(Path("to/a.txt"), Path("to/b.txt"), false, true); }),
            "Cannot move file " + Path("to/a.txt") + " to " + Path("to/b.txt") + "\r\nFile exists");
  // A refused move leaves the source in place, which the next line relies on.
  EXPECT_FALSE(MoveFile(Path("to/a.txt"), Path("to/b.txt"), false, false));
  EXPECT_TRUE(MoveFile(Path("to/a.txt"), Path("to/b.txt"), true, true));
  EXPECT_EQ(Bytes(Path("to/b.txt")), "A");
}

TEST_F(FilesTest, ReplaceFileSwapsInAnOwnerOnlyFileAndLeavesNoTemporaryFile) {
  Put(Path("a.xml"), "old");
  // Starts with wider rights than the result should have, so the check below shows that they come
  // from the new file and not from the old one.
  chmod(Path("a.xml").c_str(), 0644);
  std::string temporary;
  ReplaceFile(Path("a.xml"), [&](const std::string& name) {
    temporary = name;
    EXPECT_EQ(Bytes(Path("a.xml")), "old");  // the target stays whole while the new one is written
    Put(name, "new");
  });
  EXPECT_TRUE(temporary.starts_with(Path("a.xml.")));
  EXPECT_EQ(Bytes(Path("a.xml")), "new");
  EXPECT_EQ(fs::status(Path("a.xml")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Just the target is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AFailedReplaceKeepsTheTargetAndRemovesTheTemporaryFile) {
  fs::create_directories(Path("taken"));  // a folder where the file should go
  std::string temporary;
  const std::string message = MessageOf([&] {
    ReplaceFile(Path("taken"), [&](const std::string& name) {
      temporary = name;
      Put(name, "new");
    });
  });
  // A file cannot be renamed over a folder, so the writing succeeds and the last step fails.
  EXPECT_EQ(message,
            "Cannot move file " + temporary + " to " + Path("taken") + "\r\nIs a directory");
  Put(Path("b.xml"), "kept");
  EXPECT_EQ(MessageOf([&] {
              // What the callback throws passes through with its message unchanged.
              ReplaceFile(Path("b.xml"), [&](const std::string&) { throw Exception("no room"); });
            }),
            "no room");
  EXPECT_EQ(Bytes(Path("b.xml")), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
  // The folder is not created here, and the message shows the unfilled name pattern because no
  // temporary file came into being.
  EXPECT_EQ(MessageOf([&] { ReplaceFile(Path("missing/c.xml"), [](const std::string&) {}); }),
            "Cannot create file " + Path("missing/c.xml") + ".XXXXXX No such file or directory");
}

TEST_F(FilesTest, MoveToAnotherFileSystemCopiesAndDeletes) {
  struct stat here, shm;
  // A rename cannot cross file systems, so the test needs two. The device numbers are compared
  // last, when both calls have filled their structures.
  if (stat(root.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system beside " << root;
  const testsupport::TempFolder awayFolder("/dev/shm");
  const std::string away = awayFolder / "moved.txt";
  Put(Path("a.txt"), "A");
  EXPECT_TRUE(MoveFile(Path("a.txt"), away, false, true));
  EXPECT_EQ(Bytes(away), "A");
  EXPECT_FALSE(fs::exists(Path("a.txt")));
  Put(Path("b.txt"), "B");
  EXPECT_FALSE(MoveFile(Path("b.txt"), away, false, false));  // exists: both stay
  EXPECT_EQ(Bytes(away), "A");
  EXPECT_TRUE(fs::exists(Path("b.txt")));
  EXPECT_TRUE(MoveFile(Path("b.txt"), away, true, true));
  EXPECT_EQ(Bytes(away), "B");
}

TEST_F(FilesTest, AgesAndSizes) {
  Put(Path("five.txt"), "12345");
  EXPECT_EQ(FileSize(Path("five.txt")), 5);
  EXPECT_EQ(FileSize(Path("missing")), -1);
  // The pattern is matched without regard to case, and this is the one file in the folder.
  EXPECT_EQ(FileSize(Path("*.TXT")), 5);  // the first entry that matches
  EXPECT_EQ(FileAge64(Path("missing")), -1);
  EXPECT_EQ(FileAge64(root), 0);
  // 2004-03-05 12:00:00 UTC: 38051.5 as a date-time.
  const timespec noon[2] = {{1078488000, 0}, {1078488000, 0}};  // 2004-03-05 12:00:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, Path("five.txt").c_str(), noon, 0), 0);
  const int64_t age = FileAge64(Path("five.txt"));
  // File times count steps of 100 nanoseconds from 1601, which lies 11644473600 seconds before
  // 1970. The 64-bit operand keeps the sum and the product from overflowing.
  EXPECT_EQ(age, (int64_t{1078488000} + 11644473600) * 10000000);
  // The time is passed as its low and high 32 bits. 1078488000 seconds are 12482.5 days since
  // 1970, and 1970 begins at day 25569, which gives 38051.5.
  EXPECT_DOUBLE_EQ(FileTimeToDateTime(static_cast<uint32_t>(age), static_cast<uint32_t>(age >> 32)),
                   38051.5);
}

// The checks of cached files take a thread's last look for FileCheckMilliseconds: a file that
// changed, appeared or vanished meanwhile is seen once that has passed, by every thread alike.
TEST_F(FilesTest, CheckedAgesAreTheThreadsLastLookUntilItIsOld) {
  // A minute is far longer than the test takes, so a look cannot grow old before the value is
  // changed. The old value is kept to be restored at the end.
  const int saved = FileCheckMilliseconds.exchange(60'000);
  const std::string file = Path("gram.xml");
  EXPECT_EQ(FileAgeChecked(file), -1);
  EXPECT_FALSE(EntryExistsChecked(file));
  Put(file, "<Gram/>");
  const timespec noon[2] = {{1078488000, 0}, {1078488000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), noon, 0), 0);
  EXPECT_EQ(FileAgeChecked(file), -1);  // still the missing file this thread saw
  EXPECT_FALSE(EntryExistsChecked(file));
  int64_t seenElsewhere = 0;
  // The join comes before the result is read, so the two threads do not race for it.
  std::thread([&] { seenElsewhere = FileAgeChecked(file); }).join();
  EXPECT_EQ(seenElsewhere, FileAge64(file));  // another thread looks for itself
  // Zero makes this thread look again at once.
  FileCheckMilliseconds = 0;
  EXPECT_EQ(FileAgeChecked(file), FileAge64(file));
  EXPECT_TRUE(EntryExistsChecked(file));
  FileCheckMilliseconds = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::remove(file);
  // Waits past the 1 millisecond limit, so the look that found the file no longer counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(FileAgeChecked(file), -1);
  EXPECT_FALSE(EntryExistsChecked(file));
  FileCheckMilliseconds = saved;
}

TEST_F(FilesTest, ListDirectoryAppendsMatchingEntries) {
  Put(Path("a.xml"), "");
  Put(Path("B.XML"), "");
  Put(Path("c.txt"), "");
  fs::create_directories(Path("sub.xml"));
  TWideStrings list;
  list.Add("kept");
  ListDirectory(root, "*.xml", list, false);
  // The list keeps what it held. Capitals sort before small letters here, and the folder sub.xml
  // is left out although its name matches.
  EXPECT_EQ(list.CommaText(), "kept,B.XML,a.xml");
  list.Clear();
  ListDirectory(root, "*", list, true);
  EXPECT_EQ(list.CommaText(), "sub.xml");
  list.Clear();
  ListDirectory(root, "*.*", list, false);
  EXPECT_EQ(list.Count(), 3);
  // A missing folder adds nothing and raises nothing.
  ListDirectory(Path("missing"), "*", list, false);
  EXPECT_EQ(list.Count(), 3);
}

TEST_F(FilesTest, DeleteTreeRemovesEverythingButFollowsNoLink) {
  fs::create_directories(Path("tree/a/b"));
  fs::create_directories(Path("outside"));
  Put(Path("outside/keep.txt"), "K");
  Put(Path("tree/1.txt"), "");
  Put(Path("tree/a/b/2.txt"), "");
  // The link sits inside the tree but points outside it; it must go without the deletion passing
  // through it.
  fs::create_directory_symlink(Path("outside"), Path("tree/a/link"));
  DeleteTree(Path("tree"), true);
  EXPECT_FALSE(fs::exists(Path("tree")));
  EXPECT_EQ(Bytes(Path("outside/keep.txt")), "K");
  ForceDirectories(Path("x/y/z"));
  EXPECT_TRUE(fs::is_directory(Path("x/y/z")));
  ForceDirectories(Path("outside/keep.txt/z"));  // not reported
}

TEST_F(FilesTest, TimedRoutinesBookWhileStatsAreOn) {
  Put(Path("a.txt"), "A");
  // The counter is shared by the whole process, so the test compares with a starting value and not
  // with zero.
  const int32_t before = FileStats.Snapshot().Count;
  ReadStringFromFile(Path("a.txt"));
  FileAge64(Path("missing"));  // failures are booked too
  EXPECT_EQ(FileStats.Snapshot().Count, before + 2);
  StatsOn = false;
  ReadStringFromFile(Path("a.txt"));
  StatsOn = true;
  EXPECT_EQ(FileStats.Snapshot().Count, before + 2);
}

}  // namespace
}  // namespace zolt::XMLUtils
