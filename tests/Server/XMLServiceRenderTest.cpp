// The service's answer: content and content type per output format, the style sheet and
// template chosen per request, the collection's style-sheet cache, and the PDF conversion with
// the real htmldoc and with converter scripts.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "tests/Server/RenderFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TestServers.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using testsupport::FailureOf;
using testsupport::ReadFile;
using testsupport::RenderTest;

// --- Content per format

struct FormatCase {
  std::string name;
  std::string format;  // ZOLT_OutputFormat
  std::string xsl;     // the service's XSL
  std::string contentType;
  std::string contentStart;  // what the content starts with
  std::string contains;      // and holds
};

class RenderFormats : public testsupport::RenderTest,
                      public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RenderFormats, ContentAndContentType) {
  const FormatCase& c = GetParam();
  folder.Write("Cars.xsl", testsupport::kCarsXSL);
  service->SetXSL(c.xsl);
  Set("ZOLT_OutputFormat", c.format);
  // The dispatch names the SOAP body element before each action; other formats ignore it.
  Set("ZOLT_SOAPBodyElementName", "CarsResponse");
  const std::string content = Render("before");
  EXPECT_EQ(response->ContentType(), c.contentType);
  EXPECT_TRUE(content.starts_with(c.contentStart)) << content;
  EXPECT_NE(content.find(c.contains), std::string::npos) << content;
}

const char* const kEncodedDeclaration = R"(<?xml version="1.0" encoding="ISO-8859-1"?>)";

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderFormats,
    ::testing::Values(
        FormatCase{"HtmlWhenEmpty", "", "Cars.xsl", "text/html", "<html>", "<p>Clio</p>"},
        FormatCase{"HtmlForAnUnknownFormat", "WAP", "Cars.xsl", "text/html", "<html>",
                   "<p>Clio</p>"},
        FormatCase{"TextInAnyCase", "text", "Cars.xsl", "text/plain", "<html>", "<p>Clio</p>"},
        FormatCase{"XmlInAnyCaseDespiteTheXSL", "xMl", "Cars.xsl", "text/xml", kEncodedDeclaration,
                   "<Car>Clio</Car>"},
        FormatCase{"SoapIsXml", "SOAP", "Cars.xsl", "text/xml", kEncodedDeclaration,
                   "<Car>Clio</Car>"},
        FormatCase{"XmlWithoutXSL", "", "", "text/xml", kEncodedDeclaration, "<Car>Clio</Car>"}),
    testsupport::CaseName());

TEST_F(RenderTest, WithoutAConfiguredEncodingTheDeclarationStaysPlain) {
  application.app.InitParams->SetValue("ZOLT_Encoding", "");
  const std::string content = Render();
  EXPECT_TRUE(content.starts_with("<?xml version=\"1.0\"?>")) << content;
  const IXMLCursor::Ref parsed = MakeRef<TXMLCursor>();
  parsed->LoadXML(content);
  EXPECT_EQ(parsed->GetValue("/document/Car"), "Clio");
}

TEST_F(RenderTest, SkipContentLeavesTheContentAndItsTypeAlone) {
  folder.Write("Cars.xsl", testsupport::kCarsXSL);
  service->SetXSL("Cars.xsl");
  Set("ZOLT_OutputFormat", "XML");
  Set("ZOLT_SkipContent", "1");
  EXPECT_EQ(Render("before"), "before");
  EXPECT_EQ(response->ContentType(), "");
}

TEST_F(RenderTest, ARunAnsweredBeforehandLeavesTheContentAsItWas) {
  folder.Write("Cars.xsl", testsupport::kCarsXSL);
  service->SetXSL("Cars.xsl");
  service->BeforeXMLService =
      TBeforeXMLServiceEvent([](IXMLService*, bool& handled) { handled = true; }, nullptr, "");
  EXPECT_EQ(Render("before"), "before");
  EXPECT_EQ(response->ContentType(), "");
}

