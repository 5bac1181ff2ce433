#pragma once
// Condition expressions: the small language in which XMLGram instructions write their tests
// ("Context.Name = 'x' AND (Other <> 'y')").
//
// TExpressionScanner cuts a text into tokens, TExpressionParser builds a tree of expression
// objects from them, and TExpression::Evaluate computes it; the Value of the root
// TBoolExpression is the condition's result. Operands are quoted strings (no escapes), 32-bit
// numbers and references to globals: value sources the caller declares in Globals and binds,
// through OnGlobalParse, to an EvalGlobal callback that is asked for the value at every
// evaluation. Texts compare with regard to case; AND and OR always evaluate both sides.
//
// The language keeps some rules that stored grams rely on: a comparison always takes the
// level's first operand ("Name = 'x' = 'y'" compares Name with y), so "Name = 'x' AND Other =
// 'y'" combines the first comparison with the bare operand Other and fails with EInvalidCast;
// blanks between the tokens of an XPath argument are lost (also inside its quotes).
//
// Errors: EScanner (never leaves Parse: it becomes an EParser with the same message and
// position) and EParser carry the line (from 1, counting CR) and the column (from 1, in UTF-16
// units) of the token at which they were found; an unclosed or empty XPath argument is a plain
// Exception; an operand of the wrong class for its node is EInvalidCast; a number outside 32
// bits is EConvertError. A parser, its scanner and its trees are used by one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "platform/automation/Exceptions.h"

namespace zolt {

enum class TTokenKind {
  EndOfText,
  Number,
  Identifier,
  Plus,
  Minus,
  Times,
  Divide,
  OpenParen,
  CloseParen,
  Equal,
  Semicolon,
  Comma,
  Point,
  Not,  // "!"
  Bar,
  Ampersand,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  NotEqual,  // "<>" and "!="
  OpenBracket,
  CloseBracket,
  OpenBrace,
  CloseBrace,
  Or,   // "||"
  And,  // "&&"
  SingleQuote,
  DoubleQuote,
  KeywordAnd,
  KeywordOr,
  KeywordNot,
};

// One entry of the token table: an operator text or a keyword and its kind.
struct TTokenMapEntry {
  std::string_view Text;
  TTokenKind Kind;
};

namespace XMLExpr {
// The token table, fixed for the life of the process: 27 operators and the keywords AND, OR
// and NOT.
const TTokenMapEntry* TokenMap(int& count);
// Looks text up in the token table without regard to case.
bool FindToken(std::string_view text, TTokenKind& kind);
}  // namespace XMLExpr

// A failure with the position of the token at which it was found.
class EExpressionError : public Exception {
 public:
  EExpressionError(std::string message, std::string token, int line, int column)
      : Exception(std::move(message)), Token(std::move(token)), Line(line), Column(column) {}
  std::string Token;
  int Line = 0;
  int Column = 0;
};

class EScanner : public EExpressionError {
 public:
  using EExpressionError::EExpressionError;
  const char* ClassName() const noexcept override { return "EScanner"; }
  [[noreturn]] void RaiseWithMessage(std::string message) const override {
    throw EScanner(std::move(message), Token, Line, Column);
  }
};

class EParser : public EExpressionError {
 public:
  using EExpressionError::EExpressionError;
  const char* ClassName() const noexcept override { return "EParser"; }
  [[noreturn]] void RaiseWithMessage(std::string message) const override {
    throw EParser(std::move(message), Token, Line, Column);
  }
};

// --- Expression tree. Nodes share their operands, so a node dropped while parsing never frees
// an operand that a later node still holds.

class TStrExpression;
class TGlobalExpression;
class TBoolExpression;

class TExpression {
 public:
  virtual ~TExpression() = default;
  // Computes the node and its operands; the result stays in the node's Value.
  virtual void Evaluate() = 0;
  // The node as one of the operand classes; null when it is not one (cheaper than a cast).
  virtual TStrExpression* AsStr() { return nullptr; }
  virtual TGlobalExpression* AsGlobal() { return nullptr; }
  virtual TBoolExpression* AsBool() { return nullptr; }
};
using TExpressionRef = std::shared_ptr<TExpression>;

class TIntExpression : public TExpression {
 public:
  explicit TIntExpression(int32_t value) : Value(value) {}
  void Evaluate() override {}
  int32_t Value;
};

class TStrExpression : public TExpression {
 public:
  TStrExpression() = default;
  explicit TStrExpression(std::string value) : Value(std::move(value)) {}
  void Evaluate() override {}
  TStrExpression* AsStr() override { return this; }
  // The text a comparison reads: the literal here, the global's current value in a reference.
  virtual std::string Read() { return Value; }
  std::string Value;
};

// A reference to a global: Name is the global, Argument the member name, XPath text or bare
// identifier that says which of its values.
class TGlobalExpression : public TStrExpression {
 public:
  using TEvalGlobal = std::function<void(TGlobalExpression& sender, std::string& value)>;
  TGlobalExpression(std::string name, std::string argument)
      : Name(std::move(name)), Argument(std::move(argument)) {}
  // Asks for the value and drops it.
  void Evaluate() override { Read(); }
  TGlobalExpression* AsGlobal() override { return this; }
  // Calls EvalGlobal; values are never cached.
  std::string Read() override;
  std::string Name;
  std::string Argument;
  TEvalGlobal EvalGlobal;
};

class TBoolExpression : public TExpression {
 public:
  TBoolExpression* AsBool() override { return this; }
  bool Value = false;
};
using TBoolExpressionRef = std::shared_ptr<TBoolExpression>;

class TCompareExpression;
// A class reference of the boolean nodes: builds one from two operands (either may be none),
// raising EInvalidCast when an operand is of the wrong class.
using TCompareClass = std::shared_ptr<TCompareExpression> (*)(TExpressionRef left,
                                                              TExpressionRef right);

class TCompareExpression : public TBoolExpression {};

// Left.Value = Right.Value, both TStrExpression.
class TStrEqual : public TCompareExpression {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef left, TExpressionRef right);
  void Evaluate() override;
  std::shared_ptr<TStrExpression> Left, Right;

