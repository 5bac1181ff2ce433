// The locales a service adds to its output: one Locales element of the user's language, merged
// from the locale files of the style sheet and of the files it imports, with the ENGLISH texts
// of a file that lacks the language, loaded once and again after a locale file changed.

#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "tests/Server/RenderFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using testsupport::RenderTest;

// A style sheet that imports Common.xsl.
const char* const kImportingXSL =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
    R"(<xsl:import href="Common.xsl"/><xsl:template match="/"><p/></xsl:template>)"
    R"(</xsl:stylesheet>)";
const char* const kCommonXSL =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"/>)";

const char* const kCarsLocales =
    "<Locales><ENGLISH><Title>Cars</Title></ENGLISH>"
    "<FRENCH><Title>Voitures</Title><Brand>Citro\xc3\xabn</Brand></FRENCH>"
    "<ITALIAN><Title>Auto</Title></ITALIAN></Locales>";
const char* const kCommonLocales =
    "<Texts><ENGLISH><Ok>OK</Ok><Cancel>Cancel</Cancel></ENGLISH>"
    "<GERMAN><Ok>Gut</Ok></GERMAN><ITALIAN/></Texts>";

class LocalesTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    folder.Write("Cars.xsl", kImportingXSL);
    folder.Write("Common.xsl", kCommonXSL);
    carsLocales = folder.Write("Cars.Locales.xml", kCarsLocales);
    folder.Write("Common.Locales.xml", kCommonLocales);
    service->SetXSL("Cars.xsl");
    savedCheckFileAge_ = XMLCursor::CheckFileAgeOn;
  }
  void TearDown() override {
    XMLCursor::CheckFileAgeOn = savedCheckFileAge_;
    RenderTest::TearDown();
  }
  // The Locales element of one run's output; empty without one.
  std::string Locales(const std::string& language) {
    Set("ZOLT_Language", language);
    const IXMLCursor::Ref locales = Run()->Select("/document/Locales");
    EXPECT_LE(locales->Count(), 1);
    return locales->Eof() ? std::string() : locales->XML();
  }
  std::string carsLocales;

 private:
  bool savedCheckFileAge_ = true;
};

struct LanguageCase {
  std::string name;
  std::string language;  // ZOLT_Language
  std::string locales;   // the Locales element written
};

class LocaleMerging : public LocalesTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LocaleMerging, EachFileGivesItsTextsOfTheLanguageOrItsEnglishTexts) {
  EXPECT_EQ(Locales(GetParam().language), GetParam().locales);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LocaleMerging,
    ::testing::Values(
        LanguageCase{"English", "ENGLISH",
                     "<Locales><Title>Cars</Title><Ok>OK</Ok><Cancel>Cancel</Cancel></Locales>"},
        LanguageCase{"ALanguageOnlyTheStyleSheetHas", "french",
                     "<Locales><Title>Voitures</Title><Brand>Citro\xc3\xabn</Brand>"
                     "<Ok>OK</Ok><Cancel>Cancel</Cancel></Locales>"},
        LanguageCase{"ALanguageOnlyTheImportHas", "German",
                     "<Locales><Title>Cars</Title><Ok>Gut</Ok></Locales>"},
        LanguageCase{"AnEmptyLanguageElementTakesEnglish", "ITALIAN",
                     "<Locales><Title>Auto</Title><Ok>OK</Ok><Cancel>Cancel</Cancel></Locales>"},
        LanguageCase{"ALanguageNoFileHas", "SPANISH", ""}, LanguageCase{"NoLanguage", "", ""}),
    testsupport::CaseName());

TEST_F(LocalesTest, TheTextsAreKeptPerLanguageOfTheChosenStyleSheet) {
  Locales("FRENCH");
  const IXMLCursor::Ref texts = service->GetListLocales("Cars.xsl")->GetCursor("GERMAN");
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->XML(), "<Locales><Title>Cars</Title><Ok>Gut</Ok></Locales>");
  EXPECT_TRUE(service->LocalesLoaded("Cars.xsl"));
  EXPECT_FALSE(service->LocalesLoaded("Other.xsl"));
}