TEST_F(RenderTest, AMissingStyleSheetFailsTheRunAtItsLocalesWithItsPath) {
  service->SetXSL("Missing.xsl");
  const std::string failure = FailureOf([&] { Render(); });
  EXPECT_NE(failure.find("XSL file not found \"" + folder.Path() + "/Missing.xsl\"."),
            std::string::npos)
      << failure;
  EXPECT_EQ(ErrorTrace(), (std::vector<std::string>{
                              "TXMLService.GetXSLProc - Name=Cars- FileName=Missing.xsl",
                              "TXMLService.CreateDocument - AddLocales - Name=Cars",
                              "TXMLService.CreateDocument - Name=Cars",
                              "TXMLService.CreateContent - Name=Cars",
                          }));
}

TEST_F(RenderTest, TheRenderingOfAMissingStyleSheetLogsEachLevel) {
  service->SetXSL("Missing.xsl");
  const IXMLCursor::Ref doc = MakeRef<TXMLCursor>();
  doc->LoadXML("<document/>");
  std::string html = "before";
  EXPECT_NE(FailureOf([&] { service->CreateHTMLFromXMLDocument(doc, &Context(), html); }), "");
  EXPECT_EQ(ErrorTrace(), (std::vector<std::string>{
                              "TXMLService.GetXSLProc - Name=Cars- FileName=Missing.xsl",
                              "TXMLService.GetUserXSLProc - Name=Cars",
                              "TXMLService.CreateHTMLFromXMLDocument - Name=Cars",
                          }));
  EXPECT_EQ(html, "");
  EXPECT_EQ(service->XSLStats.Count, 1);
}

TEST_F(RenderTest, TheRenderingIsBookedOncePerCall) {
  folder.Write("Cars.xsl", testsupport::kCarsXSL);
  service->SetXSL("Cars.xsl");
  Render();
  Render();
  EXPECT_EQ(service->XSLStats.Count, 2);
  EXPECT_EQ(service->XMLServiceStats.Count, 2);
}

// --- Style sheet and template choice

struct ChoiceCase {
  std::string name;
  std::vector<std::string> files;  // present in the module folder
  std::string xsl;
  std::string xslFile, formatter, language;  // context values
  std::string chosen;                        // the file whose mark shows in the page
};