 protected:
  bool Negated = false;
};
class TStrNotEqual : public TStrEqual {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef left, TExpressionRef right);
};

// The value of the global Left = Right.Value.
class TGlobalStrEqual : public TCompareExpression {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef left, TExpressionRef right);
  void Evaluate() override;
  std::shared_ptr<TGlobalExpression> Left;
  std::shared_ptr<TStrExpression> Right;

 protected:
  bool Negated = false;
};
class TGlobalStrNotEqual : public TGlobalStrEqual {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef left, TExpressionRef right);
};

// The values of the globals Left and Right are equal.
class TGlobalGlobalEqual : public TCompareExpression {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef left, TExpressionRef right);
  void Evaluate() override;
  std::shared_ptr<TGlobalExpression> Left, Right;

 protected:
  bool Negated = false;
};
class TGlobalGlobalNotEqual : public TGlobalGlobalEqual {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef left, TExpressionRef right);
};

// not Operand (the second operand of Create is ignored).
class TNotExpression : public TCompareExpression {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef operand, TExpressionRef ignored);
  void Evaluate() override;
  TBoolExpressionRef Operand;
};

// Left and Right, both evaluated, left first.
class TAndExpression : public TCompareExpression {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef left, TExpressionRef right);
  void Evaluate() override;
  TBoolExpressionRef Left, Right;
};

// Left or Right, both evaluated, left first.
class TOrExpression : public TCompareExpression {
 public:
  static std::shared_ptr<TCompareExpression> Create(TExpressionRef left, TExpressionRef right);
  void Evaluate() override;
  TBoolExpressionRef Left, Right;
};

// --- Scanner ---

class TExpressionScanner {
 public:
  explicit TExpressionScanner(std::string_view text) : text_(text) {}

  // Reads the next token (a string's text while a quote character is set). Raises EScanner
  // "Illegal character \"c\"" (c a whole character, or the whole token of characters outside
  // the language) and "Unterminated string".
  void NextToken();
  const std::string& Token() const { return token_; }
  // The current token's kind; raises EScanner "Illegal Token \"t\"" for a token of no kind.
  TTokenKind TokenKind() const;
  bool Eof() const { return eof_; }
  // Where the current token starts.
  int Line() const { return tokenLine_; }
  int Column() const { return tokenColumn_; }
  // The quote that opened the string to read next; 0 for none.
  void SetQuote(char quote) { quote_ = quote; }

 private:
  void ReadString();
  void ReadWord();
  TTokenKind FindKind() const;
  // Consumes one character of n bytes at the reading position.
  void Advance(size_t n);
  [[noreturn]] void Illegal(std::string_view what, int line, int column) const;

  std::string_view text_;
  size_t pos_ = 0;  // byte offset of the next character
  int line_ = 1;
  int column_ = 0;  // UTF-16 units read on the current line
  int tokenLine_ = 1;
  int tokenColumn_ = 1;
  std::string token_;
  bool eof_ = false;
  bool number_ = false;
  bool identifier_ = false;
  char quote_ = 0;
  mutable bool kindKnown_ = false;
  mutable TTokenKind kind_ = TTokenKind::EndOfText;
};

// --- Parser ---

class TExpressionParser {
 public:
  using TGlobalParseEvent =
      std::function<void(TGlobalExpression& expression, const std::string& name)>;

  TExpressionParser();
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // The condition's tree, or an error (EParser and the others of the header): nothing built
  // stays. A text whose value is not a condition (a bare operand) raises EParser "Boolean
  // expression expected". Whatever follows a ")" that closes no group is ignored.
  TBoolExpressionRef Parse(std::string_view text);

  // The global meant by a bare identifier; empty: a bare identifier is an error.
  std::string DefaultGlobal;
  // The declared globals, compared without regard to case.
  TWideStrings Globals;
  // Called once for every global reference built; must set its EvalGlobal.
  TGlobalParseEvent OnGlobalParse;

 private:
  TExpressionRef ParseExpression();
  // levelStart: a ")" there leaves the level empty instead of failing.
  TExpressionRef ParseOperand(bool levelStart = false);
  TExpressionRef ParseFactor();
  std::string ReadXPath();
  TExpressionRef MakeGlobal(std::string name, std::string argument, const std::string& token,
                            int line, int column);
  TTokenKind Kind() const { return scanner_->TokenKind(); }
  [[noreturn]] void Fail(std::string message) const;

  TExpressionScanner* scanner_ = nullptr;
};

}  // namespace zolt
