/*
 * Checks how an updater turns flat name and value pairs into changes of an XML document, steered
 * by a description made of Fragment elements. Each table row supplies a description, a starting
 * target and a context; one parameterized test runs the update and compares the resulting XML, the
 * generators asked for and selected context values. Separate tests cover setups lacking a
 * description, a target or a generator, and a key that cannot become an element name. A second
 * table checks macro expansion in XPath expressions without running an update. The generator is a
 * process-wide pointer, so tests that replace it put the old one back.
 */
#include "Source/Server/App/XMLUpdater.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Source/Core/XMLHashMap.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "tests/Server/AppFixture.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using Values = std::vector<std::pair<std::string, std::string>>;

// Hands out G1, G2, ... and notes the generators asked for.
class TTestGenerator : public platform::automation::TInterfacedObject<IZOLTGenerator> {
 public:
  // The number comes from the length of the shared list, so it counts requests across all names: a
  // first request for GENERAL gives G1, and a second for another name gives G2. The step argument
  // is ignored.
  std::string IncValue(std::string_view name, std::string_view) override {
    names.emplace_back(name);
    return "G" + std::to_string(names.size());
  }
  // Goes through IncValue so that both kinds of request land in the same list and share one
  // numbering.
  std::string NextValue(std::string_view name) override { return IncValue(name, "1"); }
  std::vector<std::string> names;
};

// The generator is the process's for the test's life.
class ScopedGenerator {
 public:
  // Relies on generator being declared before saved_: members are constructed in declaration
  // order, so the object exists when its pointer is exchanged into the global. Swapping the two
  // declarations would read an unconstructed Ref.
  ScopedGenerator() : saved_(ZOLTGenerator.exchange(generator.get())) {}
  // The body runs before the members are destroyed, so the global stops pointing at the test
  // generator before this Ref lets go of it.
  ~ScopedGenerator() { ZOLTGenerator = saved_; }
  Ref<TTestGenerator> generator = MakeRef<TTestGenerator>();

 private:
  IZOLTGenerator* saved_;
};

// A Field element.
std::string Field(const std::string& name, const std::string& more = "") {
  // The extra text goes in verbatim after Name, without escaping, so callers pass complete
  // elements such as <Attribute>1</Attribute>.
  return "<Field><Name>" + name + "</Name>" + more + "</Field>";
}
// A Fragment element with its settings and fields.
std::string Fragment(const std::string& settings, const std::string& fields) {
  // Settings become siblings in front of Fields; an empty fields string still yields a Fields
  // element.
  return "<Fragment>" + settings + "<Fields>" + fields + "</Fields></Fragment>";
}

// Must stay above kUpdates, which copies it during static initialization; within one source file,
// that runs in order of definition.
const std::string kItems = Fragment("<Name>Item</Name><Kind>DATASET</Kind><KeyField>Id</KeyField>",
                                    Field("Id") + Field("Label"));

struct UpdateCase {
  const char* name;
  std::string fragments;  // the Fragment elements
  std::string target;     // empty: a cursor without document
  // A list of pairs rather than a map, because the order of entries matters to some cases and a
  // map would sort them.
  Values context;
  std::string expected;                     // the target document after the update
  // Compared even when a case leaves it out, so the default asserts that no generator was asked.
  std::vector<std::string> generated = {};  // generators asked for
  // Only the listed names are checked; leaving it out checks nothing about the context.
  Values contextAfter = {};                 // values the update stored
};

class Updates : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(Updates, WriteTheContextIntoTheTarget) {
  const UpdateCase& test = GetParam();
  testsupport::ScopedApplication application;
  ScopedGenerator scoped;
  TXMLUpdater updater;
  updater.Fragments = MakeRef<TXMLCursor>();
  // Several Fragment elements may sit side by side in a case, so they need this single root to
  // form a document.
  updater.Fragments->LoadXML("<Fragments>" + test.fragments + "</Fragments>");
  updater.Target = MakeRef<TXMLCursor>();
  if (!test.target.empty()) updater.Target->LoadXML(test.target);
  auto context = MakeRef<TXMLHashMap>();
  for (const auto& [name, value] : test.context) context->SetValue(name, value);

  updater.Update(context.get());

  // Lets the table write <Label/> where the serialized result has <Label></Label>. The pattern
  // accepts only a bare name, so an empty element with attributes would have to be written out in
  // full.
  const std::string expected =
      std::regex_replace(test.expected, std::regex("<(\\w+)/>"), "<$1></$1>");
  // An exact text comparison: element order, escaping and CDATA sections all count.
  EXPECT_EQ(updater.Target->RootCursor()->Node().XML(), expected);
  EXPECT_EQ(scoped.generator->names, test.generated);
  for (const auto& [name, value] : test.contextAfter)
    EXPECT_EQ(context->GetValue(name), value) << name;
}