class RenderChoice : public testsupport::RenderTest,
                     public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(RenderChoice, TheMarkOfTheChosenFileShows) {
  const ChoiceCase& c = GetParam();
  for (const std::string& file : c.files)
    folder.Write(file, file.ends_with(".xsl") ? testsupport::MarkedXSL(file)
                                              : "<p>" + file + " {$Town}</p>");
  service->SetXSL(c.xsl);
  Set("ZOLT_XSLFile", c.xslFile);
  Set("ZOLT_Formatter", c.formatter);
  Set("ZOLT_Language", c.language);
  Set("Town", "Lyon");
  const std::string content = Render();
  if (c.chosen.empty()) {
    EXPECT_EQ(content, "");
  } else if (c.chosen.ends_with(".xsl")) {
    EXPECT_NE(content.find("<p>" + c.chosen + " Clio</p>"), std::string::npos) << content;
  } else {
    EXPECT_EQ(content, "<p>" + c.chosen + " Lyon</p>");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, RenderChoice,
    ::testing::Values(
        ChoiceCase{"ThePlainStyleSheet", {"a.xsl"}, "a.xsl", "", "", "", "a.xsl"},
        ChoiceCase{"AFormatterVariantOnDiskWins",
                   {"a.xsl", "a.print.xsl"},
                   "a.xsl",
                   "",
                   "print",
                   "",
                   "a.print.xsl"},
        ChoiceCase{
            "AMissingVariantFallsBackToThePlainFile", {"a.xsl"}, "a.xsl", "", "print", "", "a.xsl"},
        ChoiceCase{"TheRequestsStyleSheetReplacesTheServices",
                   {"a.xsl", "sub/b.xsl"},
                   "a.xsl",
                   "sub/b.xsl",
                   "",
                   "",
                   "sub/b.xsl"},
        ChoiceCase{"AFormatterVariantOfTheRequestsStyleSheet",
                   {"a.xsl", "b.xsl", "b.print.xsl"},
                   "a.xsl",
                   "b.xsl",
                   "print",
                   "",
                   "b.print.xsl"},
        ChoiceCase{"AFormatterClimbingOutIsNoVariant",
                   {"a.xsl", "a...xsl"},
                   "a.xsl",
                   "",
                   "..",
                   "",
                   "a.xsl"},
        ChoiceCase{"AFormatterWithASlashIsNoVariant",
                   {"a.xsl", "a.sub/x.xsl"},
                   "a.xsl",
                   "",
                   "sub/x",
                   "",
                   "a.xsl"},
        ChoiceCase{"TheTemplateOfTheLanguage",
                   {"t.htm", "t.ENGLISH.htm", "t.FRENCH.htm"},
                   "t.htm",
                   "",
                   "",
                   "FRENCH",
                   "t.FRENCH.htm"},
        ChoiceCase{"TheEnglishTemplateWithoutTheLanguage",
                   {"t.htm", "t.ENGLISH.htm"},
                   "t.htm",
                   "",
                   "",
                   "FRENCH",
                   "t.ENGLISH.htm"},
        ChoiceCase{
            "ThePlainTemplateWithoutEnglish", {"t.html"}, "t.html", "", "", "FRENCH", "t.html"},
        ChoiceCase{"NoTemplateGivesAnEmptyPage", {}, "t.htm", "", "", "FRENCH", ""},
        ChoiceCase{"TheTemplateOfTheFormatterIsNotTestedOnDisk",
                   {"t.htm", "t.print.ENGLISH.htm"},
                   "t.htm",
                   "",
                   "print",
                   "",
                   "t.print.ENGLISH.htm"},
        ChoiceCase{"ALanguageClimbingOutIsNoVariant",
                   {"t.htm", "t.ENGLISH.htm", "x.htm"},
                   "t.htm",
                   "",
                   "",
                   "../x",
                   "t.ENGLISH.htm"}),
    testsupport::CaseName());

TEST_F(RenderTest, TheRequestsStyleSheetStaysInsideTheModuleFolder) {
  folder.Write("a.xsl", testsupport::kCarsXSL);
  service->SetXSL("a.xsl");
  for (const std::string& outside :
       {std::string("../a.xsl"), std::string("sub/../../a.xsl"), std::string("/etc/passwd")}) {
    Set("ZOLT_XSLFile", outside);
    EXPECT_EQ(
        FailureOf([&] { Render(); }).rfind("XSL file name outside the module folder: " + outside),
        0u)
        << outside;
  }
  Set("ZOLT_XSLFile", folder.Path() + "/./a.xsl");
  EXPECT_NE(Render().find("<p>Clio</p>"), std::string::npos);
}

// --- The collection's style-sheet cache

class RenderCache : public testsupport::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    application.app.CacheXSL = true;
    sheet = folder.Write("Cars.xsl", testsupport::MarkedXSL("one"));
    service->SetXSL("Cars.xsl");
  }
  Ref<IXMLContext2> Cache() { return collection->XSLCache; }
  std::string sheet;
};

TEST_F(RenderCache, ALoadedStyleSheetIsKeptWithItsAgeAndReused) {
  EXPECT_NE(Render().find("one Clio"), std::string::npos);
  const auto kept = Cache()->GetObject(sheet);
  ASSERT_TRUE(kept);
  EXPECT_EQ(Cache()->GetValue(sheet), std::to_string(XMLUtils::FileAge64(sheet)));
  Render();
  EXPECT_EQ(Cache()->GetObject(sheet).get(), kept.get());
}

TEST_F(RenderCache, AChangedFileIsLoadedAgain) {
  Render();
  testsupport::WriteFile(sheet, testsupport::MarkedXSL("two"));
  testsupport::Touch(sheet);
  EXPECT_NE(Render().find("two Clio"), std::string::npos);
}

TEST_F(RenderCache, ACachedStyleSheetWhoseFileWentIsNotFoundAndStaysKept) {
  Render();
  const auto kept = Cache()->GetObject(sheet);
  ASSERT_TRUE(kept);
  std::filesystem::remove(sheet);
  const std::string failure = FailureOf([&] { Render(); });
  EXPECT_NE(failure.find("XSL file not found \"" + sheet + "\"."), std::string::npos) << failure;
  EXPECT_EQ(Cache()->GetObject(sheet).get(), kept.get());
}

