// The manual's references name every registered instruction and every action of every built-in
// module, so that a new instruction or action cannot ship undocumented.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Modules/ModuleSet.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/automation/Ref.h"
#include "tests/support/ManualPages.h"

namespace zolt {
namespace {

using testsupport::ManualNames;
using testsupport::ReadManual;

// The registered element names, from the registry's union ("A | B | C").
std::vector<std::string> RegisteredInstructions() {
  const std::string joined = XMLGram::ElementUnion();
  const std::string separator = " | ";
  std::vector<std::string> names;
  for (size_t start = 0; start <= joined.size();) {
    const size_t end = std::min(joined.find(separator, start), joined.size());
    if (end > start) names.push_back(joined.substr(start, end - start));
    start = end + separator.size();
  }
  return names;
}

// Every action component (TXMLComponent, BusinessService, WebForm ...) that a built-in module
// class declares in its component tree; its queries are no actions.
std::vector<std::string> BuiltInModuleActions() {
  std::vector<std::string> actions;
  for (const TModuleClassItem& item : TXMLApplication::ModuleClasses()) {
    if (item.ModuleClass == nullptr || ModuleSet::FolderOf(XMLApp::ModuleNameOf(item)).empty())
      continue;
    const TComponentTree* tree = item.ModuleClass->Tree();
    if (tree == nullptr) continue;
    for (const TComponentDeclaration& component : tree->Components)
      if (component.Class != nullptr &&
          component.Class->InheritsFrom(TCustomXMLComponent::StaticClass()))
        actions.push_back(component.Name);
  }
  return actions;
}

// The names that docs/<page> has no entry for, one a line (empty when every one has).
std::string Undocumented(const std::string& page, const std::vector<std::string>& names) {
  const std::string text = ReadManual(page);
  std::string missing;
  for (const std::string& name : names)
    if (!ManualNames(text, name)) missing += name + "\n";
  return missing;
}

TEST(ManualReference, EveryRegisteredInstructionHasAnEntry) {
  const std::vector<std::string> names = RegisteredInstructions();
  ASSERT_GE(names.size(), 30u) << XMLGram::ElementUnion();
  EXPECT_EQ(Undocumented("xmlgram.md", names), "");
}

TEST(ManualReference, EveryBuiltInModuleActionHasAnEntry) {
  const std::vector<std::string> actions = BuiltInModuleActions();
  // The administration console alone declares more than thirty.
  ASSERT_GE(actions.size(), 70u);
  ASSERT_NE(std::find(actions.begin(), actions.end(), "ZOLT_FormLogin"), actions.end());
  EXPECT_EQ(Undocumented("modules.md", actions), "");
}

// The XML examples of a page: its indented code blocks that open with '<', each one text.
std::vector<std::string> XMLExamples(const std::string& text) {
  std::vector<std::string> examples;
  std::istringstream lines(text);
  std::string line, block;
  const auto flush = [&] {
    const size_t first = block.find_first_not_of(" \n");
    if (first != std::string::npos && block[first] == '<') examples.push_back(block);
    block.clear();
  };
  while (std::getline(lines, line)) {
    if (line.rfind("    ", 0) == 0)
      block += line.substr(4) + "\n";
    else if (!line.empty())
      flush();
  }
  flush();
  return examples;
}

// A reader who copies an example gets a document that parses: the root wraps fragments that
// hold several sibling elements.
TEST(ManualReference, EveryXMLExampleIsWellFormed) {
  for (const char* page : {"xmlgram.md", "modules.md"}) {
    const std::vector<std::string> examples = XMLExamples(ReadManual(page));
    EXPECT_FALSE(examples.empty()) << page;
    for (const std::string& example : examples) {
      const auto document = platform::automation::MakeRef<TXMLCursor>();
      EXPECT_NO_THROW(document->LoadXML("<Example>" + example + "</Example>")) << page << ":\n"
                                                                               << example;
    }
  }
}

TEST(ManualReference, AnEntryIsAHeadingOrATablesFirstCell) {
  const std::string text =
      "# The manual\n"
      "Running text names `Prose` only in passing.\n"
      "### The `Assign` instruction\n"
      "| `ZOLT_Login` | logs in; see `ZOLT_FormLogin` |\n";
  EXPECT_TRUE(ManualNames(text, "Assign"));
  EXPECT_TRUE(ManualNames(text, "ZOLT_Login"));
  EXPECT_FALSE(ManualNames(text, "ZOLT_FormLogin"));
  EXPECT_FALSE(ManualNames(text, "Prose"));
  EXPECT_FALSE(ManualNames(text, "Assig"));
}

}  // namespace
}  // namespace zolt
