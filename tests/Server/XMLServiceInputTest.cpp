#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/Server/ServiceDocumentsFixture.h"

namespace zolt::testsupport {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

class ServiceInputTest : public ServiceDocumentsTest {
 protected:
  void Fill(const Entries& entries) {
    for (const auto& [name, value] : entries) Context().SetValue(name, value);
  }
  // The root element of the input document the service builds; empty without one.
  std::string InputXML() { return XML(RootOf(service->CreateInputDoc())); }
  static IXMLCursor::Ref RootOf(const IXMLCursor::Ref& doc) {
    return doc ? doc->RootCursor()->Select("/*") : nullptr;
  }
  // A style sheet of the module folder that wraps what it matches in template.
  void WritePreXSL(const std::string& file, const std::string& templates,
                   const std::string& method = "xml") {
    folder.Write(file,
                 "<xsl:stylesheet version=\"1.0\" "
                 "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                 "<xsl:output method=\"" +
                     method + "\" omit-xml-declaration=\"yes\"/>" + templates +
                     "</xsl:stylesheet>");
  }
};

struct PivotCase {
  const char* name;
  const char* pivot;
  Entries entries;
  const char* expected;
};

class PivotTable : public ServiceInputTest, public ::testing::WithParamInterface<PivotCase> {};

TEST_P(PivotTable, RecordsFollowTheContextEntries) {
  Fill(GetParam().entries);
  Context().SetValue("ZOLT_Pivot", GetParam().pivot);
  EXPECT_EQ(InputXML(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pivots, PivotTable,
    ::testing::Values(
        PivotCase{"AdjacentFieldsShareARecord",
                  "Row",
                  {{"Row[1].a", "1a"}, {"Row[1].b", "1b"}, {"Row[2].a", "2a"}},
                  "<Context><Row><a>1a</a><b>1b</b></Row><Row><a>2a</a></Row></Context>"},
        PivotCase{"AChangeOfIndexAlwaysStartsARecord",
                  "Row",
                  {{"Row[1].a", "1a"}, {"Row[2].a", "2a"}, {"Row[1].b", "1b"}},
                  "<Context><Row><a>1a</a></Row><Row><a>2a</a></Row><Row><b>1b</b></Row>"
                  "</Context>"},
        PivotCase{"BadIndexesAndOtherRecordsAreSkipped",
                  "Row",
                  {{"Row[x].a", "x"},
                   {"Row[].a", "none"},
                   {"Row[-1].a", "minus one"},
                   {"Row1].a", "no bracket"},
                   {"SubRow[1].a", "other"},
                   {"Row[3", "unclosed"},
                   {"Row[0].a", "zero"}},
                  "<Context><Row><a>zero</a></Row></Context>"},
        PivotCase{"AnAtSignMakesAnAttribute",
                  "Row",
                  {{"Row[1].@id", "7"}, {"Row[1].name", "Ann"}},
                  "<Context><Row id=\"7\"><name>Ann</name></Row></Context>"},
        PivotCase{"AnyOneCharacterSeparatesTheField",
                  "Row",
                  {{"Row[1]_a", "1"}, {"Row[1]/b", "2"}},
                  "<Context><Row><a>1</a><b>2</b></Row></Context>"},
        PivotCase{"EachNameOfTheCommaTextInTurn",
                  "Line,,Head",
                  {{"Head[1].No", "H"}, {"Line[1].Item", "L1"}, {"Line[2].Item", "L2"}},
                  "<Context><Line><Item>L1</Item></Line><Line><Item>L2</Item></Line>"
                  "<Head><No>H</No></Head></Context>"},
        PivotCase{"ARepeatedFieldOverwritesItsElement",
                  "Row",
                  {{"Row[1].a", "first"}, {"Row[1].b", "b"}, {"Row[1].a", "second"}},
                  "<Context><Row><a>second</a><b>b</b></Row></Context>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PivotXMLCase {
  const char* name;
  const char* shape;
  Entries entries;
  const char* expected;
};

class PivotXMLTable : public ServiceInputTest,
                      public ::testing::WithParamInterface<PivotXMLCase> {};

TEST_P(PivotXMLTable, NestedRecordsComeBeforeTheOccurrencesOwnFields) {
  Fill(GetParam().entries);
  Context().SetValue("ZOLT_PivotXML", GetParam().shape);
  EXPECT_EQ(InputXML(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PivotXMLTable,
    ::testing::Values(
        PivotXMLCase{"LinesOfOneOrder",
                     "<Order><Line/></Order>",
                     {{"Order[1].No", "42"},
                      {"Order[1].Line[1].Item", "pen"},
                      {"Order[1].Line[2].Item", "ink"}},
                     "<Context><Order><Line><Item>pen</Item></Line><Line><Item>ink</Item></Line>"
                     "<No>42</No></Order></Context>"},
        PivotXMLCase{"LinesStayWithTheirOrder",
                     "<Order> <Line/> </Order>",
                     {{"Order[1].No", "1"},
                      {"Order[1].Line[1].Item", "a"},
                      {"Order[2].No", "2"},
                      {"Order[2].Line[1].Item", "b"},
                      {"Order[2].Line[1].@qty", "3"}},
                     "<Context><Order><Line><Item>a</Item></Line><No>1</No></Order>"
                     "<Order><Line qty=\"3\"><Item>b</Item></Line><No>2</No></Order></Context>"},
        PivotXMLCase{"TwoLevelsDeep",
                     "<Order><Line><Tax/></Line></Order>",
                     {{"Order[5].Line[1].Tax[1].Rate", "20"}, {"Order[5].Line[1].Item", "pen"}},
                     "<Context><Order><Line><Tax><Rate>20</Rate></Tax><Item>pen</Item></Line>"
                     "</Order></Context>"},
        PivotXMLCase{"UnshapedNestingIsLeftOut",
                     "<Order/>",
                     {{"Order[1].No", "1"}, {"Order[1].Line[1].Item", "dropped"}},
                     "<Context><Order><No>1</No></Order></Context>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SourceCase {
  const char* name;
  Entries entries;
  const char* expected;  // empty: no input document
};

class InputSourceTable : public ServiceInputTest,
                         public ::testing::WithParamInterface<SourceCase> {};

TEST_P(InputSourceTable, TheFirstSourceThatIsSetWins) {
  Fill(GetParam().entries);
  EXPECT_EQ(InputXML(), GetParam().expected);
}

const Entries kAllSources = {{"Row[1].a", "pivot"},
                             {"ZOLT_Pivot", "Row"},
                             {"ZOLT_PivotXML", "<Row/>"},
                             {"InputDoc", "<Given></Given>"},
                             {"ZOLT_InputDoc", "<Stored></Stored>"}};

Entries Without(std::initializer_list<const char*> names) {
  Entries entries = kAllSources;
  for (const char* name : names)
    for (auto& entry : entries)
      if (entry.first == name) entry.second.clear();
  return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, InputSourceTable,
    ::testing::Values(
        SourceCase{"PivotFirst", kAllSources, "<Context><Row><a>pivot</a></Row></Context>"},
        SourceCase{"PivotXMLNext", Without({"ZOLT_Pivot"}),
                   "<Context><Row><a>pivot</a></Row></Context>"},
        SourceCase{"InputDocNext", Without({"ZOLT_Pivot", "ZOLT_PivotXML"}), "<Given></Given>"},
        SourceCase{"StoredInputDocLast", Without({"ZOLT_Pivot", "ZOLT_PivotXML", "InputDoc"}),
                   "<Stored></Stored>"},
        SourceCase{"NoneAtAll",
                   Without({"ZOLT_Pivot", "ZOLT_PivotXML", "InputDoc", "ZOLT_InputDoc"}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceInputTest, WithoutAConfiguredEncodingTheContextDocumentDeclaresNone) {
  const IXMLCursor::Ref doc = service->CreateContextXMLDOMDocument(&Context());
  doc->Save(folder / "Context.xml");
  EXPECT_EQ(ReadFile(folder / "Context.xml").find("encoding"), std::string::npos);
}

TEST_F(ServiceInputTest, TheContextDocumentIsDeclaredInTheConfiguredEncoding) {
  SetInitParam("ZOLT_Encoding", "ISO-8859-15");
  Context().SetValue("ZOLT_Pivot", "Row");
  Context().SetValue("Row[1].a", "\xC3\xA9t\xC3\xA9");  // kept as the text it is
  const IXMLCursor::Ref doc = service->CreateInputDoc();
  EXPECT_EQ(doc->GetValue("/Context/Row/a"), "\xC3\xA9t\xC3\xA9");
  doc->Save(folder / "Input.xml");
  const std::string saved = ReadFile(folder / "Input.xml");
  EXPECT_NE(saved.find("encoding=\"ISO-8859-15\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("<a>\xE9t\xE9</a>"), std::string::npos) << saved;
}

TEST_F(ServiceInputTest, TheContextDocumentCopiesEveryEntryInOrder) {
  Fill({{"B", "2"}, {"A", "1"}, {"@Mark", "m"}});
  EXPECT_EQ(XML(RootOf(service->CreateContextXMLDOMDocument(&Context()))),
            "<Context Mark=\"m\"><B>2</B><A>1</A></Context>");
}

TEST_F(ServiceInputTest, BrokenInputTextIsTracedFromTheInnermostStepOutwards) {
  Context().SetValue("InputDoc", "<Open>");
  EXPECT_FALSE(FailureOf([&] { service->CreateInputDoc(); }).empty());
  EXPECT_EQ(ErrorTrace(),
            std::vector<std::string>{"TXMLService.CreateDocument.CreateInputDoc - Name=Orders"});

  request->ClearErrors();
  Context().SetValue("ZOLT_PivotXML", "<Order>");
  EXPECT_FALSE(FailureOf([&] { service->CreateInputDoc(); }).empty());
  EXPECT_EQ(ErrorTrace(),
            (std::vector<std::string>{"TXMLService.PivotXMLContext - Pivot=<Order>",
                                      "TXMLService.CreateDocument.CreateInputDoc - Name=Orders"}));
}

TEST_F(ServiceInputTest, APivotFailureNamesThePivot) {
  Fill({{"Row[1].a b", "not an element name"}, {"ZOLT_Pivot", "Row"}});
  EXPECT_FALSE(FailureOf([&] { service->CreateInputDoc(); }).empty());
  EXPECT_EQ(ErrorTrace(),
            (std::vector<std::string>{"TXMLService.PivotContext - Pivot=Row",
                                      "TXMLService.CreateDocument.CreateInputDoc - Name=Orders"}));
}

TEST_F(ServiceInputTest, WithoutPreXSLTheInputPassesUnchangedAndNoneStaysNone) {
  EXPECT_EQ(service->PreXSLProcessing(nullptr), nullptr);
  const IXMLCursor::Ref given = Document("<Given></Given>");
  EXPECT_EQ(service->PreXSLProcessing(given), given);
}

TEST_F(ServiceInputTest, PreXSLTransformsTheContextDocumentWhenThereIsNoInput) {
  WritePreXSL("Shape.xsl",
              "<xsl:template match=\"/Context\"><Shaped v=\"{Customer}\"/></xsl:template>");
  service->SetPreXSL("\\Shape.xsl");
  Context().SetValue("Customer", "Ann");
  EXPECT_EQ(XML(RootOf(service->PreXSLProcessing(nullptr))), "<Shaped v=\"Ann\"></Shaped>");
  EXPECT_EQ(XML(RootOf(service->PreXSLProcessing(Document("<Context><Customer>Bob</Customer>"
                                                          "</Context>")))),
            "<Shaped v=\"Bob\"></Shaped>");
}

TEST_F(ServiceInputTest, TheGramReadsThePreXSLResultOfThePivotedInput) {
  WritePreXSL("Shape.xsl",
              "<xsl:template match=\"/Context\"><Shaped n=\"{count(Row)}\"/></xsl:template>");
  service->SetPreXSL("Shape.xsl");
  WriteGram(
      "<Assign Name=\"A\"><SkipContainer>1</SkipContainer><Fields><Field><Name>Rows</Name>"
      "<Source>INPUT</Source><SourceField>@n</SourceField></Field></Fields></Assign>");
  Fill({{"ZOLT_Pivot", "Row"}, {"Row[1].a", "x"}, {"Row[2].a", "y"}});
  EXPECT_EQ(XML(service->Execute2(nullptr, nullptr)), "<document><Rows>2</Rows></document>");
}

TEST_F(ServiceInputTest, APreXSLResultThatIsNoXMLIsTracedTwice) {
  WritePreXSL("Text.xsl", "<xsl:template match=\"/\">plain &amp; text</xsl:template>", "text");
  service->SetPreXSL("Text.xsl");
  EXPECT_FALSE(FailureOf([&] { service->PreXSLProcessing(nullptr); }).empty());
  EXPECT_EQ(ErrorTrace(), (std::vector<std::string>{
                              "TXMLService.PreXSLProcessing - LoadXML - Name=Orders",
                              "TXMLService.CreateDocument.PreXSLProcessing - Name=Orders"}));
}

TEST_F(ServiceInputTest, AMissingPreXSLFileFailsTheRunWithItsPath) {
  service->SetPreXSL("Missing.xsl");
  EXPECT_EQ(FailureOf([&] { service->PreXSLProcessing(nullptr); }),
            "XSL file not found \"" + folder.Path() + "/Missing.xsl\".");
  ASSERT_FALSE(ErrorTrace().empty());
  EXPECT_EQ(ErrorTrace().back(), "TXMLService.CreateDocument.PreXSLProcessing - Name=Orders");
}

}  // namespace
}  // namespace zolt::testsupport