TEST_F(LocalesTest, AFormatterVariantWithoutLocalesOfItsOwnUsesThePlainStyleSheets) {
  folder.Write("Cars.print.xsl", kImportingXSL);
  Set("ZOLT_Formatter", "print");
  EXPECT_EQ(Locales("GERMAN"), "<Locales><Title>Cars</Title><Ok>Gut</Ok></Locales>");
  EXPECT_TRUE(service->LocalesLoaded("Cars.print.xsl"));
}

TEST_F(LocalesTest, AChangedLocaleFileIsReadAgainAndVanishedLanguagesKeepTheirTexts) {
  EXPECT_EQ(Locales("ITALIAN"),
            "<Locales><Title>Auto</Title><Ok>OK</Ok><Cancel>Cancel</Cancel></Locales>");
  testsupport::WriteFile(carsLocales,
                         "<Locales><ENGLISH><Title>Automobiles</Title></ENGLISH></Locales>");
  testsupport::Touch(carsLocales);
  EXPECT_EQ(Locales("ENGLISH"),
            "<Locales><Title>Automobiles</Title><Ok>OK</Ok><Cancel>Cancel</Cancel></Locales>");
  EXPECT_EQ(Locales("FRENCH"),
            "<Locales><Title>Voitures</Title><Brand>Citro\xc3\xabn</Brand>"
            "<Ok>OK</Ok><Cancel>Cancel</Cancel></Locales>");
}

TEST_F(LocalesTest, AnAddedLocaleFileIsNoticed) {
  std::filesystem::remove(folder / "Common.Locales.xml");
  EXPECT_EQ(Locales("ENGLISH"), "<Locales><Title>Cars</Title></Locales>");
  folder.Write("Common.Locales.xml", kCommonLocales);
  EXPECT_EQ(Locales("ENGLISH"),
            "<Locales><Title>Cars</Title><Ok>OK</Ok><Cancel>Cancel</Cancel></Locales>");
}

TEST_F(LocalesTest, WithoutTheAgeTestAnEditedFileWaitsForANewService) {
  XMLCursor::CheckFileAgeOn = false;
  EXPECT_EQ(Locales("GERMAN"), "<Locales><Title>Cars</Title><Ok>Gut</Ok></Locales>");
  testsupport::WriteFile(carsLocales, "<Locales><ENGLISH><Title>Autos</Title></ENGLISH></Locales>");
  testsupport::Touch(carsLocales);
  EXPECT_EQ(Locales("GERMAN"), "<Locales><Title>Cars</Title><Ok>Gut</Ok></Locales>");
}

TEST_F(LocalesTest, OnlyAStyleSheetWithStandardSectionsGetsLocales) {
  Set("ZOLT_Language", "FRENCH");
  const auto added = [&] {
    const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
    document->LoadXML("<document/>");
    service->AddLocales(document);
    return document->Select("/document/Locales")->Count();
  };
  EXPECT_EQ(added(), 1);
  Set("ZOLT_StandardParams", "0");
  EXPECT_EQ(added(), 0);
  Set("ZOLT_StandardParams", "");
  folder.Write("t.HTML", "<p/>");
  folder.Write("t.Locales.xml", kCarsLocales);
  service->SetXSL("t.HTML");
  EXPECT_EQ(added(), 0);
  service->SetXSL("");
  EXPECT_EQ(added(), 0);
}

TEST_F(LocalesTest, ABrokenLocaleFileFailsTheRun) {
  testsupport::WriteFile(carsLocales, "<Locales><ENGLISH>");
  Set("ZOLT_Language", "ENGLISH");
  EXPECT_NE(testsupport::FailureOf([&] { Run(); }), "");
  TWideStrings* errors = request->GetLogErrors();
  ASSERT_TRUE(errors);
  EXPECT_NE(errors->IndexOf("TXMLService.CreateDocument - AddLocales - Name=Cars"), -1);
  EXPECT_FALSE(service->LocalesLoaded("Cars.xsl"));
}

}  // namespace
}  // namespace zolt
