/*
 * Pins down what callers may rely on from TRegExpr, whose compile messages are PCRE2's own. Two
 * parameterised suites walk tables, one of matches and one of faulty expressions. The plain tests
 * after them build an expression, call Exec and then read the groups, which the object keeps from
 * its latest Exec. A faulty expression raises ERegExpr from the constructor and a match that
 * cannot be completed raises it from Exec, so a false result is left to mean that the text does
 * not match.
 */
#include "platform/regex/RegExpr.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"

namespace platform::regex {
namespace {

using zolt::testsupport::FailureOf;

struct MatchCase {
  std::string name;
  std::string expression;
  std::string text;
  bool matches;
  // GoogleTest finds this by argument-dependent lookup, so a failure shows the case name instead
  // of a byte dump of the struct.
  friend void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }
};

class RegExprMatching : public ::testing::TestWithParam<MatchCase> {};

// Compiles the expression anew for each row, so no row depends on groups left by another.
TEST_P(RegExprMatching, FindsWhatTheExpressionSays) {
  const MatchCase& c = GetParam();
  TRegExpr expression(c.expression);
  EXPECT_EQ(expression.Exec(c.text), c.matches);
}

// Accented text is written as hex escapes to fix its bytes whatever the source encoding. Such an
// escape swallows every hex digit after it, so a letter from a to f must not follow one directly;
// t and a space end it. The last row gives the length 3 because a string built from the bare
// literal would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegExprMatching,
    ::testing::Values(
        // Characters, not bytes: "été" is three characters in five bytes.
        MatchCase{"DotTakesAWholeCharacter", "^.{3}$", "\xC3\xA9t\xC3\xA9", true},
        MatchCase{"CountedCharactersAreNotBytes", "^.{5}$", "\xC3\xA9t\xC3\xA9", false},
        MatchCase{"NegatedClassTakesAWholeCharacter", "^[^x]t[^x]$", "\xC3\xA9t\xC3\xA9", true},
        MatchCase{"LiteralAccentedLetter", "caf\xC3\xA9", "un caf\xC3\xA9 noir", true},
        // '.' crosses line breaks.
        MatchCase{"DotMatchesLineFeed", "^a.b$", "a\nb", true},
        MatchCase{"DotMatchesCarriageReturn", "a.b", "a\rb", true},
        MatchCase{"DotStarSpansLines", "^begin.*end$", "begin\r\nmiddle\r\nend", true},
        // \w, \d and the POSIX classes stay ASCII.
        MatchCase{"WordClassTakesAsciiWords", "^\\w+$", "Golf_GTI_4", true},
        MatchCase{"WordClassRefusesAccentedLetter", "^\\w+$", "caf\xC3\xA9", false},
        MatchCase{"DigitClassRefusesArabicIndicDigit", "\\d", "\xD9\xA3", false},
        MatchCase{"DigitClassTakesAsciiDigits", "^\\d{5}$", "75011", true},
        MatchCase{"AlphaClassRefusesAccentedLetter", "^[[:alpha:]]+$", "\xC3\xA9t\xC3\xA9", false},
        MatchCase{"LettersKeepTheirCase", "golf", "GOLF", false},
        // Anywhere unless anchored.
        MatchCase{"MatchesInsideTheText", "abc", "xxabcxx", true},
        MatchCase{"StartAnchorHolds", "^abc", "xabc", false},
        MatchCase{"EndAnchorHolds", "abc$", "abcx", false},
        MatchCase{"BothAnchorsTakeTheWholeText", "^abc$", "abc", true},
        MatchCase{"TextAnchorsHold", "\\Aabc\\z", "abc\nabc", false},
        MatchCase{"StartAnchorIsNotALineStart", "^abc", "x\nabc", false},
        MatchCase{"EmptyExpressionMatchesEmptyText", "", "", true},
        MatchCase{"ZeroBytesAreText", "a\\x00b", std::string("a\0b", 3), true}),
    zolt::testsupport::CaseName());

// Positions start at one: in "tel 12-345 fax" the digit 1 is the fifth byte, the hyphen the
// seventh and the 3 the eighth. Index 0 stands for the whole match.
TEST(RegExpr, GroupsGiveTheirTextPositionAndLength) {
  TRegExpr expression("(\\d+)-(\\d+)");
  ASSERT_TRUE(expression.Exec("tel 12-345 fax"));
  // The whole match is not counted, only the two groups.
  EXPECT_EQ(expression.SubExprMatchCount(), 2);
  EXPECT_EQ(expression.Match(0), "12-345");
  EXPECT_EQ(expression.MatchPos(0), 5);
  EXPECT_EQ(expression.MatchLen(0), 6);
  EXPECT_EQ(expression.Match(1), "12");
  EXPECT_EQ(expression.MatchPos(1), 5);
  EXPECT_EQ(expression.MatchLen(1), 2);
  EXPECT_EQ(expression.Match(2), "345");
  EXPECT_EQ(expression.MatchPos(2), 8);
  EXPECT_EQ(expression.MatchLen(2), 3);
  // A group the expression does not have.
  EXPECT_EQ(expression.Match(3), "");
  // An index past the last group raises nothing and answers as an unset group does.
  EXPECT_EQ(expression.MatchPos(3), -1);
  EXPECT_EQ(expression.MatchLen(3), -1);
}

// The letter a is byte 1, the accented letter takes bytes 2 and 3, and x is byte 4. Counting
// characters would put x at 3.
TEST(RegExpr, PositionsCountBytesOfTheUtf8Text) {
  TRegExpr expression("(\xC3\xA9)(x)");
  ASSERT_TRUE(expression.Exec("a\xC3\xA9x"));
  EXPECT_EQ(expression.MatchPos(1), 2);
  EXPECT_EQ(expression.MatchLen(1), 2);
  EXPECT_EQ(expression.MatchPos(2), 4);
  EXPECT_EQ(expression.Match(2), "x");
}

// For "23" the count is 2 although group 1 is unset, so a caller looping up to SubExprMatchCount
// must still check MatchPos for -1.
TEST(RegExpr, GroupsThatTookNoPartAreUnset) {
  TRegExpr expression("(1)?2(3)?");
  struct Case {
    const char* text;
    int count;
    const char* first;
    int firstPos;
    const char* second;
  };
  const Case cases[] = {
      {"123", 2, "1", 1, "3"},
      {"12", 1, "1", 1, ""},  // the highest group that matched counts
      {"23", 2, "", -1, "3"},
      {"2", 0, "", -1, ""},
  };
  // One object serves all rows, so "12" after "123" also shows that the old text of group 2 is
  // gone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(expression.Exec(c.text));
    EXPECT_EQ(expression.SubExprMatchCount(), c.count);
    EXPECT_EQ(expression.Match(1), c.first);
    EXPECT_EQ(expression.MatchPos(1), c.firstPos);
    // Both groups hold a single digit, so a set group has length 1 and an unset one -1.
    EXPECT_EQ(expression.MatchLen(1), c.firstPos == -1 ? -1 : 1);
    EXPECT_EQ(expression.Match(2), c.second);
  }
}

// A count of -1 tells a failed Exec from a match without groups, which gives 0.
TEST(RegExpr, AFailedExecForgetsTheEarlierMatch) {
  TRegExpr expression("(b+)");
  ASSERT_TRUE(expression.Exec("abbc"));
  EXPECT_EQ(expression.Match(1), "bb");
  EXPECT_FALSE(expression.Exec("xyz"));
  EXPECT_EQ(expression.SubExprMatchCount(), -1);
  EXPECT_EQ(expression.Match(0), "");
  EXPECT_EQ(expression.MatchPos(0), -1);
}

// The expression accepts zero x's, so it matches at the very start, before the a. Length 0 with
// position 1 keeps this apart from an unset group, where both are -1.
TEST(RegExpr, AnEmptyMatchHasAPositionAndLengthZero) {
  TRegExpr expression("x*");
  ASSERT_TRUE(expression.Exec("abc"));
  EXPECT_EQ(expression.SubExprMatchCount(), 0);
  EXPECT_EQ(expression.MatchPos(0), 1);
  EXPECT_EQ(expression.MatchLen(0), 0);
}

TEST(RegExpr, MatchesOutliveTheTextGivenToExec) {
  TRegExpr expression("[0-9]+");
  {
    std::string text = "price 15000 EUR";
    ASSERT_TRUE(expression.Exec(text));
    // Overwrites the characters with the same length before the string dies, so a result that
    // still pointed into the caller's buffer would read as # signs.
    text.assign(text.size(), '#');
  }
  EXPECT_EQ(expression.Match(0), "15000");
}

