#include "Source/Server/Gram/XMLGramConstraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Server/InstructionFixture.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

class CheckConstraintsTest : public InstructionTest {
 protected:
  // A gram with one CheckConstraints of the constraint elements and a Probe child.
  void PrepareChecks(const std::string& constraints) {
    Prepare("<XMLGram><CheckConstraints Name=\"Check\"><Constraints>" + constraints +
            "</Constraints><Probe Name=\"Child\"/></CheckConstraints></XMLGram>");
  }
  static std::string Condition(const std::string& name, const std::string& expression,
                               const std::string& message = "") {
    return "<Constraint><Name>" + name + "</Name><Expression>" + expression +
           "</Expression><Exception>" + message + "</Exception></Constraint>";
  }
  static std::string Pattern(const std::string& pattern, const std::string& field) {
    return "<Constraint><Name>P</Name><Kind>pattern</Kind><Expression>" + pattern +
           "</Expression><SourceField>" + field + "</SourceField></Constraint>";
  }
};

TEST_F(CheckConstraintsTest, TheFirstFailingConstraintStopsTheRunWithItsMessage) {
  PrepareChecks(Condition("First", "Age &lt;&gt; '1'", "first failed") +
                Condition("Second", "Age = '99'", "second failed") +
                Condition("Third", "Age = '0'", "third failed"));
  Context().SetValue("Age", "42");
  EXPECT_EQ(FailureOf([&] { Run(); }), "second failed");
  EXPECT_TRUE(ProbeRuns.empty());
  const auto trace = ErrorTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "TCheckConstraints.DoProcess - Check"),
            trace.end());

  Context().SetValue("Age", "99");
  EXPECT_EQ(FailureOf([&] { Run(); }), "third failed");
}

TEST_F(CheckConstraintsTest, WhenEveryConstraintHoldsTheChildrenRun) {
  PrepareChecks(Condition("Plain", "Age = '42'") + Condition("Macro", "Age = '{$Wanted}'"));
  Context().SetValue("Age", "42");
  Context().SetValue("Wanted", "42");
  Run();
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child"}));
  Context().SetValue("Wanted", "43");
  EXPECT_EQ(FailureOf([&] { Run(); }), "Constraint \"Macro\" failed");
}

struct MessageCase {
  const char* name;
  const char* constraintName;
  const char* exception;
  const char* expected;
};

class ConstraintMessages : public CheckConstraintsTest,
                           public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ConstraintMessages, AreTheExceptionTextWithItsMacrosOrTheDefault) {
  PrepareChecks(Condition(GetParam().constraintName, "Age = '1'", GetParam().exception));
  Context().SetValue("Age", "2");
  Context().SetValue("Field", "Age");
  EXPECT_EQ(FailureOf([&] { Run(); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConstraintMessages,
    ::testing::Values(MessageCase{"Default", "Age", "", "Constraint \"Age\" failed"},
                      MessageCase{"Own", "Age", "Too old", "Too old"},
                      MessageCase{"Macro", "Age", "{$Field} is wrong", "Age is wrong"},
                      MessageCase{"DefaultWithMacroName", "{$Field}", "",
                                  "Constraint \"Age\" failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckConstraintsTest, AnEmptyExpressionHoldsWithAWarningGivingItsPosition) {
  TraceCapture trace;
  PrepareChecks(Condition("Set", "Age = '1'") + Condition("Blank", ""));
  Context().SetValue("Age", "1");
  Run();
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Child"}));
  EXPECT_TRUE(trace.Has("Constraint[Blank] #1 Expression is nil and no params"));
}

struct PatternCase {
  const char* name;
  const char* pattern;
  const char* value;
  bool holds;
};

class ConstraintPatterns : public CheckConstraintsTest,
                           public ::testing::WithParamInterface<PatternCase> {};

TEST_P(ConstraintPatterns, MatchTheUtf8ContextValueAnywhereUnlessAnchored) {
  PrepareChecks(Pattern(GetParam().pattern, "Code"));
  Context().SetValue("Code", GetParam().value);
  const std::string failure = FailureOf([&] { Run(); });
  EXPECT_EQ(failure, GetParam().holds ? "" : "Constraint \"P\" failed");
}

INSTANTIATE_TEST_SUITE_P(Patterns, ConstraintPatterns,
                         ::testing::Values(PatternCase{"Anywhere", "[0-9]", "ab1c", true},
                                           PatternCase{"AnchoredFails", "^[0-9]+$", "12a", false},
                                           PatternCase{"AnchoredHolds", "^[0-9]+$", "123", true},
                                           PatternCase{"OneCharacterPerAccentedLetter", "^.{4}$",
                                                       "caf\xC3\xA9", true},
                                           PatternCase{"DotTakesALineBreak", "^a.b$", "a\nb", true},
                                           PatternCase{"EmptyValue", "x", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckConstraintsTest, APatternThatCannotCompileFailsThePreparation) {
  const std::string failure = FailureOf([&] { PrepareChecks(Pattern("([a-", "Code")); });
  EXPECT_NE(failure.find("TRegExpr.Compile - "), std::string::npos) << failure;
  const auto trace = ErrorTrace();
  EXPECT_NE(
      std::find(trace.begin(), trace.end(), "TCheckConstraints.PrepareFromDOMElement - Name=Check"),
      trace.end());
}

TEST_F(CheckConstraintsTest, ARunawayPatternRaisesInsteadOfFailingTheConstraint) {
  PrepareChecks(Pattern("^(a+)+$", "Code"));
  Context().SetValue("Code", std::string(40, 'a') + "!");
  EXPECT_EQ(FailureOf([&] { Run(); }), "TRegExpr.Exec - match limit exceeded");
  EXPECT_TRUE(ProbeRuns.empty());
}

}  // namespace
}  // namespace zolt::testsupport