TEST_F(RenderCache, AStyleSheetThatFailsToLoadIsNotKept) {
  testsupport::WriteFile(sheet, "<xsl:stylesheet");
  EXPECT_NE(FailureOf([&] { Render(); }), "");
  EXPECT_FALSE(Cache()->GetObject(sheet));
  EXPECT_EQ(Cache()->IndexOf(sheet), -1);
}

TEST_F(RenderCache, ACachedItemOfAnotherKindIsRefused) {
  Cache()->SetObject(sheet, MakeRef<TXMLHashMap>().get());
  EXPECT_NE(
      FailureOf([&] { Render(); }).find("TXMLService.GetXSLProc - Cached item is not an IXSLProc."),
      std::string::npos);
}

TEST_F(RenderCache, WithoutCachingEveryRenderingLoadsAnew) {
  application.app.CacheXSL = false;
  Render();
  EXPECT_EQ(Cache()->Count(), 0);
}

// --- PDF

// The program's path on PATH; empty when it is not installed.
std::string Installed(const std::string& program) {
  std::istringstream path(testsupport::Env("PATH"));
  for (std::string folder; std::getline(path, folder, ':');)
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
      return folder + "/" + program;
  return {};
}

#define ZOLT_REQUIRE_PROGRAM(program)                                           \
  ZOLT_REQUIRE_SERVER(!Installed(program).empty(), program " is not installed", \
                      program " is not installed (scripts/install-deps installs it)")

class RenderPDF : public testsupport::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    folder.Write("Cars.xsl", testsupport::kCarsXSL);
    service->SetXSL("Cars.xsl");
    Set("ZOLT_OutputFormat", "PDF");
  }
  void UseConverter(const std::string& program) {
    application.app.InitParams->SetValue("ZOLT_HTML2PDF", program);
  }
  // A converter script in the test's folder.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string file = folder.Write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
  }
  // The bytes the request streams.
  std::string Streamed() {
    const platform::host::TContentStream stream = request->GetContentStream();
    if (!stream) return {};
    std::ostringstream bytes;
    bytes << stream->rdbuf();
    return bytes.str();
  }
  // What is left in the converter's folder.
  std::vector<std::string> LeftInTemp() {
    std::vector<std::string> names;
    const std::string folder = XMLService::ConverterTempFolder;
    if (std::filesystem::exists(folder))
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(RenderPDF, HtmldocMakesThePageThatTheRequestStreams) {
  ZOLT_REQUIRE_PROGRAM("htmldoc");
  ZOLT_REQUIRE_PROGRAM("pdftotext");
  UseConverter(Installed("htmldoc"));
  Set("ZOLT_HTML2PDF_OPTIONS", "--webpage");
  EXPECT_EQ(Render("before"), "");
  const std::string pdf = Streamed();
  EXPECT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 20);
  const std::string file = folder.Write("read/out.pdf", pdf);
  const std::string text = folder / "read/out.txt";
  ASSERT_EQ(std::system(("pdftotext '" + file + "' '" + text + "'").c_str()), 0);
  EXPECT_NE(ReadFile(text).find("Clio"), std::string::npos) << ReadFile(text);

  EXPECT_EQ(response->ContentType(), "application/pdf");
  EXPECT_EQ(Context().GetValue("ZOLT_OutputContentType"), "application/pdf");
  EXPECT_EQ(Context().GetValue("ZOLT_OutputFormat"), "");
  // The stem is the time, then six characters that make the name unique.
  const std::string name = Context().GetValue("ZOLT_OutputFileName");
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}\.\d{6}\.\d{3}\.[A-Za-z0-9]{6}\.pdf)")))
      << name;
  EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
  struct stat info {};
  ASSERT_EQ(::stat(XMLService::ConverterTempFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RenderPDF, TheCallersFileNameStays) {
  UseConverter(Script("copy", R"(cp "$1" "$3")"));
  Set("ZOLT_OutputFileName", "cars.pdf");
  Render();
  EXPECT_EQ(Context().GetValue("ZOLT_OutputFileName"), "cars.pdf");
  EXPECT_NE(Streamed().find("<p>Clio</p>"), std::string::npos);
}

TEST_F(RenderPDF, OptionsArriveOneWordPerArgumentAndAQuotedGroupAsOne) {
  // The converter writes its arguments, one a line, as the "PDF".
  UseConverter(Script("args", R"(pdf="$3"; for a in "$@"; do printf '%s\n' "$a"; done > "$pdf")"));
  Set("ZOLT_HTML2PDF_OPTIONS", R"(--size "A4 wide"  -t pdf14 ;rm$IFS-rf)");
  Render();
  std::vector<std::string> args;
  std::istringstream lines(Streamed());
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 8u) << Streamed();
  EXPECT_TRUE(args[0].ends_with(".htm"));
  EXPECT_EQ(args[1], "-f");
  EXPECT_EQ(args[2], args[0].substr(0, args[0].size() - 4) + ".pdf");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()),
            (std::vector<std::string>{"--size", "A4 wide", "-t", "pdf14", ";rm$IFS-rf"}));
}

