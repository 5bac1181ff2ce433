/*
 * Checks how TXMLDocument::LoadXMLFile replaces Import elements with nodes taken from other files.
 * A table drives most of it: each row's files are written to a temporary folder, the first one is
 * loaded, and either the resolved tree and the list of files used or the error message is
 * compared. Imports are resolved recursively, so rows also cover nested folders, repeated files
 * and cycles. Two separate tests cover a missing main file and loading twice with one document.
 */
#include "Source/Server/App/XMLDocument.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Source/Core/XMLUtilsFiles.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// One row of the table. A non-empty error makes the row expect a failure, and xml and listed are
// then not looked at. There must be at least one file, because the test takes the front one as the
// main file.
struct ImportCase {
  const char* name;
  Files files;                      // the first one is loaded
  std::string xml;                  // the resolved top element, when it loads
  std::vector<std::string> listed;  // Files, relative to the folder
  std::string error;                // else: a line of the failure's message
};

// Holds no state; it ties the row type to the parameterized test.
class Imports : public ::testing::TestWithParam<ImportCase> {};

TEST_P(Imports, ResolveAsDeclared) {
  const ImportCase& test = GetParam();
  testsupport::TempFolder folder;
  for (const auto& [file, text] : test.files) folder.Write(file, text);
  TXMLDocument document;
  const std::string main = folder / test.files.front().first;
  if (!test.error.empty()) {
    try {
      document.LoadXMLFile(main);
      // Reached when the load did not throw; printing the tree shows what the faulty input was
      // resolved to.
      FAIL() << document.Cursor->Node().XML();
    } catch (const Exception& e) {
      std::string message = e.Message();
      // Cuts the temporary folder out of the message so that rows can use bare names: with the
      // folder /tmp/x, "/tmp/x/b.xml" becomes "b.xml". The loop ends because every pass shortens
      // the message, and the extra 1 removes the slash.
      for (size_t at; (at = message.find(folder.Path() + "/")) != std::string::npos;)
        message.erase(at, folder.Path().size() + 1);
      // A row gives just a part of the message, while the next check demands that the message
      // starts with the load's own context line: rfind with position 0 can match nowhere else.
      EXPECT_NE(message.find(test.error), std::string::npos) << message;
      EXPECT_EQ(message.rfind("TXMLDocument.LoadXMLFile\r\n", 0), 0u) << message;
    }
    return;
  }
  document.LoadXMLFile(main);
  EXPECT_EQ(document.FileName, main);
  // Empty elements are written with an end tag.
  EXPECT_EQ(document.Cursor->Node().XML(),
            std::regex_replace(test.xml, std::regex("<(\\w+)/>"), "<$1></$1>"));
  std::vector<std::string> listed;
  for (int i = 0; i < document.Files.Count(); ++i) {
    const std::string& file = document.Files.Strings(i);
    // Drops the folder and the slash after it, leaving the relative name that the row lists.
    listed.push_back(file.substr(folder.Path().size() + 1));
    // Each entry carries its file's age next to the name. The files are not touched after loading,
    // so asking again must give the same value.
    EXPECT_EQ(document.Files.Data(i), XMLUtils::FileAge64(file)) << file;
  }
  // The comparison includes the order: the main file comes first, then the imported ones as they
  // are reached.
  EXPECT_EQ(listed, test.listed);
}

