#include "Source/Server/Gram/XMLGramDocuments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Server/InstructionFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCustomer =
    "<Fragments><Fragment><Name>Customer</Name><Kind>RECORD</Kind>"
    "<Fields><Field><Name>Name</Name></Field></Fields></Fragment></Fragments>";

class XMLUpdateTest : public InstructionTest {
 protected:
  void PrepareUpdate(const std::string& settings, const std::string& children = "") {
    Prepare("<XMLGram><XMLUpdate Name=\"Upd\" " + settings + ">" + kCustomer + children +
            "</XMLUpdate></XMLGram>");
  }
};

TEST_F(XMLUpdateTest, AContextSourceWithoutDestinationIsWrittenBackAsText) {
  PrepareUpdate("Source=\"context\" SourceField=\"Doc\"", "<Probe Name=\"Child\"/>");
  Context().SetValue("Doc", "<Doc><Old/></Doc>");
  Context().SetValue("Name", "Bo");
  Run();
  EXPECT_EQ(Context().GetValue("Doc"), "<Doc><Old></Old><Name>Bo</Name></Doc>");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child"}));
}

TEST_F(XMLUpdateTest, AnOutputSourceIsChangedInPlaceAndNothingElseStored) {
  PrepareUpdate("Source=\"OUTPUT\"");
  Context().SetValue("Name", "Bo");
  EXPECT_EQ(XML(Run()), "<Output><Name>Bo</Name></Output>");
  EXPECT_EQ(Context().IndexOf("Upd"), -1);
}

TEST_F(XMLUpdateTest, AHeldCursorIsUpdatedAndItsTextStoredWhereDestinationSays) {
  PrepareUpdate("SourceField=\"Held\" Destination=\"CONTEXT\" DestinationField=\"Text\"");
  const auto held = Document("<Doc/>");
  Context().SetCursor("Held", held.get());
  Context().SetValue("Name", "Ann");
  Run();
  EXPECT_EQ(XML(held), "<Doc><Name>Ann</Name></Doc>");
  EXPECT_EQ(Context().GetValue("Text"), "<Doc><Name>Ann</Name></Doc>");
}

TEST_F(XMLUpdateTest, AMissingCursorRunsNoChildAndStoresNothing) {
  TraceCapture trace;
  PrepareUpdate("SourceField=\"Absent\" Destination=\"CONTEXT\" DestinationField=\"Text\"",
                "<Probe Name=\"Child\"/>");
  Context().SetValue("Text", "untouched");
  Run();
  EXPECT_EQ(Context().GetValue("Text"), "untouched");
  EXPECT_TRUE(ProbeRuns.empty());
  EXPECT_TRUE(trace.Has("Data is nil"));
}

constexpr const char* kTextSheet =
    R"xsl(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/">%s:<xsl:value-of select="count(//Row)"/></xsl:template>
</xsl:stylesheet>)xsl";

std::string TextSheet(const std::string& label) {
  std::string sheet = kTextSheet;
  sheet.replace(sheet.find("%s"), 2, label);
  return sheet;
}

class TransformTest : public InstructionTest {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    application.app.RootPath = root.Path() + "/";
    root.Write("xsl/en.xsl", TextSheet("rows"));
    root.Write("xsl/fr.xsl", TextSheet("lignes"));
    root.Write("secret.xsl", TextSheet("secret"));
  }
  void TearDown() override {
    XMLCursor::CheckFileAgeOn = savedCheck_;
    InstructionTest::TearDown();
  }
  void PrepareTransform(const std::string& settings, const std::string& children = "") {
    Prepare("<XMLGram><Transform Name=\"Summary\" " + settings + ">" + children +
            "</Transform></XMLGram>");
  }
  TTransform& Transform() { return static_cast<TTransform&>(Instruction("Summary")); }
  const IXMLCursor::Ref kRows = Document("<Rows><Row/><Row/></Rows>");

  TempFolder root;

 private:
  bool savedCheck_ = XMLCursor::CheckFileAgeOn;
};

TEST_F(TransformTest, WithoutDestinationTheTextGoesToTheContextUnderSourceField) {
  PrepareTransform("Source=\"INPUT\" FileName=\"xsl/en.xsl\"", "<Probe Name=\"Child\"/>");
  Run(kRows);
  EXPECT_EQ(Context().GetValue("Summary"), "rows:2");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child"}));
}

