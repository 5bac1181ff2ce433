#include "Source/Server/Gram/XMLGramFlow.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/Server/InstructionFixture.h"
#include "tests/support/CaseName.h"

namespace zolt::testsupport {
namespace {

struct CaseTest {
  std::string name;
  std::string test, expected, actual;
  bool holds;
};

class CaseTestRule : public ::testing::TestWithParam<CaseTest> {};

TEST_P(CaseTestRule, ComparesTheTemplateTextOnTheLeftByUtf16Units) {
  const CaseTest& c = GetParam();
  EXPECT_EQ(XMLGram::CaseTestHolds(c.test, c.expected, c.actual), c.holds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaseTestRule,
    ::testing::Values(CaseTest{"EqualSameText", "EQUAL", "abc", "abc", true},
                      CaseTest{"EqualIsCaseSensitive", "EQUAL", "abc", "ABC", false},
                      CaseTest{"NotEqualDifferent", "NOTEQUAL", "a", "b", true},
                      CaseTest{"NotEqualWithAnAbsentValue", "NOTEQUAL", "a", "", true},
                      CaseTest{"GreaterTemplateAfter", "GREATER", "b", "a", true},
                      CaseTest{"GreaterNotWhenEqual", "GREATER", "b", "b", false},
                      CaseTest{"GreaterOrEqualWhenEqual", "GREATEROREQUAL", "b", "b", true},
                      CaseTest{"LessIsNotNumeric", "LESS", "10", "9", true},
                      CaseTest{"LowerCaseAfterUpperCase", "GREATER", "a", "Z", true},
                      CaseTest{"LessOrEqualWhenLess", "LESSOREQUAL", "A", "B", true},
                      CaseTest{"LessOrEqualNotWhenGreater", "LESSOREQUAL", "B", "A", false},
                      CaseTest{"SurrogatesBeforeHighBmp", "LESS", "\xF0\x9F\x98\x80",
                               "\xEF\xBC\xA1", true},
                      CaseTest{"MissingTestNeverHolds", "", "a", "a", false},
                      CaseTest{"UnknownTestNeverHolds", "SAME", "a", "a", false}),
    CaseName());

using FlowTest = InstructionTest;

TEST_F(FlowTest, CaseCountsOneFetchPerTestUpToTheFirstThatFails) {
  Prepare(R"(<XMLGram>
    <Case Name="C"><Template><A Test="EQUAL">1</A><B Test="EQUAL">2</B><C Test="EQUAL">3</C>
    </Template></Case></XMLGram>)");
  Context().SetValue("A", "1");
  Context().SetValue("B", "x");
  Run();
  EXPECT_EQ(Instruction("C").Stats.Fetches, 2);
  EXPECT_EQ(Context().GetValue("CaseMatched"), "0");

  Context().SetValue("B", "2");
  Context().SetValue("C", "3");
  Run();
  EXPECT_EQ(Instruction("C").Stats.Fetches, 5);
  EXPECT_EQ(Context().GetValue("CaseMatched"), "1");
}

TEST_F(FlowTest, ACaseReadsTheContextsFallBacks) {
  auto globals = platform::automation::MakeRef<TXMLHashMap>();
  globals->SetValue("Mode", "live");
  dynamic_cast<IXMLContext3&>(Context()).SetGlobalParams(globals.get());
  Prepare(R"(<XMLGram><Case Name="C"><Template><Mode Test="equal">live</Mode></Template></Case>
    </XMLGram>)");
  Run();
  EXPECT_EQ(Context().GetValue("CaseMatched"), "1");  // the Test word in any case
}

TEST_F(FlowTest, SwitchCountsEveryChildItPassesAndStopsAtTheFirstMatch) {
  Prepare(R"(<XMLGram><Switch Name="S">
      <Block Name="NotACase"/>
      <Case Name="First"><Template><V Test="EQUAL">1</V></Template></Case>
      <Case Name="Second"><Template><V Test="EQUAL">2</V></Template></Case>
      <Case Name="Third"><Template/></Case>
    </Switch></XMLGram>)");
  Context().SetValue("V", "2");
  Run();
  EXPECT_EQ(Instruction("S").Stats.Fetches, 3);
  EXPECT_EQ(Instruction("S.Second").Stats.Count, 1);
  EXPECT_EQ(Instruction("S.Third").Stats.Count, 0);
  EXPECT_EQ(Instruction("S.NotACase").Stats.Count, 0);
  EXPECT_EQ(Context().GetValue("CaseMatched"), "0");
}

}  // namespace
}  // namespace zolt::testsupport