// In the case where another row comes between, row 1 inserts Id 5, row 2 deletes it, and the later
// Item[1].Label entry applies row 1 again, so the item is present at the end. With OLD_Id 9 and Id
// 10, the old value finds the record and the new one is written into it. A macro value of x' or
// '1'='1 is compared as plain text and matches nothing, so the existing item stays untouched and a
// new one is added.
const UpdateCase kUpdates[] = {
    {"RowsInsertAndDelete",
     kItems,
     "<ItemS><Item><Id>9</Id></Item></ItemS>",
     {{"Item[1].Id", "7"},
      {"Item[1].Label", "Pen"},
      {"Item[2].Id", "9"},
      {"Item[2].ZOLT_Operation", "DELETE"}},
     "<ItemS><Item><Id>7</Id><Label>Pen</Label></Item></ItemS>"},
    {"InsertWithoutKeyTakesTheGeneralGenerator",
     kItems,
     "<ItemS/>",
     {{"Item[1].ZOLT_Operation", "insert"}, {"Item[1].Label", "Pen"}},
     "<ItemS><Item><Id>G1</Id><Label>Pen</Label></Item></ItemS>",
     {"GENERAL"},
     {{"Item[1].Id", "G1"}}},
    {"OldKeyFindsTheRecordToUpdate",
     kItems,
     "<ItemS><Item><Id>9</Id><Label>Old</Label></Item><Item><Id>8</Id></Item></ItemS>",
     {{"Item[1].OLD_Id", "9"}, {"Item[1].Id", "10"}, {"Item[1].Label", "New"}},
     "<ItemS><Item><Id>10</Id><Label>New</Label></Item><Item><Id>8</Id></Item></ItemS>"},
    {"EmptyTargetGetsTheDatasetElementFirst",
     kItems,
     "",
     {{"Item[1].Id", "1"}},
     "<ItemS><Item><Id>1</Id><Label/></Item></ItemS>"},
    {"TopRecordWithItsPrefixWritesIntoTheTargetItself",
     Fragment("<Name>Customer</Name><Kind>RECORD</Kind>", Field("Name")),
     "<Doc><Other/></Doc>",
     {{"Customer.Name", "Ann"}},
     "<Doc><Other/><Name>Ann</Name></Doc>"},
    {"TopRecordWithoutPrefix",
     Fragment("<Name>Customer</Name><Kind>record</Kind>", Field("Name") + Field("City")),
     "<Doc/>",
     {{"Name", "Bo"}},
     "<Doc><Name>Bo</Name><City/></Doc>"},
    {"EmptyTargetGetsTheRecordElement",
     Fragment("<Name>Customer</Name><Kind>RECORD</Kind>", Field("Name")),
     "",
     {{"Name", "Bo"}},
     "<Customer><Name>Bo</Name></Customer>"},
    {"EntriesOfOneRowApplyItOnceUntilAnotherRowComesBetween",
     kItems,
     "<ItemS/>",
     {{"Item[1].Id", "5"},
      {"Item[2].Id", "5"},
      {"Item[2].ZOLT_Operation", "DELETE"},
      {"Item[1].Label", "L"}},
     "<ItemS><Item><Id>5</Id><Label>L</Label></Item></ItemS>"},
    {"KeyValuesAreLiteralsNeverPaths",
     kItems,
     "<ItemS><Item><Id>9</Id></Item><Item><Id>8</Id></Item></ItemS>",
     {{"Item[1].Id", "x' or '1'='1"},
      {"Item[1].ZOLT_Operation", "DELETE"},
      {"Item[2].Id", "x\" or \"1\"=\"1"},
      {"Item[2].ZOLT_Operation", "DELETE"}},
     "<ItemS><Item><Id>9</Id></Item><Item><Id>8</Id></Item></ItemS>"},
    {"KeyWithBothQuotesStillMatches",
     kItems,
     "<ItemS><Item><Id>a'b\"c</Id></Item></ItemS>",
     {{"Item[1].Id", "a'b\"c"}, {"Item[1].ZOLT_Operation", "DELETE"}},
     "<ItemS/>"},
    {"AttributeKey",
     Fragment("<Name>Item</Name><Kind>DATASET</Kind><KeyField>Id</KeyField>",
              Field("Id", "<Attribute>1</Attribute>") + Field("Note", "<CData>1</CData>")),
     "<ItemS><Item Id=\"3\"><Note>a</Note></Item></ItemS>",
     {{"Item[1].Id", "3"}, {"Item[1].Note", "x<y"}, {"Item[2].Id", "4"}},
     "<ItemS><Item Id=\"3\"><Note>x&lt;y</Note></Item>"
     "<Item Id=\"4\"><Note><![CDATA[]]></Note></Item></ItemS>"},
    {"RecordsKeyedByNameAreFoundByName",
     Fragment("<Name>Setting</Name><Kind>DATASET</Kind><KeyField>name()</KeyField>",
              Field("Value")),
     "<SettingS><Color><Value>red</Value></Color><Size/></SettingS>",
     {{"Setting[1].name()", "Color"},
      {"Setting[1].Value", "blue"},
      {"Setting[2].name()", "*[2]"},
      {"Setting[2].ZOLT_Operation", "DELETE"},
      {"Setting[3].name()", "Weight"},
      {"Setting[3].Value", "5"}},
     "<SettingS><Color><Value>blue</Value></Color><Size/><Weight><Value>5</Value></Weight>"
     "</SettingS>"},
    {"RenameKeepsAttributesAndChildren",
     Fragment("<Name>Old</Name><XPath>Old</XPath>",
              Field("name()", "<SourceField>NewName</SourceField>") + Field("Extra")),
     "<Doc><Old a=\"1\"><Child>c</Child></Old><After/></Doc>",
     {{"NewName", "New"}, {"Extra", "e"}},
     "<Doc><New a=\"1\"><Child>c</Child><Extra>e</Extra></New><After/></Doc>"},
    {"XPathMacroIsALiteral",
     Fragment("<Name>Item</Name><XPath>Item[Id={$Key}]</XPath>", Field("Label")),
     "<Doc><Item><Id>9</Id></Item><Item><Id>8</Id></Item></Doc>",
     {{"Key", "8"}, {"Label", "Pen"}},
     "<Doc><Item><Id>9</Id></Item><Item><Id>8</Id><Label>Pen</Label></Item></Doc>"},
    {"XPathMacroCannotWidenTheSelection",
     Fragment("<Name>Item</Name><XPath>Item[Id='{$Key}']</XPath>", Field("Label")),
     "<Doc><Item><Id>9</Id></Item></Doc>",
     {{"Key", "x' or '1'='1"}, {"Label", "Pen"}},
     "<Doc><Item><Id>9</Id></Item><Item><Label>Pen</Label></Item></Doc>"},
    {"FixedValueWithMacros",
     Fragment(
         "<Name>Doc</Name><Kind>RECORD</Kind>",
         Field("Stamp", "<Value>at {$When}</Value>") + Field("Empty", "<Value>{$Nothing}</Value>")),
     "<Doc/>",
     {{"When", "noon"}, {"Empty", "from context"}},
     "<Doc><Stamp>at noon</Stamp><Empty>from context</Empty></Doc>"},
    {"SubDatasetInsideARecordOfADataset",
     Fragment("<Name>Order</Name><Kind>DATASET</Kind><KeyField>Id</KeyField>", Field("Id")) +
         Fragment("<Name>Line</Name><Kind>DATASET</Kind><KeyField>Sku</KeyField>"
                  "<Container>Order</Container>",
                  Field("Sku") + Field("Qty")),
     "<OrderS/>",
     {{"Order[1].Id", "1"},
      {"Order[1].LineS.Line[1].Sku", "A"},
      {"Order[1].LineS.Line[1].Qty", "2"},
      {"Order[1].LineS.Line[2].Sku", "B"}},
     "<OrderS><Order><Id>1</Id><LineS><Line><Sku>A</Sku><Qty>2</Qty></Line>"
     "<Line><Sku>B</Sku><Qty/></Line></LineS></Order></OrderS>"},
    {"DeletedRecordOfARecordFragmentIsNotCreated",
     Fragment("<Name>Note</Name><Kind>RECORD</Kind><Container>X</Container>", Field("Text")) +
         Fragment("<Name>X</Name><Kind>RECORD</Kind>", ""),
     "<Doc/>",
     {{"ZOLT_Operation", "DELETE"}},
     "<Doc/>"},
    {"NoKeyAndNoInsertDoesNothing", kItems, "<ItemS/>", {{"Item[1].Label", "Pen"}}, "<ItemS/>"},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Updates, ::testing::ValuesIn(kUpdates),
                         [](const auto& info) { return std::string(info.param.name); });