TEST_F(TransformTest, AnXMLCursorDestinationHoldsTheParsedResult) {
  root.Write("copy.xsl", R"xsl(<xsl:stylesheet version="1.0"
      xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
    <xsl:template match="/"><Count><xsl:value-of select="count(//Row)"/></Count></xsl:template>
  </xsl:stylesheet>)xsl");
  PrepareTransform(
      "SourceField=\"Rows\" FileName=\"copy.xsl\" Destination=\"xmlcursor\" "
      "DestinationField=\"Result\"");
  Context().SetCursor("Rows", kRows.get());
  Run();
  const auto result = Context().GetCursor("Result");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetValue("/Count"), "2");
}

TEST_F(TransformTest, AFileNameMacroTakesEachRequestsValueAndKeepsOneSheetPerName) {
  PrepareTransform("Source=\"INPUT\" FileName=\"xsl/{$Lang}.xsl\"");
  std::vector<std::string> texts;
  for (const char* lang : {"en", "fr", "en"}) {
    Context().SetValue("Lang", lang);
    Run(kRows);
    texts.push_back(Context().GetValue("Summary"));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"rows:2", "lignes:2", "rows:2"}));
  EXPECT_EQ(Transform().XSLProcs.size(), 2u);
}

struct EscapeCase {
  const char* name;
  bool absoluteFileName;
  const char* fileName;  // after the root folder when absoluteFileName
  const char* value;
};

class TransformEscapes : public TransformTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(TransformEscapes, AMacroValueCannotLeaveItsFolder) {
  const EscapeCase& c = GetParam();
  const std::string fileName = c.absoluteFileName ? root / c.fileName : c.fileName;
  PrepareTransform("Source=\"INPUT\" FileName=\"" + fileName + "\"");
  Context().SetValue("Lang", c.value);
  const std::string failure = FailureOf([&] { Run(kRows); });
  EXPECT_TRUE(failure.starts_with("TTransform.DoProcess - Style sheet outside its folder: "))
      << failure;
  EXPECT_EQ(Context().GetValue("Summary"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, TransformEscapes,
    ::testing::Values(EscapeCase{"UpFromTheRoot", false, "xsl/{$Lang}.xsl", "../../../etc/x"},
                      EscapeCase{"AbsoluteValue", false, "{$Lang}", "/etc/hosts"},
                      EscapeCase{"UpFromTheWrittenFolder", true, "xsl/{$Lang}.xsl", "../secret"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransformTest, AnEditedSheetIsReloadedWhileFileAgesAreCheckedAndKeptOtherwise) {
  PrepareTransform("Source=\"INPUT\" FileName=\"xsl/en.xsl\"");
  Run(kRows);
  const std::string file = root / "xsl/en.xsl";
  const auto edit = [&](const std::string& label, int seconds) {
    root.Write("xsl/en.xsl", TextSheet(label));
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(seconds));
  };
  XMLCursor::CheckFileAgeOn = false;
  edit("first edit", 5);
  Run(kRows);
  EXPECT_EQ(Context().GetValue("Summary"), "rows:2");
  XMLCursor::CheckFileAgeOn = true;
  edit("second edit", 10);
  Run(kRows);
  EXPECT_EQ(Context().GetValue("Summary"), "second edit:2");
}

TEST_F(TransformTest, AMissingSourceRunsNoChildAndLeavesTheDestination) {
  PrepareTransform("SourceField=\"Absent\" FileName=\"xsl/en.xsl\" DestinationField=\"Out\"",
                   "<Probe Name=\"Child\"/>");
  Context().SetValue("Out", "untouched");
  Run();
  EXPECT_EQ(Context().GetValue("Out"), "untouched");
  EXPECT_TRUE(ProbeRuns.empty());
}

TEST_F(TransformTest, ASheetThatFailsToLoadIsNotKept) {
  PrepareTransform("Source=\"INPUT\" FileName=\"xsl/{$Lang}.xsl\"");
  Context().SetValue("Lang", "missing");
  EXPECT_NE(FailureOf([&] { Run(kRows); }), "");
  EXPECT_TRUE(Transform().XSLProcs.empty());
}

}  // namespace
}  // namespace zolt::testsupport
