// The file instructions in a temporary folder that is the gram's: every Method, Source and
// Destination, the bytes SAVE writes, the XML cache and its invalidation, imports, hashed
// folders, names refused for leaving their folder, FileExtract and FileBatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Instructions/FileInstructions.h"
#include "tests/Server/InstructionFixture.h"
#include "tests/TestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::QueryInterface;

const std::string kCars = "<Cars><Car id=\"1\">Clio</Car><Car id=\"2\">Golf</Car></Cars>";

// UTF-16LE after FF FE, for ASCII and Latin-1 text given as UTF-8.
std::string Wide(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

class FileTest : public InstructionTest {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    gram->SetXMLPath(folder.Path() + "/");
    if (!application.app.InitParams) application.app.InitParams = MakeRef<TXMLHashMap>();
  }
  // Prepares the gram anew from the text.
  void Use(const std::string& xml) {
    gram->UnPrepare();
    Prepare(xml);
  }
  // Prepares a gram of one File element with these attributes.
  void PrepareFile(const std::string& attributes, const std::string& children = "") {
    Use("<Gram><File Name=\"F\" " + attributes + ">" + children + "</File></Gram>");
  }
  std::string RunOnOutput(const std::string& xml = "<document/>") {
    const IXMLCursor::Ref output = Document(xml);
    gram->Process(output, output);
    return XML(output);
  }
  std::string Read(const std::string& relative) { return ReadFile(folder / relative); }
  IXMLContext2& Cache() { return *collection->DocumentCache; }

  TempFolder folder;
};

TEST_F(FileTest, SaveFromTheContextWritesTheseBytes) {
  struct Case {
    const char* attributes;
    const char* value;
    std::string bytes;
  };
  const Case cases[] = {
      {"", "  H\xC3\xA9llo\r\n", Wide(u"H\u00E9llo")},
      {"Unicode=\"TRUE\"", "x", Wide(u"x")},
      {"Unicode=\"false\"", "\tH\xC3\xA9llo \xE2\x82\xAC ", "H\xE9llo \x80"},
      {"Unicode=\"False\"", "\xE4\xB8\xAD", "?"},
      {"Unicode=\"FALSE\" Usage=\"contentindex\"", " &lt;b&gt;Cr\xC3\xA8me&lt;/b&gt; ",
       " b Creme /b "},
      {"Usage=\"CONTENTINDEX\"", "&lt;i&gt;", Wide(u" i ")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.attributes);
    PrepareFile("Method=\"Save\" FieldName=\"Text\" FileName=\"out.txt\" " +
                std::string(test.attributes));
    Context().SetValue("Text", test.value);
    RunOnOutput();
    EXPECT_EQ(Read("out.txt"), test.bytes);
  }
}