// Removes one obstacle at a time: first neither cursor is set, then only the description, then a
// target with a description cursor that holds no document.
TEST(UpdaterSetup, NothingWithoutDescriptionOrTarget) {
  auto context = MakeRef<TXMLHashMap>();
  context->SetValue("Item[1].Id", "1");
  TXMLUpdater updater;
  EXPECT_NO_THROW(updater.Update(context.get()));
  updater.Fragments = MakeRef<TXMLCursor>();
  updater.Fragments->LoadXML("<Fragments>" + kItems + "</Fragments>");
  EXPECT_NO_THROW(updater.Update(context.get()));
  updater.Target = MakeRef<TXMLCursor>();
  updater.Fragments = MakeRef<TXMLCursor>();
  updater.Update(context.get());
  // The same kind of empty target does receive an ItemS element in the table when kItems describes
  // it, so here the empty description is what keeps it without a document.
  EXPECT_FALSE(updater.Target->Document());
}

TEST(UpdaterSetup, WithoutGeneratorAnInsertedKeyIsEmpty) {
  TXMLUpdater updater;
  updater.Fragments = MakeRef<TXMLCursor>();
  updater.Fragments->LoadXML("<Fragments>" + kItems + "</Fragments>");
  updater.Target = MakeRef<TXMLCursor>();
  updater.Target->LoadXML("<ItemS/>");
  auto context = MakeRef<TXMLHashMap>();
  // No Id is given, so the insert has to ask for a key, which is the path that meets the null
  // generator.
  context->SetValue("Item[1].ZOLT_Operation", "INSERT");
  IZOLTGenerator* saved = ZOLTGenerator.exchange(nullptr);
  updater.Update(context.get());
  ZOLTGenerator = saved;
  // Empty elements are written as full pairs because this test does not pass through the table
  // test's replacement.
  EXPECT_EQ(updater.Target->Node().XML(), "<ItemS><Item><Id></Id><Label></Label></Item></ItemS>");
}

