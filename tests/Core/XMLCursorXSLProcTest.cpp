/*
 * Exercises the style sheet processor on real files in a temporary folder. Tests write sheets
 * there, load one through the shared processor and then check the recorded file list, the
 * up-to-date answer, the stacked error text or the output of a transform. A load follows imports
 * and includes from the main sheet and keeps each file's age, which the up-to-date check later
 * compares with the disk. That check also depends on a global switch, so the fixture restores it
 * after every test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "tests/TestFiles.h"
#include "tests/support/FileChecks.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;
using platform::automation::Ref;

// The body goes in as raw markup, so callers must pass well-formed top-level elements and escape
// any text that should stay text.
std::string Sheet(const std::string& body) {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" +
         body + "</xsl:stylesheet>";
}

// A folder of style sheets for one test, removed afterwards.
class XSLProcTest : public ::testing::Test {
 protected:
  // The switch is static and outlives the fixture. One test turns it off, and restoring it here
  // keeps a failure halfway through that test from changing the tests that follow.
  void TearDown() override { XMLCursor::CheckFileAgeOn = true; }
  // Writing to a name that already exists replaces the sheet, which the import error cases rely
  // on. The returned string is the full path, in the form the file list and error messages are
  // compared with.
  std::string Write(const std::string& name, const std::string& xsl) {
    const fs::path path = folder_ / name;
    testsupport::WriteFile(path, xsl);
    return path.string();
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  // The tests touch files between two checks.
  testsupport::ScopedFileChecksEveryTime fileChecks;

  static IXMLCursor::Ref Cursor(std::string_view xml) {
    IXMLCursor::Ref cursor = MakeRef<TXMLCursor>();
    cursor->LoadXML(xml);
    return cursor;
  }
  // Returns a marker when nothing is thrown, so a load that wrongly succeeds shows up as a text
  // mismatch. Exceptions of other types pass through and fail the test by themselves.
  static std::string ErrorOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "<no error>";
  }

  testsupport::TempFolder temp_;
  // Must stay below temp_: members are initialised in declaration order, and this one reads the
  // folder's path.
  fs::path folder_ = temp_.Path();
  Ref<TXSLProc> proc_ = MakeRef<TXSLProc>();
};

// The expected order is depth first: main, then a.xsl with the common.xsl it includes, then b.xsl.
// The second reference to common.xsl adds no entry.
TEST_F(XSLProcTest, ImportsAndIncludesAreRecordedOnceInTheOrderFound) {
  // a.xsl and b.xsl both include common.xsl: it is recorded once, where it is first found.
  const std::string main =
      Write("main.xsl", Sheet("<xsl:import href=\"sub/a.xsl\"/><xsl:import href=\"sub/b.xsl\"/>"
                              "<xsl:output method=\"text\"/>"
                              "<xsl:template match=\"/\">[<xsl:apply-templates/>]</xsl:template>"));
  Write("sub/a.xsl", Sheet("<xsl:include href=\"common.xsl\"/>"));
  // Refers to common.xsl by absolute path, while a.xsl uses a relative one. Both must resolve to
  // the same recorded name, or the list would hold five entries instead of four.
  Write("sub/b.xsl", Sheet("<xsl:include href=\"/" + Path("sub/common.xsl").substr(1) +
                           "\"/>"
                           "<xsl:template match=\"item\">b:<xsl:value-of select=\".\"/>"
                           "</xsl:template>"));
  Write("sub/common.xsl", Sheet("<xsl:template match=\"other\"/>"));
  proc_->Load(main);
  const TWideStrings& files = proc_->GetFiles();
  ASSERT_EQ(files.Count(), 4);
  EXPECT_EQ(files.Strings(0), main);
  EXPECT_EQ(files.Strings(1), Path("sub/a.xsl"));
  EXPECT_EQ(files.Strings(2), Path("sub/common.xsl"));
  EXPECT_EQ(files.Strings(3), Path("sub/b.xsl"));
  // The data stored beside each name is the file's age at load time, the value a later up-to-date
  // check needs.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(files.Data(i), XMLUtils::FileAge64(files.Strings(i)));
  // The brackets come from main.xsl and "b:" from the imported b.xsl, so this proves the imported
  // templates take part in the transform.
  EXPECT_EQ(proc_->Process(Cursor("<list><item>x</item></list>")), "[b:x]");
}

// Each nesting level puts its own context line in front of the inner error, so the message reads
// from the outermost file inwards: main, a, b, then a again, where the cycle is detected. The list
// still holds the three distinct files after the failure.
TEST_F(XSLProcTest, CircularImportsFailAfterRecordingEachFileOnce) {
  // main imports a.xsl, which includes b.xsl, which imports a.xsl again.
  const std::string main = Write("main.xsl", Sheet("<xsl:import href=\"a.xsl\"/>"));
  Write("a.xsl", Sheet("<xsl:include href=\"b.xsl\"/>"));
  Write("b.xsl", Sheet("<xsl:import href=\"a.xsl\"/>"));
  EXPECT_EQ(ErrorOf([&] { proc_->Load(main); }),
            "TXSLProc.Load - " + main + "\r\nTXSLProc.Load.ProcessImports - XSL processing - " +
                Path("a.xsl") + "\r\nTXSLProc.Load.ProcessImports - XSL processing - " +
                Path("b.xsl") + "\r\nTXSLProc.Load.ProcessImports - XSL processing - " +
                Path("a.xsl") + "\r\nXSL document '" + Path("a.xsl") +
                "' imports or includes itself.");
  const TWideStrings& files = proc_->GetFiles();
  ASSERT_EQ(files.Count(), 3);
  EXPECT_EQ(files.Strings(0), main);
  EXPECT_EQ(files.Strings(1), Path("a.xsl"));
  EXPECT_EQ(files.Strings(2), Path("b.xsl"));
}

TEST_F(XSLProcTest, BadImportsStackTheirContextLines) {
  const std::string main = Write("main.xsl", Sheet("<xsl:import href=\"a.xsl\"/>"));
  // The body of a.xsl, the last line of the expected message, and the path on the context line
  // just before it. That path is empty when the href is missing or empty, since there is nothing
  // to resolve.
  struct Case {
    std::string imported, innermost, reference;
  };
  for (const Case& c : std::vector<Case>{
           {Sheet("<xsl:import/>"), "href attribute missing on xsl:import/xsl:include", ""},
           {Sheet("<xsl:include href=\"\"/>"), "href attribute empty on xsl:import / xsl:include",
            ""},
           {Sheet("<xsl:include href=\"missing.xsl\"/>"),
            "XSL document '" + Path("missing.xsl") + "' is empty.", Path("missing.xsl")},
       }) {
    // Replaces a.xsl on every pass while main.xsl stays the same, so the one processor also has to
    // cope with repeated failed loads.
    Write("a.xsl", c.imported);
    EXPECT_EQ(ErrorOf([&] { proc_->Load(main); }),
              "TXSLProc.Load - " + main + "\r\nTXSLProc.Load.ProcessImports - XSL processing - " +
                  Path("a.xsl") + "\r\nTXSLProc.Load.ProcessImports - XSL processing - " +
                  c.reference + "\r\n" + c.innermost);
  }
}

TEST_F(XSLProcTest, FailedLoadKeepsThePreviousStyleSheet) {
  const std::string good =
      Write("good.xsl", Sheet("<xsl:output method=\"text\"/>"
                              "<xsl:template match=\"/\">good</xsl:template>"));
  proc_->Load(good);
  const std::string message = ErrorOf([&] { proc_->Load(Path("absent.xsl")); });
  // Finding the prefix at position 0 is a starts-with test. Only the part up to "Error " is fixed
  // here; the message is printed if the check fails.
  EXPECT_EQ(message.rfind("TXSLProc.Load - " + Path("absent.xsl") + "\r\nError ", 0), 0u)
      << message;
  // The sheet loaded earlier must still be in use, so a failed load may not discard it before the
  // new one is ready.
  EXPECT_EQ(proc_->Process(Cursor("<a/>")), "good");
  Write("empty.xsl", "");
  EXPECT_NE(ErrorOf([&] { proc_->Load(Path("empty.xsl")); }), "<no error>");
}

TEST_F(XSLProcTest, TouchedOrDeletedFilesAreNoLongerUpToDate) {
  const std::string main = Write("main.xsl", Sheet("<xsl:include href=\"inc.xsl\"/>"));
  const std::string included = Write("inc.xsl", Sheet(""));
  proc_->Load(main);
  EXPECT_TRUE(proc_->IsUpToDate());
  // Moves the timestamp without changing the content, which shows that the check goes by file age.
  // The file touched is the included one, so the main sheet's age alone is not enough.
  fs::last_write_time(included, fs::last_write_time(included) + std::chrono::seconds(5));
  EXPECT_FALSE(proc_->IsUpToDate());
  // With checking off the answer is true although the file still differs from its recorded age.
  // Switching it on again and reloading records the new age.
  XMLCursor::CheckFileAgeOn = false;
  EXPECT_TRUE(proc_->IsUpToDate());
  XMLCursor::CheckFileAgeOn = true;
  proc_->Load(main);
  EXPECT_TRUE(proc_->IsUpToDate());
  fs::remove(included);
  EXPECT_FALSE(proc_->IsUpToDate());
}

// A sheet given as text has no files behind it, so the list is empty and it counts as up to date.
// Errors carry the LoadXML prefix instead of a path.
TEST_F(XSLProcTest, TextStyleSheetsRecordNoFiles) {
  proc_->LoadXML(Sheet("<xsl:output method=\"text\"/><xsl:template match=\"/\">t</xsl:template>"));
  EXPECT_EQ(proc_->GetFiles().Count(), 0);
  EXPECT_TRUE(proc_->IsUpToDate());
  EXPECT_EQ(proc_->Process(Cursor("<a/>")), "t");
  EXPECT_EQ(
      ErrorOf([&] { proc_->LoadXML("<xsl:stylesheet"); }).rfind("TXSLProc.LoadXML - Error ", 0),
      0u);
  EXPECT_EQ(ErrorOf([&] { proc_->LoadXML(""); }).rfind("TXSLProc.LoadXML - ", 0), 0u);
}

// Given the deeper node c, the "/" template still runs, but over that subtree alone: the result is
// "doc(c=2;)" with no trace of b. A null cursor yields an empty string instead of an error.
TEST_F(XSLProcTest, RootTransformsTheDocumentDeeperNodesTheirSubtree) {
  proc_->LoadXML(
      Sheet("<xsl:output method=\"text\"/>"
            "<xsl:template match=\"/\">doc(<xsl:apply-templates/>)</xsl:template>"
            "<xsl:template match=\"b\">b=<xsl:value-of select=\".\"/>;</xsl:template>"
            "<xsl:template match=\"c\">c=<xsl:value-of select=\".\"/>;</xsl:template>"));
  const IXMLCursor::Ref root = Cursor("<a><b>1</b><c>2</c></a>");
  EXPECT_EQ(proc_->Process(root), "doc(b=1;c=2;)");
  EXPECT_EQ(proc_->Process(root->Select("c")), "doc(c=2;)");
  EXPECT_EQ(proc_->Process(nullptr), "");
}

// The html output method adds a Content-Type tag of its own in the head, and the sheet writes an
// identical one into the body with escaping disabled. One of the two must be gone from the result
// and the other kept.
TEST_F(XSLProcTest, HtmlResultLosesOnlyTheFirstCharsetTag) {
  const std::string tag = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
  proc_->LoadXML(
      Sheet("<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><head>"
            "<title>t</title></head><body><xsl:value-of select=\"a\"/>"
            "<xsl:text disable-output-escaping=\"yes\">" +
            std::string("&lt;meta http-equiv=\"Content-Type\" content=\"text/html; "
                        "charset=UTF-8\"&gt;") +
            "</xsl:text></body></html></xsl:template>"));
  const std::string html = proc_->Process(Cursor("<a>é</a>"));
  // Equal first and last positions mean at most one tag; the next check rules out none, so
  // together they require exactly one.
  EXPECT_EQ(html.find(tag), html.rfind(tag)) << html;
  EXPECT_NE(html.find(tag), std::string::npos) << html;
  EXPECT_NE(html.find("<title>t</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("é"), std::string::npos) << html;
}

}  // namespace
}  // namespace zolt