TEST_F(FileTest, SaveWritesAHeldDocumentOrTheOutputAndLeavesNoTemporaryFile) {
  PrepareFile("Method=\"SAVE\" Source=\"XMLCURSOR\" FieldName=\"Doc\" FileName=\"held.xml\"");
  Context().SetCursor("Doc", Document(kCars).get());
  RunOnOutput();
  EXPECT_NE(Read("held.xml").find(kCars), std::string::npos);

  PrepareFile("Method=\"SAVE\" Source=\"OUTPUT\" FileName=\"sub/out.xml\"");
  RunOnOutput("<document><Done/></document>");
  EXPECT_EQ(Read("sub/out.xml"), "<document><Done></Done></document>\n");

  PrepareFile("Method=\"SAVE\" Source=\"XMLCURSOR\" FieldName=\"None\" FileName=\"none.xml\"");
  RunOnOutput();
  PrepareFile("Method=\"SAVE\" Source=\"ELSEWHERE\" FieldName=\"Doc\" FileName=\"none.xml\"");
  RunOnOutput();
  EXPECT_FALSE(std::filesystem::exists(folder / "none.xml"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
    EXPECT_EQ(entry.path().string().find(".xml."), std::string::npos) << entry.path();
}

TEST_F(FileTest, LoadToTheContextReadsEitherEncodingAndAMissingFileAsEmpty) {
  TraceCapture trace;
  folder.Write("wide.txt", Wide(u"Gr\u00FC\u00DFe"));
  folder.Write("ansi.txt",
               "Gr\xFC\xDF"
               "e \x80");
  PrepareFile("Method=\"load\" FieldName=\"Text\" FileName=\"{$name}\"");
  const std::pair<const char*, const char*> cases[] = {{"wide.txt",
                                                        "Gr\xC3\xBC\xC3\x9F"
                                                        "e"},
                                                       {"ansi.txt",
                                                        "Gr\xC3\xBC\xC3\x9F"
                                                        "e \xE2\x82\xAC"},
                                                       {"missing.txt", ""}};
  for (const auto& [name, text] : cases) {
    Context().SetValue("name", name);
    Context().SetValue("Text", "before");
    RunOnOutput();
    EXPECT_EQ(Context().GetValue("Text"), text) << name;
  }
  EXPECT_TRUE(trace.Has("Loading file: " + folder / "wide.txt"));
  EXPECT_TRUE(trace.Has("File not found: " + folder / "missing.txt"));
  EXPECT_FALSE(trace.Has("File not found: " + folder / "wide.txt"));
}

TEST_F(FileTest, LoadHoldsTheDocumentOrItsSelectionAndAppendsCopiesToTheOutput) {
  folder.Write("cars.xml", kCars);
  PrepareFile(
      "Method=\"LOAD\" Destination=\"XMLCURSOR\" FieldName=\"Doc\" FileName=\"cars.xml\" "
      "Select=\"Car[@id={$id}]\"");
  Context().SetValue("id", "2");
  RunOnOutput();
  EXPECT_EQ(Context().GetCursor("Doc")->XML(), "<Car id=\"2\">Golf</Car>");

  // A value that would change the path is compared as a text.
  Context().SetValue("id", "1 or 1=1");
  RunOnOutput();
  EXPECT_EQ(Context().GetCursor("Doc")->Count(), 0);

  PrepareFile("Method=\"LOAD\" Destination=\"OUTPUT\" FileName=\"cars.xml\" Select=\"Car\"");
  EXPECT_EQ(RunOnOutput(), "<document>" +
                               std::string("<Car id=\"1\">Clio</Car><Car id=\"2\">Golf"
                                           "</Car>") +
                               "</document>");
  PrepareFile("Method=\"LOAD\" Destination=\"OUTPUT\" FileName=\"cars.xml\"");
  EXPECT_EQ(RunOnOutput(), "<document>" + kCars + "</document>");
  // The cached document itself never changes through the output.
  EXPECT_EQ(
      QueryInterface<IXMLCursor>(Cache().GetObject(folder / "cars.xml"))->XML().find("document"),
      std::string::npos);

  PrepareFile("Method=\"LOAD\" Destination=\"XMLCURSOR\" FieldName=\"Doc\" FileName=\"no.xml\"");
  RunOnOutput();
  EXPECT_EQ(Context().GetCursor("Doc")->Document(), nullptr);
  EXPECT_EQ(Cache().IndexOf(folder / "no.xml"), -1);
  PrepareFile("Method=\"LOAD\" Destination=\"OUTPUT\" FileName=\"no.xml\"");
  EXPECT_EQ(RunOnOutput(), "<document></document>");
}

TEST_F(FileTest, TheCacheServesADocumentUntilTheFileChanges) {
  folder.Write("cars.xml", kCars);
  Use("<Gram><File Name=\"L\" Method=\"LOAD\" Destination=\"XMLCURSOR\" FieldName=\"Doc\" "
      "FileName=\"cars.xml\"/></Gram>");
  RunOnOutput();
  const IXMLCursor::Ref first = Context().GetCursor("Doc");
  const std::string name = folder / "cars.xml";
  EXPECT_EQ(Cache().GetValue(name), std::to_string(XMLUtils::FileAge64(name)));
  EXPECT_EQ(QueryInterface<IXMLCursor>(Cache().GetObject(name)).get(), first.get());
  RunOnOutput();
  EXPECT_EQ(Context().GetCursor("Doc").get(), first.get());

  // A save through File gives the file a new time: the next load reads it again.
  Use("<Gram><File Name=\"S\" Method=\"SAVE\" Source=\"XMLCURSOR\" FieldName=\"New\" "
      "FileName=\"cars.xml\"/><File Name=\"L\" Method=\"LOAD\" Destination=\"XMLCURSOR\" "
      "FieldName=\"Doc\" FileName=\"cars.xml\"/></Gram>");
  Context().SetCursor("New", Document("<Cars><Car id=\"3\">Zoe</Car></Cars>").get());
  RunOnOutput();
  EXPECT_NE(Context().GetCursor("Doc").get(), first.get());
  EXPECT_EQ(Context().GetCursor("Doc")->GetValue("Car"), "Zoe");

  // Without the cache every load reads the file and stores nothing.
  Cache().Clear();
  PrepareFile(
      "Method=\"LOAD\" Destination=\"XMLCURSOR\" FieldName=\"Doc\" FileName=\"cars.xml\" "
      "Cached=\"false\"");
  RunOnOutput();
  const IXMLCursor::Ref uncached = Context().GetCursor("Doc");
  RunOnOutput();
  EXPECT_NE(Context().GetCursor("Doc").get(), uncached.get());
  EXPECT_EQ(Cache().IndexOf(name), -1);
}

TEST_F(FileTest, ImportsAreResolvedUnlessProcessImportsIsFalse) {
  folder.Write("part.xml", "<Part><Car id=\"9\">Twingo</Car></Part>");
  folder.Write("main.xml",
               "<Cars><Import><HRef>part.xml</HRef><NodePath>Car</NodePath></Import></Cars>");
  PrepareFile("Method=\"LOAD\" Destination=\"OUTPUT\" FileName=\"main.xml\"");
  EXPECT_EQ(RunOnOutput(), "<document><Cars><Car id=\"9\">Twingo</Car></Cars></document>");
  Cache().Clear();
  PrepareFile(
      "Method=\"LOAD\" Destination=\"OUTPUT\" FileName=\"main.xml\" ProcessImports=\"False\"");
  EXPECT_EQ(RunOnOutput(),
            "<document><Cars><Import><HRef>part.xml</HRef><NodePath>Car</NodePath></Import>"
            "</Cars></document>");
}

TEST_F(FileTest, ASharedCacheHandsEachRequestACopyOfItsDocument) {
  application.app.SharedDocumentCache = true;
  application.app.SharedDocumentCacheMap = MakeRef<TXMLHashMap>();
  folder.Write("cars.xml", kCars);
  PrepareFile("Method=\"LOAD\" Destination=\"XMLCURSOR\" FieldName=\"Doc\" FileName=\"cars.xml\"");
  RunOnOutput();
  const auto cached = QueryInterface<IXMLCursor>(
      application.app.SharedDocumentCacheMap->GetObject(folder / "cars.xml"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(Cache().IndexOf(folder / "cars.xml"), -1);
  const IXMLCursor::Ref held = Context().GetCursor("Doc");
  EXPECT_NE(held->Document().get(), cached->Document().get());
  EXPECT_EQ(held->XML(), cached->XML());
}

TEST_F(FileTest, UpdateAppliesTheFragmentsThenSavesAfterTheChildren) {
  const std::string fragments =
      "<Fragments><Fragment><Name>Car</Name><Kind>RECORD</Kind><Fields><Field><Name>Model"
      "</Name></Field></Fields></Fragment></Fragments>";
  folder.Write("car.xml", "<Car><Make>Renault</Make><Model>Clio</Model></Car>");
  PrepareFile("Method=\"Update\" FileName=\"{$file}\"", fragments + "<Probe Name=\"Child\"/>");
  Context().SetValue("file", "car.xml");
  Context().SetValue("Model", "Zoe");
  RunOnOutput();
  EXPECT_NE(Read("car.xml").find("<Car><Make>Renault</Make><Model>Zoe</Model></Car>"),
            std::string::npos);
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child"}));

  Context().SetValue("file", "new.xml");
  RunOnOutput();
  EXPECT_NE(Read("new.xml").find("<Car><Model>Zoe</Model></Car>"), std::string::npos);
}

TEST_F(FileTest, DeleteRemovesTheFileAndIgnoresAMissingOne) {
  folder.Write("gone.txt", "x");
  PrepareFile("Method=\"DELETE\" FileName=\"{$file}\"", "<Probe Name=\"Child\"/>");
  Context().SetValue("file", "gone.txt");
  RunOnOutput();
  EXPECT_FALSE(std::filesystem::exists(folder / "gone.txt"));
  RunOnOutput();
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child", "Child"}));
}

TEST_F(FileTest, HashedFoldersTakeTheNumberModuloHashMod) {
  struct Case {
    const char* attributes;
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"HashLevel=\"1\"", "123.xml", "23/123.xml"},
      {"HashLevel=\"3\" HashMod=\"7\"", "100", "2/100"},
      {"HashLevel=\"1\" HashMod=\"x\"", "5.txt", "5/5.txt"},
      {"HashLevel=\"1\"", "abc.xml", "abc.xml"},
      {"HashLevel=\"1\"", "-1.xml", "-1.xml"},
      {"HashLevel=\"0\"", "123.xml", "123.xml"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.attributes) + " " + test.name);
    PrepareFile("Method=\"SAVE\" FieldName=\"Text\" FileName=\"data/{$name}\" " +
                std::string(test.attributes));
    Context().SetValue("Text", "x");
    Context().SetValue("name", test.name);
    RunOnOutput();
    EXPECT_TRUE(std::filesystem::exists(folder / ("data/" + test.file)));
  }
  PrepareFile(
      "Method=\"SAVE\" FieldName=\"Text\" FileName=\"{$name}\" HashLevel=\"1\" "
      "HashMod=\"0\"");
  Context().SetValue("name", "12.xml");
  try {
    RunOnOutput();
    ADD_FAILURE() << "no division error";
  } catch (const EDivByZero& e) {
    EXPECT_EQ(e.Message(), "Division by zero");
  }
}

TEST_F(FileTest, NamesThatLeaveTheirFolderAreRefused) {
  std::filesystem::create_directories(folder / "data");
  TempFolder elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.Path(), folder / "data/link");
  for (const char* value :
       {"../x.txt", "a/b.txt", "a\\b.txt", "c:x.txt", "..", ".", "a\nb", "link"}) {
    SCOPED_TRACE(value);
    PrepareFile("Method=\"SAVE\" FieldName=\"Text\" FileName=\"data/{$name}\"");
    Context().SetValue("Text", "x");
    Context().SetValue("name", value);
    EXPECT_EQ(FailureOf([&] { RunOnOutput(); }),
              "TFile.DoProcess - Name=F - File name outside its folder");
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  EXPECT_FALSE(std::filesystem::exists(folder / "x.txt"));

  // A link whose target is the written folder's, and configuration values, may be paths.
  application.app.InitParams->SetValue("Store", "data/sub");
  PrepareFile("Method=\"SAVE\" FieldName=\"Text\" FileName=\"{$Store}/{$name}.txt\"");
  Context().SetValue("name", "ok");
  RunOnOutput();
  EXPECT_TRUE(std::filesystem::exists(folder / "data/sub/ok.txt"));
  // A name without a context value is used as written.
  PrepareFile("Method=\"SAVE\" FieldName=\"Text\" FileName=\"" + elsewhere / "free.txt" + "\"");
  RunOnOutput();
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "free.txt"));
}