// With name() as key field the key value becomes the element's name, as Weight does in the table.
// A value with spaces cannot be an XML name, so the update throws.
TEST(UpdaterSetup, AnInvalidElementNameFromAKeyFails) {
  TXMLUpdater updater;
  updater.Fragments = MakeRef<TXMLCursor>();
  updater.Fragments->LoadXML(
      "<Fragments>" +
      Fragment("<Name>S</Name><Kind>DATASET</Kind><KeyField>name()</KeyField>", Field("V")) +
      "</Fragments>");
  updater.Target = MakeRef<TXMLCursor>();
  // The dataset element is named after the fragment plus an S, so fragment S lives in SS just as
  // Item lives in ItemS.
  updater.Target->LoadXML("<SS/>");
  auto context = MakeRef<TXMLHashMap>();
  context->SetValue("S[1].name()", "not a name");
  EXPECT_THROW(updater.Update(context.get()), Exception);
}

struct XPathCase {
  const char* name;
  const char* xpath;
  const char* expected;
};

class XPathMacros : public ::testing::TestWithParam<XPathCase> {};

TEST_P(XPathMacros, BecomeLiterals) {
  auto context = MakeRef<TXMLHashMap>();
  context->SetValue("A", "1");
  // The apostrophe forces a double-quoted literal. The name None is left unset, which the Missing
  // case depends on.
  context->SetValue("Q", "it's");
  EXPECT_EQ(XMLUpdater::ExpandXPath(GetParam().xpath, context.get()), GetParam().expected);
}

// A macro that fills a whole quoted literal replaces the quotes too, so '{$A}' becomes "1" and not
// a nested literal. Inside longer text the literal is split: 'x{$A}y' becomes concat('x',"1",'y').
// An unset name gives an empty literal, while braces without a dollar sign and an unclosed macro
// pass through unchanged.
const XPathCase kXPaths[] = {
    {"Plain", "Item[Id=1]", "Item[Id=1]"},
    {"Bare", "Item[Id={$A}]", "Item[Id=\"1\"]"},
    {"WholeLiteral", "Item[Id='{$A}']", "Item[Id=\"1\"]"},
    {"InsideALiteral", "Item[Id='x{$A}y']", "Item[Id=concat('x',\"1\",'y')]"},
    {"QuoteInTheValue", "Item[Id=\"{$Q}\"]", "Item[Id=\"it's\"]"},
    {"Missing", "Item[Id={$None}]", "Item[Id=\"\"]"},
    {"LiteralWithoutMacro", "Item[Id='{x}']", "Item[Id='{x}']"},
    {"UnclosedMacro", "Item[{$A]", "Item[{$A]"},
};

INSTANTIATE_TEST_SUITE_P(Table, XPathMacros, ::testing::ValuesIn(kXPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolt
