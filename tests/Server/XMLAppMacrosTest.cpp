/*
 * Checks how {$Name} macros in a text are replaced. A name is looked up in the given context
 * first, then in the application's init parameters, then in its Aliases document, and a name found
 * nowhere becomes empty text. One table of cases runs through three entry points that must agree,
 * and a separate test takes the global application away to show what the context alone gives.
 */
#include <gtest/gtest.h>

#include <string>

#include "Source/Core/XMLHashMap.h"
#include "Source/Server/App/XMLApp.h"
#include "tests/Server/AppFixture.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

struct MacroCase {
  const char* name;
  const char* text;
  const char* context;     // comma text; nullptr: no context
  const char* initParams;  // comma text
  const char* aliases;     // XML; empty: no Aliases document
  const char* expected;
};

class Macros : public ::testing::TestWithParam<MacroCase> {};

TEST_P(Macros, ExpandFromContextInitParamsAndAliases) {
  const MacroCase& test = GetParam();
  testsupport::ScopedApplication scope;
  scope.app.InitParams->SetCommaText(test.initParams);
  // Empty text is no document, so cases without aliases leave the application's Aliases as they
  // were set up.
  if (*test.aliases != '\0') scope.app.Aliases->LoadXML(test.aliases);
  Ref<IXMLContext2> context;
  if (test.context != nullptr) {
    context = MakeRef<TXMLHashMap>();
    context->SetCommaText(test.context);
  }
  EXPECT_EQ(scope.app.ExpandParams(test.text, context.get()), test.expected);
  EXPECT_EQ(scope.app.DoExpandParams(test.text, context.get()), test.expected);
  // This call is given no application object, so the init parameter and alias rows pass here only
  // if it finds them through the global XMLApplication.
  EXPECT_EQ(XMLApp::ExpandParams(test.text, context.get()), test.expected);
}

// The first row has X in all three sources, and the context's 1 wins over 3 and 2. In
// DollarWithoutBrace the leading $A is plain text, while {$ A} is a macro whose name begins with a
// blank; nothing has that name, so "$A " remains.
const MacroCase kMacros[] = {
    {"FromTheContext", "a{$X}b", "X=1", "X=3", "<A><X>2</X></A>", "a1b"},
    {"FromInitParams", "a{$X}b", "Y=1", "X=3", "<A><X>2</X></A>", "a3b"},
    {"EmptyContextValueFallsBack", "a{$X}b", "X=", "X=3", "", "a3b"},
    {"FromAliases", "a{$X}b", "Y=1", "", "<A><X>2</X></A>", "a2b"},
    {"AliasesByPath", "{$B/C}", nullptr, "", "<A><B><C>deep</C></B></A>", "deep"},
    {"FoundNowhere", "a{$X}b", "Y=1", "", "<A><Y>2</Y></A>", "ab"},
    {"WithoutContext", "a{$X}b", nullptr, "X=3", "", "a3b"},
    {"NameKeepsItsCase", "{$x}", nullptr, "", "<A><X>2</X></A>", ""},
    {"TwoInARow", "{$A}{$B}", "A=1,B=2", "", "", "12"},
    {"StartWithoutEndCopiedWithTheRest", "x{$A}y{$B", "A=1,B=2", "", "", "x1y{$B"},
    {"BraceBeforeTheFirstMacro", "}{$A}", "A=1", "", "", "}1"},
    {"ValueIsNotExpandedAgain", "<{$A}>", "A={$B},B=2", "", "", "<{$B}>"},
    {"BadAliasPathIsEmpty", "[{$a[}]", nullptr, "", "<A/>", "[]"},
    {"EmptyName", "[{$}]", "A=1", "", "<A/>", "[]"},
    {"NoMacro", "plain {text}", "A=1", "", "", "plain {text}"},
    {"DollarWithoutBrace", "$A {$ A}", "A=1", "", "", "$A "},
    {"Utf8Kept", "é{$A}ü", "A=€", "", "", "é€ü"},
};

INSTANTIATE_TEST_SUITE_P(Table, Macros, ::testing::ValuesIn(kMacros),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MacrosWithoutApplication, UseTheContextOnly) {
  // The global pointer is put back on the last line. The checks between are EXPECT ones, so a
  // failed check does not return early and leave later tests without an application.
  TXMLApplication* saved = XMLApplication;
  XMLApplication = nullptr;
  auto context = MakeRef<TXMLHashMap>();
  context->SetValue("A", "1");
  EXPECT_EQ(XMLApp::ExpandParams("{$A}{$B}", context.get()), "1");
  EXPECT_EQ(XMLApp::DoExpandParams("{$A}", nullptr), "");
  XMLApplication = saved;
}

}  // namespace
}  // namespace zolt