TEST_F(FileTest, PropertiesAreCheckedBeforeTheWork) {
  const std::pair<const char*, const char*> cases[] = {
      {"Method=\"LOAD\" FileName=\"a.txt\"", "TFile.DoProcess - Name=F - FieldName is undefined"},
      {"Method=\"SAVE\" FieldName=\"x\"", "TFile.DoProcess - Name=F - FileName is undefined"},
      {"Method=\"LOAD\" FieldName=\"x\" FileName=\"{$empty}\"",
       "TFile.DoProcess - Name=F - FileName is undefined"},
      {"Method=\"COPY\"", "TFile.DoProcess - Name=F - Undefined Method COPY"},
      {"", "TFile.DoProcess - Name=F - Undefined Method "},
  };
  for (const auto& [attributes, message] : cases) {
    PrepareFile(attributes, "<Probe Name=\"Child\"/>");
    EXPECT_EQ(FailureOf([&] { RunOnOutput(); }), message) << attributes;
  }
  EXPECT_TRUE(ProbeRuns.empty());
  // The end that needs no field: a load into the output and a save of the output.
  folder.Write("a.xml", "<A/>");
  PrepareFile("Method=\"LOAD\" Destination=\"OUTPUT\" FileName=\"a.xml\"");
  EXPECT_EQ(RunOnOutput(), "<document><A></A></document>");
  PrepareFile("Method=\"SAVE\" Source=\"OUTPUT\" FileName=\"b.xml\"");
  RunOnOutput();
  EXPECT_TRUE(std::filesystem::exists(folder / "b.xml"));
}

