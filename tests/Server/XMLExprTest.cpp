/*
 * Drives the condition parser and its scanner with short texts and compares results, tree nodes,
 * errors and tokens with fixed expectations. The tests that parse go through a helper that wires
 * the parser's globals to a table in memory, so a condition's value depends on that table and its
 * own text. Two tables feed parameterised tests, one of conditions with a value and one of texts
 * whose parsing must throw. The tests after them look at single trees, at how often globals are
 * read, at incomplete set-ups and at the raw tokens.
 */
#include "Source/Server/Gram/XMLExpr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/os/NumberFormat.h"

namespace zolt {
namespace {

// A parser set up as the instruction base sets it up, its globals reading a table of values
// and recording every read.
class Conditions {
 public:
  // Setting up takes two stages: the parser calls OnGlobalParse for a global reference while
  // parsing, and that handler installs the EvalGlobal which fetches the value later, during
  // Evaluate.
  Conditions() {
    // A name outside this list fails at parse time, as Foo.X does in the error table.
    parser.Globals.SetCommaText(
        "Context,Cookies,InitParams,GlobalParams,HTTPFields,HTTPParams,OutputDoc,Session");
    parser.DefaultGlobal = "Context";
    // Both lambdas hold this object's address, so a tree may be evaluated only while its
    // Conditions lives, and a copied Conditions would still read and record in the first one.
    parser.OnGlobalParse = [this](TGlobalExpression& expression, const std::string&) {
      expression.EvalGlobal = [this](TGlobalExpression& sender, std::string& value) {
        // Both spellings of a reference end in the same form of key: Context.Name looks up
        // "Context.Name" and Context{Root/Item} looks up "Context.Root/Item".
        const std::string key = sender.Name + "." + sender.Argument;
        reads.push_back(key);
        const auto found = values.find(key);
        // A key without an entry reads as empty text and is no error; the row with Unset relies on
        // this.
        value = found == values.end() ? "" : found->second;
      };
    };
  }

  // The condition's value.
  bool Eval(std::string_view text) {
    // Value is read only after Evaluate has run, since parsing alone reads no global.
    TBoolExpressionRef tree = parser.Parse(text);
    tree->Evaluate();
    return tree->Value;
  }