const ImportCase kImports[] = {
    {"WithoutImportsAsItIs",
     {{"main.xml", "<Root><A>1</A></Root>"}},
     "<Root><A>1</A></Root>",
     {"main.xml"},
     ""},
    {"ThreeNodesTakeTheImportsPlaceInOrder",
     {{"main.xml",
       "<Root><First/><Import><HRef>items.xml</HRef><NodePath>Item</NodePath></Import>"
       "<Last/></Root>"},
      {"items.xml", "<Items><Item>1</Item><Other/><Item>2</Item><Item>3</Item></Items>"}},
     "<Root><First/><Item>1</Item><Item>2</Item><Item>3</Item><Last/></Root>",
     {"main.xml", "items.xml"},
     ""},
    {"NodePathBeforeSelect",
     {{"main.xml",
       "<Root><Import><HRef>b.xml</HRef><NodePath>B</NodePath><Select>C</Select></Import></Root>"},
      {"b.xml", "<X><B/><C/></X>"}},
     "<Root><B/></Root>",
     {"main.xml", "b.xml"},
     ""},
    {"SelectWhenNodePathIsEmpty",
     {{"main.xml",
       "<Root><Import><HRef>b.xml</HRef><NodePath></NodePath><Select>C</Select></Import></Root>"},
      {"b.xml", "<X><B/><C/></X>"}},
     "<Root><C/></Root>",
     {"main.xml", "b.xml"},
     ""},
    {"NothingSelectedKeepsTheImportAndListsNothing",
     {{"main.xml", "<Root><Import><HRef>b.xml</HRef><NodePath>None</NodePath></Import></Root>"},
      {"b.xml", "<X><B/></X>"}},
     "<Root><Import><HRef>b.xml</HRef><NodePath>None</NodePath></Import></Root>",
     {"main.xml"},
     ""},
    {"NestedRelativeHRefCountsFromTheImportedFile",
     {{"main.xml", "<Root><Import><HRef>sub/a.xml</HRef><NodePath>*</NodePath></Import></Root>"},
      {"sub/a.xml", "<A><Import><HRef>b.xml</HRef><NodePath>B</NodePath></Import><A1/></A>"},
      {"sub/b.xml", "<X><B>deep</B></X>"},
      {"b.xml", "<X><B>wrong folder</B></X>"}},
     "<Root><B>deep</B><A1/></Root>",
     {"main.xml", "sub/a.xml", "sub/b.xml"},
     ""},
    {"AFileImportedTwiceIsListedOnce",
     {{"main.xml",
       "<Root><Import><HRef>b.xml</HRef><NodePath>B</NodePath></Import>"
       "<Mid/><Import><HRef>./b.xml</HRef><NodePath>C</NodePath></Import></Root>"},
      {"b.xml", "<X><B/><C/></X>"}},
     "<Root><B/><Mid/><C/></Root>",
     {"main.xml", "b.xml"},
     ""},
    {"SelectedImportsAreResolvedToo",
     {{"main.xml", "<Root><Import><HRef>b.xml</HRef><NodePath>Import</NodePath></Import></Root>"},
      {"b.xml", "<X><Import><HRef>c.xml</HRef><NodePath>C</NodePath></Import></X>"},
      {"c.xml", "<X><C/><C/></X>"}},
     "<Root><C/><C/></Root>",
     {"main.xml", "b.xml", "c.xml"},
     ""},
    {"ImportsDeepInTheTree",
     {{"main.xml",
       "<Root><A><B><Import><HRef>b.xml</HRef><NodePath>*</NodePath></Import></B></A></Root>"},
      {"b.xml", "<X>text<Y/></X>"}},
     "<Root><A><B>text<Y/></B></A></Root>",
     {"main.xml", "b.xml"},
     ""},
    {"MissingHRefNamesTheFileHoldingTheImport",
     {{"main.xml", "<Root><Import><HRef>b.xml</HRef><NodePath>*</NodePath></Import></Root>"},
      {"b.xml", "<X><Import><NodePath>*</NodePath></Import></X>"}},
     "",
     {},
     "Missing HRef value in <Import> element in file \"b.xml\"."},
    {"ContextLinesOfTheImports",
     {{"main.xml", "<Root><Import><HRef>b.xml</HRef><NodePath>*</NodePath></Import></Root>"},
      {"b.xml", "<X><Import><HRef>none.xml</HRef><NodePath>N</NodePath></Import></X>"}},
     "",
     {},
     "TXMLDocument.ParseToImport - FileName: main.xml HRef: b.xml NodePath: *\r\n"
     "TXMLDocument.ParseToImport - FileName: b.xml HRef: none.xml NodePath: N\r\n"},
    {"FileImportingItself",
     {{"main.xml",
       "<Root><Import><HRef>main.xml</HRef><NodePath>/Root/*</NodePath></Import></Root>"}},
     "",
     {},
     "Import cycle: file \"main.xml\" imports itself"},
    {"CycleThroughAnotherFile",
     {{"a.xml", "<A><Import><HRef>b.xml</HRef><NodePath>*</NodePath></Import></A>"},
      {"b.xml", "<B><Import><HRef>a.xml</HRef><NodePath>*</NodePath></Import></B>"}},
     "",
     {},
     "Import cycle: file \"b.xml\" imports itself"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Imports, ::testing::ValuesIn(kImports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImportsOfAFile, MissingMainFileIsNamed) {
  testsupport::TempFolder folder;
  TXMLDocument document;
  try {
    document.LoadXMLFile(folder / "none.xml");
    FAIL();
  } catch (const Exception& e) {
    // Compares the whole message, with the full path left in, so the context line and the reason
    // must both match exactly.
    EXPECT_EQ(e.Message(),
              "TXMLDocument.LoadXMLFile\r\nFile not found - FileName=" + (folder / "none.xml"));
  }
}

// Reuses one document for two loads. The first lists a.xml and b.xml; if the list were not started
// afresh, the count after the second load would be 3 instead of 1.
TEST(ImportsOfAFile, ASecondLoadStartsANewFileList) {
  testsupport::TempFolder folder;
  folder.Write("a.xml", "<A><Import><HRef>b.xml</HRef><NodePath>*</NodePath></Import></A>");
  folder.Write("b.xml", "<B><C/></B>");
  folder.Write("d.xml", "<D/>");
  TXMLDocument document;
  document.LoadXMLFile(folder / "a.xml");
  EXPECT_EQ(document.Files.Count(), 2);
  document.LoadXMLFile(folder / "d.xml");
  EXPECT_EQ(document.Files.Count(), 1);
  EXPECT_EQ(document.Files.Strings(0), folder / "d.xml");
  // The cursor must also have moved to the new tree and stand on its top element.
  EXPECT_EQ(document.Cursor->NodeName(), "D");
}

}  // namespace
}  // namespace zolt