TEST_F(FileTest, FileExtractAppendsASelectionAndWarnsThatItIsDeprecated) {
  TraceCapture trace;
  folder.Write("cars.xml", kCars);
  Use("<Gram><FileExtract Name=\"X\" FileName=\"{$file}\" Select=\"Car[@id={$id}]\"><Probe "
      "Name=\"Child\"/></FileExtract></Gram>");
  EXPECT_TRUE(
      trace.Has(".X FileExtract instruction is deprecated and must be replaced by the "
                "File instruction Method=\"Load\""));
  Context().SetValue("file", "cars.xml");
  Context().SetValue("id", "1");
  EXPECT_EQ(RunOnOutput(), "<document><Car id=\"1\">Clio</Car></document>");
  EXPECT_EQ(static_cast<TFileExtract&>(Instruction("X")).Stats.Fetches, 1);

  Context().SetValue("file", "");
  EXPECT_EQ(RunOnOutput(), "<document></document>");
  Context().SetValue("file", "missing.xml");
  EXPECT_NE(FailureOf([&] { RunOnOutput(); }).find("File not found - FileName="),
            std::string::npos);
  EXPECT_TRUE(std::find(ErrorTrace().begin(), ErrorTrace().end(),
                        "TFileInstruction.GetDocument - " + folder / "missing.xml") !=
              ErrorTrace().end());
  Context().SetValue("file", "../cars.xml");
  EXPECT_EQ(FailureOf([&] { RunOnOutput(); }),
            "TFileExtract.DoProcess - Name=X - File name outside its folder");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child", "Child"}));
}

