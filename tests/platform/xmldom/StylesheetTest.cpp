/*
 * Compiles small XSLT style sheets, applies them to parsed documents and compares the text that
 * comes out, or expects an EDOMError. Parsed builds the source document and Sheet wraps top-level
 * elements into a whole style sheet; FromText or FromFile compiles that, and Transform runs it on
 * a Node. Where files matter, for imports or attempted writes, the test works in a temporary
 * folder of its own. Some tests run one compiled sheet several times, also after the document was
 * edited, so neither sheet nor document may carry anything over from an earlier run.
 */
#include "platform/xmldom/Stylesheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/xmldom/Errors.h"
#include "platform/xmldom/NodeList.h"
#include "tests/support/TempFolder.h"

namespace platform::xmldom {
namespace {

namespace fs = std::filesystem;

// A failed load is recorded without ending the test, which goes on with the document returned.
automation::Ref<Document> Parsed(std::string_view xml) {
  automation::Ref<Document> document = Document::Create();
  EXPECT_FALSE(document->LoadXML(xml).Failed());
  return document;
}

// The body lands after xsl:output, so it may hold top-level elements except xsl:import, which must
// come first. Output defaults to text, which leaves results free of an XML declaration and tags.
// Naming exsl as an extension prefix makes exsl:document an instruction instead of a literal
// element; excluding msxsl and str keeps their declarations off literal elements such as the <p>
// compared below.
std::string Sheet(std::string_view body, std::string_view output = "method=\"text\"") {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
         "xmlns:msxsl=\"urn:schemas-microsoft-com:xslt\" xmlns:str=\"http://exslt.org/strings\" "
         "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\" "
         "exclude-result-prefixes=\"msxsl str\">"
         "<xsl:output " +
         std::string(output) + "/>" + std::string(body) + "</xsl:stylesheet>";
}

TEST(StylesheetTest, DocumentAndNodeInputs) {
  const auto sheet = Stylesheet::FromText(
      Sheet("<xsl:template match=\"/\">[root]<xsl:apply-templates/></xsl:template>"
            "<xsl:template match=\"b\">b=<xsl:value-of select=\".\"/>;</xsl:template>"));
  // The built-in templates walk through a and c, so both b elements are reached, in document
  // order.
  const auto document = Parsed("<a><b>1</b><c><b>2</b></c></a>");
  EXPECT_EQ(sheet->Transform(document->DocumentNode()), "[root]b=1;b=2;");
  // A node is transformed as a document of its own holding its subtree.
  EXPECT_EQ(sheet->Transform(document->DocumentElement().SelectSingleNode("c")), "[root]b=2;");
}

TEST(StylesheetTest, OutputMethodsAndEncodings) {
  const auto document = Parsed("<a>\u00E9</a>");
  const auto html = Stylesheet::FromText(
      Sheet("<xsl:template match=\"/\"><p><xsl:value-of select=\"a\"/></p></xsl:template>",
            "method=\"html\""));
  EXPECT_EQ(html->Transform(document->DocumentNode()), "<p>\u00E9</p>\n");
  // The output stays UTF-8 whatever encoding the style sheet names.
  const auto latin = Stylesheet::FromText(
      Sheet("<xsl:template match=\"/\"><x><xsl:value-of select=\"a\"/></x></xsl:template>",
            "method=\"xml\" encoding=\"ISO-8859-1\" omit-xml-declaration=\"yes\""));
  // In ISO-8859-1 the letter would be the single byte E9; the expected string holds its two UTF-8
  // bytes, C3 A9.
  EXPECT_EQ(latin->Transform(document->DocumentNode()), "<x>\u00E9</x>\n");
}

TEST(StylesheetTest, ExtensionFunctionsOfTheOriginalEngineAndEXSLT) {
  // In XSLT 1.0 a variable with content is a result tree fragment, which a path cannot step into;
  // node-set turns it into nodes, giving 2 i elements. Splitting 'a b c' at the blanks gives 3
  // tokens.
  const auto sheet = Stylesheet::FromText(
      Sheet("<xsl:variable name=\"v\"><i>1</i><i>2</i></xsl:variable>"
            "<xsl:template match=\"/\"><xsl:value-of select=\"count(msxsl:node-set($v)/i)\"/>,"
            "<xsl:value-of select=\"count(str:tokenize('a b c', ' '))\"/></xsl:template>"));
  EXPECT_EQ(sheet->Transform(Parsed("<a/>")->DocumentNode()), "2,3");
}

TEST(StylesheetTest, TransformationNeverChangesItsInput) {
  const auto sheet = Stylesheet::FromText(
      Sheet("<xsl:strip-space elements=\"*\"/>"
            "<xsl:template match=\"/\"><xsl:value-of select=\"count(//node())\"/></xsl:template>"));
  const auto document = Parsed("<a xml:space=\"preserve\"> <b/> </a>");
  // Of the four nodes a, blank text, b and blank text, stripping leaves a and b for the count.
  EXPECT_EQ(sheet->Transform(document->DocumentNode()), "2");
  // Blank text, b, blank text: the stripping did not reach the caller's document.
  EXPECT_EQ(document->DocumentElement().ChildNodes()->Length(), 3);
}

// Style sheets that would change a source document read where it stands, each transformed
// twice: the answers match and the document is as it was.
TEST(StylesheetTest, SheetsThatWouldChangeTheSourceLeaveTheDocumentAsItWas) {
  const zolt::testsupport::TempFolder folder;
  // Only the imported file asks for stripping, so that case passes only if imported declarations
  // are honoured too. The temporary stream closes at the end of the statement, before the file is
  // read.
  std::ofstream(folder / "strip.xsl") << Sheet("<xsl:strip-space elements=\"*\"/>");
  const std::string importing = "<xsl:import href=\"" + folder / "strip.xsl" + "\"/>";
  // The template is left open: each case adds its own instructions and the closing tag.
  const std::string count = "<xsl:template match=\"/\"><xsl:value-of select=\"count(//node())\"/>";
  // Unstripped, the source counts 4 nodes: a, b and the two blank texts around b; attributes are
  // not among them. With stripping it is 2. The key finds the one b whose n is 1, hence 4-1.
  const struct {
    const char* name;
    std::string body;
    const char* expected;
  } cases[] = {
      {"imported strip-space", importing + count + "</xsl:template>", "2"},
      {"key",
       "<xsl:key name=\"k\" match=\"b\" use=\"@n\"/>" + count +
           "-<xsl:value-of select=\"count(key('k', '1'))\"/></xsl:template>",
       "4-1"},
      {"generate-id",
       count + "-<xsl:value-of select=\"string-length(generate-id(//b)) &gt; 0\"/>"
               "</xsl:template>",
       "4-true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sheet = Stylesheet::FromFile([&] {
      const std::string path = folder / "main.xsl";
      std::string text = Sheet(c.body);
      // An import comes first of all.
      if (const size_t import = text.find("<xsl:import"); import != std::string::npos) {
        // The 2 takes in the closing "/>" itself.
        const size_t end = text.find("/>", import) + 2;
        const std::string element = text.substr(import, end - import);
        text.erase(import, end - import);
        // The first '>' ends the xsl:stylesheet start tag, as no attribute value in it holds that
        // character. The import thus moves ahead of xsl:output, where XSLT requires it.
        text.insert(text.find('>') + 1, element);
      }
      std::ofstream(path) << text;
      return path;
    }());
    const auto document = Parsed("<a xml:space=\"preserve\"> <b n=\"1\"/> </a>");
    const std::string before = document->XML();
    EXPECT_EQ(sheet->Transform(document->DocumentNode()), c.expected);
    // The second run reads whatever the first one left behind.
    EXPECT_EQ(sheet->Transform(document->DocumentNode()), c.expected);
    EXPECT_EQ(document->XML(), before);
  }
}

// A parsed document whose elements were taken out and put back elsewhere is still read in the
// tree's order.
TEST(StylesheetTest, MovedElementsAreReadInTheTreesOrder) {
  // A for-each visits a union in document order, not in the order written, so the names printed
  // reveal the order the engine sees.
  const auto sheet = Stylesheet::FromText(
      Sheet("<xsl:template match=\"/\"><xsl:for-each select=\"//c | //b\">"
            "<xsl:value-of select=\"name()\"/></xsl:for-each></xsl:template>"));
  const auto document = Parsed("<a><x/><b/><c/></a>");
  EXPECT_EQ(sheet->Transform(document->DocumentNode()), "bc");
  const Node root = document->DocumentElement();
  const Node c = root.RemoveChild(root.SelectSingleNode("c"));
  root.InsertBefore(c, root.SelectSingleNode("x"));
  // The children are now c, x, b. The same document was already transformed before the move, so an
  // order kept from that run would still give bc.
  EXPECT_EQ(sheet->Transform(document->DocumentNode()), "cb");
  // Elements added after the parse carry no order number and leave it as it stands.
  root.AppendChild(document->CreateElement("b"));
  EXPECT_EQ(sheet->Transform(document->DocumentNode()), "cbb");
}

TEST(StylesheetTest, StyleSheetsCannotWriteFiles) {
  const zolt::testsupport::TempFolder folder;
  const fs::path target = folder / "stylesheet-write-test.txt";
  const auto sheet =
      Stylesheet::FromText(Sheet("<xsl:template match=\"/\"><exsl:document href=\"" +
                                 target.string() + "\">x</exsl:document></xsl:template>"));
  // The sheet was compiled outside this check, so it is the run that must refuse the write.
  EXPECT_THROW(sheet->Transform(Parsed("<a/>")->DocumentNode()), EDOMError);
  EXPECT_FALSE(fs::exists(target));
}

TEST(StylesheetTest, ErrorsAreReported) {
  EXPECT_THROW(Stylesheet::FromText("<xsl:stylesheet"), EDOMError);
  EXPECT_THROW(Stylesheet::FromText("<not-a-style-sheet/>"), EDOMError);
  try {
    // The XML is well formed; only the match pattern is invalid, so the error comes from
    // compiling.
    Stylesheet::FromText(Sheet("<xsl:template match=\"[\"/>"));
    FAIL() << "a bad pattern compiled";
  } catch (const EDOMError& e) {
    EXPECT_NE(e.Message().find("compiled"), std::string::npos) << e.Message();
  }
  // This sheet compiles; it fails only when run, and the text of its message must reach the
  // exception.
  const auto failing =
      Stylesheet::FromText(Sheet("<xsl:template match=\"/\"><xsl:message terminate=\"yes\">"
                                 "stop</xsl:message></xsl:template>"));
  try {
    failing->Transform(Parsed("<a/>")->DocumentNode());
    FAIL() << "the transformation did not fail";
  } catch (const EDOMError& e) {
    EXPECT_NE(e.Message().find("stop"), std::string::npos) << e.Message();
  }
}

TEST(StylesheetTest, ImportsResolveAgainstTheStyleSheetsFile) {
  const zolt::testsupport::TempFolder folder;
  const fs::path dir = folder.Path();
  fs::create_directories(dir / "lib");
  std::ofstream(dir / "lib" / "part.xsl")
      << Sheet("<xsl:template match=\"a\">imported</xsl:template>");
  // Written by hand because Sheet would put xsl:output before the import. Having no output element
  // or template of its own, this sheet takes both from lib/part.xsl, so the result is plain text.
  std::ofstream(dir / "main.xsl")
      << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:import href=\"lib/part.xsl\"/></xsl:stylesheet>";
  // The relative href is resolved from the folder of main.xsl; the process's working folder holds
  // no lib/part.xsl.
  const auto sheet = Stylesheet::FromFile((dir / "main.xsl").string());
  EXPECT_EQ(sheet->Transform(Parsed("<a/>")->DocumentNode()), "imported");
}

}  // namespace
}  // namespace platform::xmldom