  TExpressionParser parser;
  std::map<std::string, std::string> values{{"Context.Name", "x"},
                                            {"Context.Other", "y"},
                                            {"Context.A", "x"},
                                            {"Context.B", "y"},
                                            {"Context.Root/Item", "z"}};
  // Grows in the order of evaluation and is not cleared between evaluations, so a second run of
  // the same tree adds to the first run's entries.
  std::vector<std::string> reads;
};

// --- Conditions that parse: their value with Name = x, Other = y, A = x, B = y.

struct ValueCase {
  const char* name;
  const char* text;
  bool value;
};

class ConditionValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConditionValue, EvaluatesAsTheLanguageReadsIt) {
  Conditions c;
  EXPECT_EQ(c.Eval(GetParam().text), GetParam().value) << GetParam().text;
}

// The rows with several operators fix how far each one reaches. Name = 'x' = 'y' compares Name
// again and keeps only the second result, so it is false, while Name = 'q' = 'x' is true. NOT
// (Name = 'x') OR (Other = 'y') gives false OR true, hence true; a NOT over the whole text would
// give false.
const ValueCase kValues[] = {
    {"MemberOfAGlobal", "Context.Name = 'x'", true},
    {"BareIdentifierOfTheDefaultGlobal", "Name = 'x'", true},
    {"XPathArgument", "Context{Root/Item} <> \"y\"", true},
    {"StringFirst", "'x' = Name", true},
    {"CaseMatters", "'a' = 'A'", false},
    {"GroupsJoinedByAnd", "(Name = 'x') AND (Other = 'y')", true},
    {"ComparisonAndGroup", "Name = 'x' AND (Other = 'y')", true},
    {"SecondComparisonTakesTheFirstOperand", "Name = 'x' = 'y'", false},
    {"SecondComparisonDropsTheFirst", "Name = 'q' = 'x'", true},
    {"Group", "(Name = 'x')", true},
    {"NestedGroup", "((Name = 'x'))", true},
    {"LeadingNotCoversTheFirstGroupOnly", "NOT (Name = 'x') OR (Other = 'y')", true},
    {"NotInsideAnOperandCoversTheComparison", "(A = 'x') AND NOT B = 'y'", false},
    {"StringComparisonOfDigits", "Name = '5'", false},
    {"EmptyStringAtTheEnd", "Unset = '", true},
    {"RestAfterAnUnmatchedParenthesisIgnored", "Name = 'x') junk", true},
    {"BangNegates", "! (Name = 'x')", false},
    {"NotEqualBang", "Name != 'x'", false},
    {"SymbolicOr", "(Name = 'q') || (Other = 'y')", true},
    {"SymbolicAnd", "(Name = 'x') && (Other = 'q')", false},
    {"KeywordsInAnyCase", "(Name = 'x') and not (Other <> 'y')", true},
    {"TwoGlobals", "Context.Name = Context.A", true},
    {"TwoGlobalsDiffer", "Name <> Other", true},
    {"NotAfterAnOperandNegatesTheFirst", "(Name = 'x') NOT 'z'", false},
    {"OpenGroupAtTheEnd", "(Name = 'x'", true},
    {"DoubleQuotedStringHoldsSingleQuote", "Name = \"x'\"", false},
    {"StringAcrossLines", "Name = 'x\ry'", false},
    {"NonAsciiString", "'été' = 'été'", true},
};

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters, digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Table, ConditionValue, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Conditions that fail: class, message and position.

enum class Kind { Parser, InvalidCast, Convert, General };

// The kind says which handler of the test must catch the error. Line and column count from 1, so
// the default 0 marks rows whose exception has no position to compare.
struct ErrorCase {
  const char* name;
  const char* text;
  Kind kind;
  const char* message;
  int line = 0;  // for EParser: where the offending token starts
  int column = 0;
};

class ConditionError : public ::testing::TestWithParam<ErrorCase> {};

// C++ takes the first handler that matches, so the one for the general Exception stands last;
// further up it would also take the kinds derived from it.
TEST_P(ConditionError, FailsWithItsMessageAndPosition) {
  const ErrorCase& test = GetParam();
  Conditions c;
  try {
    // The tree is not evaluated: the error has to come from parsing itself.
    c.parser.Parse(test.text);
    // Without this a text that parses would pass the test unnoticed, as no handler would run.
    FAIL() << "no error for " << test.text;
  } catch (const EParser& e) {
    EXPECT_EQ(test.kind, Kind::Parser);
    EXPECT_EQ(e.Message(), test.message);
    EXPECT_EQ(e.Line, test.line);
    EXPECT_EQ(e.Column, test.column);
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(test.kind, Kind::InvalidCast);
    EXPECT_EQ(e.Message(), test.message);
  } catch (const platform::os::EConvertError& e) {
    EXPECT_EQ(test.kind, Kind::Convert);
    EXPECT_EQ(e.Message(), test.message);
  } catch (const EScanner& e) {
    // Errors of the scanner, such as an illegal character, must reach the caller as EParser with a
    // position.
    FAIL() << "a scanner error left the parser: " << e.Message();
  } catch (const Exception& e) {
    EXPECT_EQ(test.kind, Kind::General) << e.ClassName();
    EXPECT_EQ(e.Message(), test.message);
  }
}

const ErrorCase kErrors[] = {
    {"AndCombinesTheResultWithABareOperand", "Name = 'x' AND Other = 'y'", Kind::InvalidCast,
     "Invalid class typecast"},
    {"OrWithABareOperand", "Name = 'x' OR Other", Kind::InvalidCast, "Invalid class typecast"},
    {"NumberOperand", "Name = 5", Kind::InvalidCast, "Invalid class typecast"},
    {"LeadingNotOfABareOperand", "NOT Name = 'x'", Kind::InvalidCast, "Invalid class typecast"},
    {"Less", "Name < 'x'", Kind::Parser, "operator not implemented: <", 1, 6},
    {"GreaterEqual", "Name >= 'x'", Kind::Parser, "operator not implemented: >=", 1, 6},
    {"PositionOnALaterLine", "(A = 'x')\rAND (B < 'y')", Kind::Parser,
     "operator not implemented: <", 2, 8},
    {"OperatorWithoutOperand", "Name AND", Kind::Parser, "IDENTIFIER, NUMBER or ( expected", 1, 9},
    {"EmptyText", "", Kind::Parser, "IDENTIFIER, NUMBER or ( expected", 1, 1},
    {"UnterminatedString", "x = 'abc", Kind::Parser, "Unterminated string", 1, 6},
    {"KeywordIsNoIdentifier", "and = 'x'", Kind::Parser, "IDENTIFIER, NUMBER or ( expected", 1, 1},
    {"LetterInANumber", "1a = 'x'", Kind::Parser, "Illegal character \"a\"", 1, 2},
    {"DollarInAnIdentifier", "Na$me = 'x'", Kind::Parser, "Illegal character \"$\"", 1, 3},
    {"WholeNonAsciiCharacterNamed", "Nomé = 'x'", Kind::Parser, "Illegal character \"é\"", 1, 4},
    {"TokenOfUnknownCharacters", "€€ = 'x'", Kind::Parser, "Illegal character \"€€\"", 1, 1},
    {"UnknownTokenBeforeAnOperator", "€= 'x'", Kind::Parser, "Illegal Token \"€\"", 1, 1},
    {"Times", "Name * 'x'", Kind::Parser, " operator or ( expected", 1, 6},
    {"Divide", "Name / 'x'", Kind::Parser, " operator or ( expected", 1, 6},
    {"CallForm", "Name('x') = 'y'", Kind::Parser, " operator or ( expected", 1, 5},
    {"TwoOperands", "Name Other = 'x'", Kind::Parser, " operator or ( expected", 1, 6},
    {"OperatorBeforeParenthesis", "(Name = ) AND (A = 'x')", Kind::Parser,
     "IDENTIFIER, NUMBER or ( expected", 1, 9},
    {"OperatorBeforeSemicolon", "Name = ;", Kind::Parser, "IDENTIFIER, NUMBER or ( expected", 1, 8},
    {"EmptyGroup", "()", Kind::Parser, "Unexpected end of file", 1, 2},
    {"BareIdentifier", "Name", Kind::Parser, "Boolean expression expected", 1, 5},
    {"BareString", "'x'", Kind::Parser, "Boolean expression expected", 1, 4},
    {"BareNumberInAGroup", "(5)", Kind::Parser, "Boolean expression expected", 1, 4},
    {"OperatorExpected", "Name 'x'", Kind::Parser, "Operator expected but ' found", 1, 6},
    {"PlusAfterAnOperand", "Name + 'x'", Kind::Parser, "Operator expected but + found", 1, 6},
    {"UndeclaredGlobal", "  Foo.X = 'x'", Kind::Parser, "Global identifier \"Foo\" is not defined",
     1, 3},
    {"EmptyXPath", "Context{} = 'x'", Kind::General, "Empty XPath query"},
    {"UnterminatedXPath", "Context{Root = 'x'", Kind::General, "Unterminated XPath query"},
    {"NumberBeyond32Bits", "4294967296 = 'x'", Kind::Convert,
     "'4294967296' is not a valid integer value"},
};

INSTANTIATE_TEST_SUITE_P(Table, ConditionError, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Trees and evaluation.

TEST(ConditionTree, AStringBeforeAGlobalIsSwappedSoTheGlobalComesFirst) {
  Conditions c;
  auto tree = c.parser.Parse("'x' = Context.Name");
  // The cast gives null for another node class, so it checks that the operand kinds and the
  // operator chose this class.
  auto node = std::dynamic_pointer_cast<TGlobalStrEqual>(tree);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Left->Name, "Context");
  EXPECT_EQ(node->Left->Argument, "Name");
  EXPECT_EQ(node->Right->Value, "x");
  EXPECT_TRUE(std::dynamic_pointer_cast<TGlobalStrNotEqual>(c.parser.Parse("Name <> 'x'")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TGlobalGlobalEqual>(c.parser.Parse("Name = Other")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TStrNotEqual>(c.parser.Parse("'a' != 'b'")));
}

TEST(ConditionTree, XPathArgumentsLoseTheirBlanks) {
  Conditions c;
  auto node = std::dynamic_pointer_cast<TGlobalStrEqual>(
      c.parser.Parse("Context{Item[@a='b' or @c= 'd e']} = 'x'"));
  ASSERT_TRUE(node);
  // Blanks go even inside the quotes of the path, so 'd e' arrives as 'de'.
  EXPECT_EQ(node->Left->Argument, "Item[@a='b'or@c='de']");
}

TEST(ConditionTree, AnyTokenAfterThePointIsTheArgument) {
  Conditions c;
  // The 1 scans as a number, not an identifier, and is still accepted as the argument.
  auto node = std::dynamic_pointer_cast<TGlobalStrEqual>(c.parser.Parse("Session.1 = 'x'"));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Left->Name, "Session");
  EXPECT_EQ(node->Left->Argument, "1");
}

TEST(ConditionEvaluation, GlobalsAreReadAtEveryEvaluationAndBothSidesAlways) {
  Conditions c;
  // With the table's values this is (false AND true) OR false. The false left side of AND does not
  // stop Other from being read, so one evaluation makes four reads in the order written.
  auto tree = c.parser.Parse("(Name = 'q') AND (Other = 'y') OR (A = B)");
  tree->Evaluate();
  EXPECT_FALSE(tree->Value);
  EXPECT_EQ(c.reads,
            (std::vector<std::string>{"Context.Name", "Context.Other", "Context.A", "Context.B"}));
  // B is y, so this makes A = B true and with it the whole OR. The tree is not parsed again, which
  // shows that it holds no values from the first run.
  c.values["Context.A"] = "y";
  tree->Evaluate();
  EXPECT_TRUE(tree->Value);
  EXPECT_EQ(c.reads.size(), 8u);
}

TEST(ConditionBinding, MissingHandlerOrUnboundReferenceFails) {
  Conditions c;
  c.parser.OnGlobalParse = nullptr;
  try {
    c.parser.Parse("Name = 'x'");
    FAIL();
  } catch (const EParser& e) {
    EXPECT_EQ(e.Message(), "OnGlobalParse is missing");
  }
  std::vector<std::string> names;
  // Records the name but leaves EvalGlobal unset, which the parser must report while parsing
  // instead of leaving it to the evaluation.
  c.parser.OnGlobalParse = [&](TGlobalExpression&, const std::string& name) {
    names.push_back(name);
  };
  try {
    c.parser.Parse("cookies.Id = 'x'");
    FAIL();
  } catch (const EParser& e) {
    EXPECT_EQ(e.Message(), "EvalGlobal is missing for cookies");
  }
  // The list declares Cookies, so names are matched without regard to case, and the handler gets
  // the spelling of the condition.
  EXPECT_EQ(names, std::vector<std::string>{"cookies"});
}

TEST(ConditionBinding, BareIdentifierWithoutDefaultGlobalFails) {
  Conditions c;
  c.parser.DefaultGlobal.clear();
  try {
    c.parser.Parse("(A = 'x') AND (Name = 'x')");
    FAIL();
  } catch (const EParser& e) {
    EXPECT_EQ(e.Message(), "No default global identifier");
    // Column 2 is the A: parsing stops at the first bare identifier and does not get to Name.
    EXPECT_EQ(e.Column, 2);
  }
  // The same parser is used again after its failure, and a reference that names its global needs
  // no default.
  EXPECT_TRUE(c.Eval("Context.Name = 'x'"));
}

TEST(ConditionScanner, ReadsTokensWithTheirKinds) {
  TExpressionScanner scanner("Ab_1 <= 42 != && || 'x' and");
  // The scanner has no token for a whole string: the quotes and the x between them come out
  // separately, and joining them is left to the parser. The lower-case and is the keyword.
  const std::vector<std::pair<std::string, TTokenKind>> expected = {
      {"Ab_1", TTokenKind::Identifier}, {"<=", TTokenKind::LessEqual},
      {"42", TTokenKind::Number},       {"!=", TTokenKind::NotEqual},
      {"&&", TTokenKind::And},          {"||", TTokenKind::Or},
      {"'", TTokenKind::SingleQuote},   {"x", TTokenKind::Identifier},
      {"'", TTokenKind::SingleQuote},   {"and", TTokenKind::KeywordAnd},
      {"", TTokenKind::EndOfText}};
  for (const auto& [token, kind] : expected) {
    // The scanner starts before its first token, so NextToken has to come before Token and
    // TokenKind are read.
    scanner.NextToken();
    EXPECT_EQ(scanner.Token(), token);
    EXPECT_EQ(scanner.TokenKind(), kind) << token;
  }
  int count = 0;
  // The number of entries comes back through the argument; a token added to or taken from the map
  // changes the 30 expected below.
  XMLExpr::TokenMap(count);
  EXPECT_EQ(count, 30);
}

}  // namespace
}  // namespace zolt