TEST_F(FileTest, FileBatchWritesValuesIntoTheSelectedNodeAndSavesTheCachedDocument) {
  TraceCapture trace;
  folder.Write("car.xml", "<Cars><Car><Make>Renault</Make><Model>Clio</Model></Car></Cars>");
  Use("<Gram><FileBatch Name=\"B\" FileName=\"car.xml\" Select=\"Car\"/></Gram>");
  EXPECT_TRUE(
      trace.Has(".B FileBatch instruction is deprecated and must be replaced by a "
                "combination of File Method=\"Update\" and XMLUpdate instructions"));
  Context().SetValue("Make", "Fiat");
  Context().SetValue("Model", "Uno");
  const IXMLCursor::Ref output = Document("<document/>");
  gram->Process(nullptr, output);
  EXPECT_NE(Read("car.xml").find("<Car><Make>Fiat</Make><Model>Uno</Model></Car>"),
            std::string::npos);
  // With an Input node its values count, even empty ones.
  gram->Process(Document("<Input><Make>Seat</Make></Input>"), output);
  EXPECT_EQ(Read("car.xml"), "<Cars><Car><Make>Seat</Make><Model></Model></Car></Cars>\n");
  const auto cached = QueryInterface<IXMLCursor>(Cache().GetObject(folder / "car.xml"));
  EXPECT_EQ(cached->GetValue("Car/Make"), "Seat");
}

}  // namespace
}  // namespace zolt::testsupport