// The new owner must be able to run the expression, not just return its text, hence the two Exec
// calls after the move.
TEST(RegExpr, KeepsItsExpressionAndMoves) {
  TRegExpr first("^[A-Z]{2}-\\d{3}-[A-Z]{2}$");
  EXPECT_EQ(first.Expression(), "^[A-Z]{2}-\\d{3}-[A-Z]{2}$");
  TRegExpr moved(std::move(first));
  EXPECT_EQ(moved.Expression(), "^[A-Z]{2}-\\d{3}-[A-Z]{2}$");
  EXPECT_TRUE(moved.Exec("AB-123-CD"));
  EXPECT_FALSE(moved.Exec("AB-123-C"));
}

struct CompileErrorCase {
  std::string name;
  std::string expression;
  std::string message;  // PCRE2's words for the fault
  // Counted from zero, unlike MatchPos: the stray parenthesis of "ab)" is at 2. An unclosed "(ab"
  // is reported at 3, the end of the expression.
  int offset;
  friend void PrintTo(const CompileErrorCase& c, std::ostream* os) { *os << c.name; }
};

class RegExprCompileError : public ::testing::TestWithParam<CompileErrorCase> {};

// If nothing is thrown, failure stays empty and the comparison fails, so a fault that goes
// unnoticed is caught too.
TEST_P(RegExprCompileError, NamesTheFaultAndWhereItIs) {
  const CompileErrorCase& c = GetParam();
  std::string failure;
  try {
    TRegExpr expression(c.expression);
  } catch (const ERegExpr& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "TRegExpr.Compile - " + c.message + " at offset " + std::to_string(c.offset) +
                         " of the expression '" + c.expression + "'");
}

// Wording and offsets are compared exactly, so a PCRE2 release that changes either needs this
// table changed with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegExprCompileError,
    ::testing::Values(
        CompileErrorCase{"UnclosedGroup", "(ab", "missing closing parenthesis", 3},
        CompileErrorCase{"UnopenedGroup", "ab)", "unmatched closing parenthesis", 2},
        CompileErrorCase{"UnclosedClass", "[abc", "missing terminating ] for character class", 4},
        CompileErrorCase{"RangeOutOfOrder", "x[z-a]", "range out of order in character class", 4},
        CompileErrorCase{"QuantifierOutOfOrder", "a{3,1}", "numbers out of order in {} quantifier",
                         5},
        CompileErrorCase{"NothingToRepeat", "ab|*", "quantifier does not follow a repeatable item",
                         3},
        CompileErrorCase{"TrailingBackslash", "ab\\", "\\ at end of pattern", 3},
        CompileErrorCase{"ExpressionNotUtf8", "a\xFF", "UTF-8 error: illegal byte (0xfe or 0xff)",
                         1}),
    zolt::testsupport::CaseName());

TEST(RegExpr, ARunawayMatchRaisesInsteadOfFailing) {
  // Nested repeats backtrack through every split of the a's before they give up.
  TRegExpr expression("^(a+)+$");
  // The final ! makes $ fail for every split. Each of the 39 gaps between the a's may or may not
  // start a new round of the group, which gives 2^39 ways to try.
  const std::string text = std::string(40, 'a') + "!";
  std::string failure;
  try {
    expression.Exec(text);
  } catch (const ERegExpr& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "TRegExpr.Exec - match limit exceeded");
  // The expression still works afterwards.
  EXPECT_TRUE(expression.Exec("aaaa"));
  // The greedy inner repeat takes all four letters in one round, so the group holds them all.
  EXPECT_EQ(expression.Match(1), "aaaa");
}

// The byte E9 opens a three-byte sequence in UTF-8 and the space after it cannot continue one. The
// x further on would match, yet Exec must raise rather than return true.
TEST(RegExpr, TextThatIsNotUtf8Raises) {
  TRegExpr expression("x");
  const std::string failure = FailureOf([&] { expression.Exec("caf\xE9 x"); });
  // Searching backwards from position 0 tests for a prefix, which leaves the library's detail
  // after it open.
  EXPECT_EQ(failure.rfind("TRegExpr.Exec - UTF-8 error: ", 0), 0u) << failure;
}

}  // namespace
}  // namespace platform::regex