TEST_F(RenderPDF, AConverterThatWritesNothingFailsAndLeavesNoFile) {
  UseConverter(Script("nothing", "exit 0"));
  const std::string failure = FailureOf([&] { Render("before"); });
  EXPECT_EQ(failure.rfind("ConvertHTMLtoPDF\r\nTemp PDF file has not been generated"), 0u)
      << failure;
  EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
  EXPECT_EQ(Context().GetValue("ZOLT_OutputFormat"), "");
  EXPECT_FALSE(request->GetContentStream());
}

TEST_F(RenderPDF, AMissingOrBrokenConverterFailsClearly) {
  EXPECT_NE(FailureOf([&] { Render(); }).find("ConvertHTMLtoPDF\r\nZOLT_HTML2PDF is not set"),
            std::string::npos);
  EXPECT_EQ(Context().GetValue("ZOLT_OutputFormat"), "");
  Set("ZOLT_OutputFormat", "PDF");
  UseConverter(folder / "bin/none");
  const std::string failure = FailureOf([&] { Render(); });
  EXPECT_NE(failure.find("Process.Start - Cannot start " + folder / "bin/none"), std::string::npos)
      << failure;
  EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});
  EXPECT_EQ(Context().GetValue("ZOLT_OutputFormat"), "");
}

// The state letter of a process (R, S, Z, ...); 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

pid_t ReadPid(const std::string& file) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = ReadFile(file);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST_F(RenderPDF, AConverterThatEndsInTimeIsWaitedFor) {
  const std::string done = folder / "done";
  EXPECT_TRUE(XMLService::ExecuteAndWait({Script("touch", R"(sleep 0.2; echo ok > "$1")"), done},
                                         folder.Path()));
  EXPECT_EQ(ReadFile(done), "ok\n");
}

TEST_F(RenderPDF, AConverterThatNeverEndsIsKilledWithWhatItStarted) {
  const std::string script =
      Script("forever", R"(echo $$ > "$1"; sleep 1000 & echo $! > "$2"; wait)");
  const std::string own = folder / "own.pid", child = folder / "child.pid";
  EXPECT_FALSE(XMLService::ExecuteAndWait({script, own, child}, folder.Path(),
                                          std::chrono::milliseconds(1000)));
  const pid_t ownPid = ReadPid(own), childPid = ReadPid(child);
  ASSERT_GT(ownPid, 0);
  ASSERT_GT(childPid, 0);
  // The converter itself is reaped; what it started is killed (an orphan stays a zombie where
  // nothing reaps orphans).
  EXPECT_EQ(::kill(ownPid, 0), -1);
  for (int i = 0; i < 200 && ProcessState(childPid) != 0 && ProcessState(childPid) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const char state = ProcessState(childPid);
  EXPECT_TRUE(state == 0 || state == 'Z') << state;
}

}  // namespace
}  // namespace zolt
