/*
 * Turns the text of a condition into a tree of nodes and works out its truth value.
 * TExpressionParser::Parse pulls tokens one by one from a TExpressionScanner, and the token table
 * gives their kinds; Evaluate then walks the tree and leaves the result in Value. ParseOperand and
 * ParseFactor start on a token already read and stop on the one after their text, while
 * ParseExpression reads its own first token and stops on the ")" or the end. A level is joined
 * from left to right without operator precedence. Globals and OnGlobalParse have to be set up
 * before a text that names a global is parsed.
 */
#include "Source/Server/Gram/XMLExpr.h"

#include <charconv>
#include <iterator>

#include "platform/os/AsciiCase.h"
#include "platform/os/NumberFormat.h"

namespace zolt {

// --- Token table ---

namespace {

// FindToken lets through only the shapes that occur here: one operator character, an operator
// pair, or the three words. A new entry of another shape also needs a change there, and new
// operator characters need one in IsOperatorChar or IsTwoCharOperator.
constexpr TTokenMapEntry kTokenMap[] = {
    {"+", TTokenKind::Plus},          {"-", TTokenKind::Minus},
    {"*", TTokenKind::Times},         {"/", TTokenKind::Divide},
    {"(", TTokenKind::OpenParen},     {")", TTokenKind::CloseParen},
    {"=", TTokenKind::Equal},         {";", TTokenKind::Semicolon},
    {",", TTokenKind::Comma},         {".", TTokenKind::Point},
    {"!", TTokenKind::Not},           {"|", TTokenKind::Bar},
    {"&", TTokenKind::Ampersand},     {"<", TTokenKind::Less},
    {">", TTokenKind::Greater},       {"<=", TTokenKind::LessEqual},
    {">=", TTokenKind::GreaterEqual}, {"<>", TTokenKind::NotEqual},
    {"!=", TTokenKind::NotEqual},     {"[", TTokenKind::OpenBracket},
    {"]", TTokenKind::CloseBracket},  {"{", TTokenKind::OpenBrace},
    {"}", TTokenKind::CloseBrace},    {"||", TTokenKind::Or},
    {"&&", TTokenKind::And},          {"'", TTokenKind::SingleQuote},
    {"\"", TTokenKind::DoubleQuote},  {"AND", TTokenKind::KeywordAnd},
    {"OR", TTokenKind::KeywordOr},    {"NOT", TTokenKind::KeywordNot},
};

// These characters also end a word in ReadWord, so adding one here stops it from being part of any
// word.
constexpr bool IsOperatorChar(char c) {
  switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '(':
    case ')':
    case '=':
    case ';':
    case ',':
    case '.':
    case '!':
    case '|':
    case '&':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '\'':
    case '"':
      return true;
    default:
      return false;
  }
}

constexpr bool IsTwoCharOperator(char first, char second) {
  return (first == '<' && (second == '=' || second == '>')) || (first == '>' && second == '=') ||
         (first == '!' && second == '=') || (first == '|' && second == '|') ||
         (first == '&' && second == '&');
}

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII only: an accented letter is no identifier character, and a word that starts with one is
// neither a number nor an identifier.
constexpr bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The byte length of the UTF-8 character starting at text[pos]; 1 for a byte that starts no
// well-formed sequence, so a message never names half a character.
size_t CharLength(std::string_view text, size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  // The top bits of the lead byte give the length: 0xC3 shifted right by 5 is 6, so two bytes;
  // 0xE2 shifted by 4 is 0xE, so three.
  const size_t n = lead < 0x80           ? 1
                   : (lead >> 5) == 0x6  ? 2
                   : (lead >> 4) == 0xE  ? 3
                   : (lead >> 3) == 0x1E ? 4
                                         : 1;
  // A sequence cut off by the end of the text counts as single bytes, which keeps the reads below
  // inside the text.
  if (pos + n > text.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
  return n;
}

bool IsKind(TTokenKind kind, std::initializer_list<TTokenKind> kinds) {
  for (TTokenKind k : kinds)
    if (k == kind) return true;
  return false;
}

bool IsNotToken(TTokenKind kind) {
  return kind == TTokenKind::Not || kind == TTokenKind::KeywordNot;
}

// The second parameter is a null pointer used only for its type: it lets CheckedOperand pick the
// right cast by overload.
TStrExpression* As(TExpression& e, TStrExpression*) { return e.AsStr(); }
TGlobalExpression* As(TExpression& e, TGlobalExpression*) { return e.AsGlobal(); }
TBoolExpression* As(TExpression& e, TBoolExpression*) { return e.AsBool(); }

// Gives the operand as the type that a node needs. A missing operand stays null, which the
// Evaluate methods allow for; one of the wrong type raises EInvalidCast, so a bad combination
// fails while parsing, not while evaluating.
template <class T>
std::shared_ptr<T> CheckedOperand(const TExpressionRef& operand) {
  if (!operand) return nullptr;
  T* typed = As(*operand, static_cast<T*>(nullptr));
  if (typed == nullptr) throw EInvalidCast("Invalid class typecast");
  // Shares ownership with operand while pointing at its typed view. A new shared_ptr made from
  // typed alone would delete the node a second time.
  return std::shared_ptr<T>(operand, typed);
}

template <class T>
std::shared_ptr<TCompareExpression> MakePair(TExpressionRef left, TExpressionRef right) {
  auto node = std::make_shared<T>();
  // The wanted types are taken from the node's own Left and Right members, so a node class states
  // its operand types in one place.
  node->Left = CheckedOperand<typename decltype(node->Left)::element_type>(left);
  node->Right = CheckedOperand<typename decltype(node->Right)::element_type>(right);
  return node;
}

std::string ReadOf(TStrExpression* operand) { return operand ? operand->Read() : std::string(); }

// Reads left, then right; equal texts are the same UTF-16 units, so the same bytes.
bool Compare(TStrExpression* left, TStrExpression* right, bool negated) {
  // Stored first to fix the order, since the two sides of == may be evaluated in either order and
  // reading a global runs a callback. Comparing with negated flips the result: equal texts with
  // negated true give false.
  const std::string leftValue = ReadOf(left);
  return (leftValue == ReadOf(right)) != negated;
}

}  // namespace

const TTokenMapEntry* XMLExpr::TokenMap(int& count) {
  count = static_cast<int>(std::size(kTokenMap));
  return kTokenMap;
}

bool XMLExpr::FindToken(std::string_view text, TTokenKind& kind) {
  // By length first: every condition asks for the kind of each of its tokens.
  if (text.size() == 1) {
    const char c = text[0];
    if (!IsOperatorChar(c)) return false;
    for (const TTokenMapEntry& entry : kTokenMap)
      if (entry.Text.size() == 1 && entry.Text[0] == c) {
        kind = entry.Kind;
        return true;
      }
    return false;
  }
  // Two letters get through only when they begin with o, for OR; three characters may be AND or
  // NOT. When the result is false, kind has not been set, so callers must look at the result
  // first.
  if (text.size() == 1 || (text.size() == 2 && IsTwoCharOperator(text[0], text[1])) ||
      text.size() == 3 || (text.size() == 2 && (text[0] == 'o' || text[0] == 'O'))) {
    for (const TTokenMapEntry& entry : kTokenMap)
      if (entry.Text.size() == text.size() && platform::os::SameAsciiText(entry.Text, text)) {
        kind = entry.Kind;
        return true;
      }
  }
  return false;
}

// --- Nodes ---

std::string TGlobalExpression::Read() {
  // The callback runs at each reading and nothing is kept, so a tree can be evaluated again with
  // new values. Without a callback the text is empty.
  std::string value;
  if (EvalGlobal) EvalGlobal(*this, value);
  return value;
}

// The not-equal class of each family is its equality class with the result negated.
#define ZOLT_NEGATED_CLASS(Negation, Equality)                                 \
  std::shared_ptr<TCompareExpression> Negation::Create(TExpressionRef left,    \
                                                       TExpressionRef right) { \
    auto node = MakePair<Negation>(std::move(left), std::move(right));         \
    static_cast<Negation&>(*node).Negated = true;                              \
    return node;                                                               \
  }                                                                            \
  std::shared_ptr<TCompareExpression> Equality::Create(TExpressionRef left,    \
                                                       TExpressionRef right) { \
    return MakePair<Equality>(std::move(left), std::move(right));              \
  }

// Each use defines Create for both classes of a pair. The cast inside is valid because MakePair
// has just built a node of that very class.
ZOLT_NEGATED_CLASS(TStrNotEqual, TStrEqual)
ZOLT_NEGATED_CLASS(TGlobalStrNotEqual, TGlobalStrEqual)
ZOLT_NEGATED_CLASS(TGlobalGlobalNotEqual, TGlobalGlobalEqual)
#undef ZOLT_NEGATED_CLASS

void TStrEqual::Evaluate() { Value = Compare(Left.get(), Right.get(), Negated); }

void TGlobalStrEqual::Evaluate() { Value = Compare(Left.get(), Right.get(), Negated); }

void TGlobalGlobalEqual::Evaluate() { Value = Compare(Left.get(), Right.get(), Negated); }

// The unused second operand gives this the same signature as the Create functions of the two-sided
// nodes.
std::shared_ptr<TCompareExpression> TNotExpression::Create(TExpressionRef operand,
                                                           TExpressionRef /*ignored*/) {
  auto node = std::make_shared<TNotExpression>();
  node->Operand = CheckedOperand<TBoolExpression>(operand);
  return node;
}

void TNotExpression::Evaluate() {
  if (Operand) Operand->Evaluate();
  // A missing operand counts as false, so its negation is true.
  Value = !(Operand && Operand->Value);
}

std::shared_ptr<TCompareExpression> TAndExpression::Create(TExpressionRef left,
                                                           TExpressionRef right) {
  return MakePair<TAndExpression>(std::move(left), std::move(right));
}

void TAndExpression::Evaluate() {
  // Both sides are evaluated even when the left one is false, so the globals on the right are read
  // in either case. A missing side makes the result false.
  if (Left) Left->Evaluate();
  if (Right) Right->Evaluate();
  Value = Left && Left->Value && Right && Right->Value;
}

std::shared_ptr<TCompareExpression> TOrExpression::Create(TExpressionRef left,
                                                          TExpressionRef right) {
  return MakePair<TOrExpression>(std::move(left), std::move(right));
}

void TOrExpression::Evaluate() {
  // As in TAndExpression, there is no short cut: the right side is evaluated even when the left
  // one is true. A missing side counts as false.
  if (Left) Left->Evaluate();
  if (Right) Right->Evaluate();
  Value = (Left && Left->Value) || (Right && Right->Value);
}

// --- Scanner ---

void TExpressionScanner::Advance(size_t n) {
  // Read before pos_ moves, since the character being left decides how line and column change. n
  // is the byte length of one character: a two-byte letter moves pos_ by 2 but the column by 1.
  const char c = text_[pos_];
  pos_ += n;
  if (c == '\r') {
    ++line_;
    column_ = 0;
  } else {
    column_ += n == 4 ? 2 : 1;  // a character outside the BMP is two UTF-16 units
  }
}

void TExpressionScanner::Illegal(std::string_view what, int line, int column) const {
  throw EScanner("Illegal character \"" + std::string(what) + "\"", token_, line, column);
}

void TExpressionScanner::NextToken() {
  token_.clear();
  kindKnown_ = false;
  // In quote mode the next token is the raw text up to the closing quote, so blanks are not
  // skipped and operators are not split off.
  if (quote_ != 0) {
    ReadString();
    return;
  }
  number_ = identifier_ = false;
  while (pos_ < text_.size() && IsBlank(text_[pos_])) Advance(1);
  tokenLine_ = line_;
  // Taken after the blanks, so that messages point at the token itself; columns count from 1.
  tokenColumn_ = column_ + 1;
  if (pos_ >= text_.size()) {
    eof_ = true;
    return;
  }
  const char c = text_[pos_];
  if (IsOperatorChar(c)) {
    token_ += c;
    Advance(1);
    // The longer operator wins: "<=" is one token, while "< =" with a blank is two.
    if (pos_ < text_.size() && IsTwoCharOperator(c, text_[pos_])) {
      token_ += text_[pos_];
      Advance(1);
    }
    return;
  }
  ReadWord();
}

void TExpressionScanner::ReadWord() {
  const char first = text_[pos_];
  // The first character settles the class for the whole word. A digit sets both flags, and number_
  // is the stricter one: "12a" at the start of a text fails at column 3.
  number_ = IsDigit(first);
  identifier_ = IsIdentChar(first);
  size_t n = CharLength(text_, pos_);
  token_.append(text_.substr(pos_, n));
  Advance(n);
  bool endedAtOperator = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (IsBlank(c)) {
      Advance(1);
      break;
    }
    if (IsOperatorChar(c)) {
      endedAtOperator = true;
      break;
    }
    n = CharLength(text_, pos_);
    if ((number_ && !IsDigit(c)) || (identifier_ && !IsIdentChar(c)))
      Illegal(text_.substr(pos_, n), line_, column_ + 1);
    token_.append(text_.substr(pos_, n));
    Advance(n);
  }
  // A word of neither class passes only when an operator follows directly, which XPath text in
  // braces needs: in "{@id}" the word "@id" ends at "}". Such a word still has no kind, so it
  // fails as soon as TokenKind is asked for it.
  if (!number_ && !identifier_ && !endedAtOperator) Illegal(token_, tokenLine_, tokenColumn_);
}

void TExpressionScanner::ReadString() {
  tokenLine_ = line_;
  tokenColumn_ = column_ + 1;
  if (pos_ >= text_.size()) return;  // the opening quote ended the text: an empty string
  while (pos_ < text_.size()) {
    // There is no escape: the first quote of the opening kind ends the string. The other kind of
    // quote may stand inside it.
    if (text_[pos_] == quote_) {
      Advance(1);
      return;
    }
    const size_t n = CharLength(text_, pos_);
    token_.append(text_.substr(pos_, n));
    Advance(n);
  }
  eof_ = true;
  throw EScanner("Unterminated string", token_, tokenLine_, tokenColumn_);
}

TTokenKind TExpressionScanner::TokenKind() const {
  // Looked up on demand rather than in NextToken, so that ReadXPath can pass over tokens that have
  // no kind.
  if (!kindKnown_) {
    kind_ = FindKind();  // a token of no kind throws here, at every asking
    kindKnown_ = true;
  }
  return kind_;
}

TTokenKind TExpressionScanner::FindKind() const {
  if (eof_) return TTokenKind::EndOfText;
  // Tested before identifier_, because a number sets both flags.
  if (number_) return TTokenKind::Number;
  TTokenKind kind;
  if (identifier_) {
    // The table is searched without regard to case, so "and" and "And" are keywords too, and none
    // of the three words can name a global.
    if (XMLExpr::FindToken(token_, kind) &&
        (kind == TTokenKind::KeywordAnd || kind == TTokenKind::KeywordOr ||
         kind == TTokenKind::KeywordNot))
      return kind;
    return TTokenKind::Identifier;
  }
  if (XMLExpr::FindToken(token_, kind)) return kind;
  throw EScanner("Illegal Token \"" + token_ + "\"", token_, tokenLine_, tokenColumn_);
}

// --- Parser ---

TExpressionParser::TExpressionParser() { Globals.SetCaseSensitive(false); }

// Reports the token where the scanner now stands, so it can be called only while Parse has set
// scanner_.
void TExpressionParser::Fail(std::string message) const {
  throw EParser(std::move(message), scanner_->Token(), scanner_->Line(), scanner_->Column());
}

TBoolExpressionRef TExpressionParser::Parse(std::string_view text) {
  TExpressionScanner scanner(text);
  scanner_ = &scanner;
  // The scanner lives on Parse's stack; clearing the pointer on the way out, also when an error is
  // raised, keeps it from dangling.
  struct Reset {
    TExpressionScanner*& scanner;
    ~Reset() { scanner = nullptr; }
  } reset{scanner_};
  try {
    TExpressionRef tree = ParseExpression();
    // The whole text must give a truth value; a lone quoted string, for example, is refused here.
    TBoolExpression* condition = tree ? tree->AsBool() : nullptr;
    if (condition == nullptr) Fail("Boolean expression expected");
    return TBoolExpressionRef(tree, condition);
  } catch (const EScanner& e) {
    // Callers see scanning errors as EParser with the same token and position. Errors of other
    // classes, such as the EConvertError for a number out of range, pass through unchanged.
    throw EParser(e.Message(), e.Token, e.Line, e.Column);
  }
}

namespace {
// The comparison of L and R in one family, the global always first.
TExpressionRef MakeComparison(TExpressionRef left, TExpressionRef right, bool equal) {
  const bool leftGlobal = left && left->AsGlobal() != nullptr;
  const bool rightGlobal = right && right->AsGlobal() != nullptr;
  // Globals are left out explicitly, so that the two kinds of operand cannot be confused whatever
  // a global's AsStr gives.
  const auto isString = [](const TExpressionRef& e) {
    return e && e->AsGlobal() == nullptr && e->AsStr() != nullptr;
  };
  TCompareClass make;
  if (leftGlobal && rightGlobal) {
    make = equal ? &TGlobalGlobalEqual::Create : &TGlobalGlobalNotEqual::Create;
  } else if (leftGlobal && isString(right)) {
    make = equal ? &TGlobalStrEqual::Create : &TGlobalStrNotEqual::Create;
  } else if (isString(left) && rightGlobal) {
    make = equal ? &TGlobalStrEqual::Create : &TGlobalStrNotEqual::Create;
    // "'x' = a" becomes the same node as "a = 'x'", so one class serves both orders and the global
    // is read first.
    std::swap(left, right);
  } else {
    // Other operands end up here too, and the check in MakePair refuses one that is not a string.
    make = equal ? &TStrEqual::Create : &TStrNotEqual::Create;
  }
  return make(std::move(left), std::move(right));
}
}  // namespace

TExpressionRef TExpressionParser::ParseExpression() {
  // The caller stands on what comes before the level: the start of the text, a "(" or a NOT.
  scanner_->NextToken();
  // first is the level's first operand and result the tree built so far. For "a = 'x' and (b =
  // 'y')", first is a, result becomes the comparison, and AND then joins it with the group.
  TExpressionRef first, result;
  if (IsNotToken(Kind())) {
    scanner_->NextToken();
    // A NOT at the start of a level takes just the next operand: "not (a = 'x') and (b = 'y')"
    // negates the first group only.
    first = TNotExpression::Create(ParseOperand(), nullptr);
    result = first;
  } else {
    first = ParseOperand(true);
  }
  for (;;) {
    const TTokenKind kind = Kind();
    switch (kind) {
      case TTokenKind::Equal:
      case TTokenKind::NotEqual: {
        scanner_->NextToken();
        TExpressionRef right = ParseOperand();
        result = MakeComparison(first, std::move(right), kind == TTokenKind::Equal);
        break;
      }
      case TTokenKind::KeywordAnd:
      case TTokenKind::And:
      case TTokenKind::KeywordOr:
      case TTokenKind::Or: {
        scanner_->NextToken();
        // The right side is a single operand, so a comparison there needs its own parentheses.
        TExpressionRef right = ParseOperand();
        // Joining onto result is what makes the level run from left to right: "(a) or (b) and (c)"
        // means "((a) or (b)) and (c)", which is false when c is false, even if a is true.
        TExpressionRef left = result ? result : first;
        result = (kind == TTokenKind::KeywordAnd || kind == TTokenKind::And)
                     ? TAndExpression::Create(std::move(left), std::move(right))
                     : TOrExpression::Create(std::move(left), std::move(right));
        break;
      }
      case TTokenKind::Not:
      case TTokenKind::KeywordNot:
        scanner_->NextToken();
        ParseOperand();  // read and dropped: the negation takes the level's first operand
        result = TNotExpression::Create(first, nullptr);
        break;
      case TTokenKind::Less:
      case TTokenKind::Greater:
      case TTokenKind::LessEqual:
      case TTokenKind::GreaterEqual:
        Fail("operator not implemented: " + scanner_->Token());
      case TTokenKind::CloseParen:
      case TTokenKind::EndOfText:
        // The ")" is left as the current token; ParseFactor, which opened the group, steps over
        // it.
        if (result) return result;
        if (first) return first;
        Fail("Unexpected end of file");
      default:
        Fail("Operator expected but " + scanner_->Token() + " found");
    }
  }
}

TExpressionRef TExpressionParser::ParseOperand(bool levelStart) {
  const TTokenKind kind = Kind();
  if (IsKind(kind,
             {TTokenKind::Identifier, TTokenKind::Number, TTokenKind::OpenParen, TTokenKind::Not,
              TTokenKind::KeywordNot, TTokenKind::SingleQuote, TTokenKind::DoubleQuote})) {
    TExpressionRef factor = ParseFactor();
    // Finds two operands in a row, as in "(a) (b)", where an operator should stand between them.
    if (IsKind(Kind(), {TTokenKind::Identifier, TTokenKind::Number, TTokenKind::OpenParen,
                        TTokenKind::Point, TTokenKind::OpenBracket, TTokenKind::CloseBracket,
                        TTokenKind::OpenBrace, TTokenKind::CloseBrace, TTokenKind::Bar,
                        TTokenKind::Ampersand, TTokenKind::Times, TTokenKind::Divide}))
      Fail(" operator or ( expected");
    return factor;
  }
  // "()" is an empty level; a ")" where an operator wants its operand is not.
  if (levelStart && kind == TTokenKind::CloseParen) return nullptr;
  Fail("IDENTIFIER, NUMBER or ( expected");
}

TExpressionRef TExpressionParser::ParseFactor() {
  const TTokenKind kind = Kind();
  switch (kind) {
    case TTokenKind::Identifier: {
      // Copied now, because the next NextToken overwrites the scanner's token and position, and
      // MakeGlobal needs these for its messages.
      std::string name = scanner_->Token();
      const int line = scanner_->Line(), column = scanner_->Column();
      scanner_->NextToken();
      const TTokenKind next = Kind();
      if (next == TTokenKind::Point) {
        scanner_->NextToken();
        TExpressionRef global = MakeGlobal(name, scanner_->Token(), name, line, column);
        scanner_->NextToken();
        return global;
      }
      if (next == TTokenKind::OpenBrace) {
        TExpressionRef global = MakeGlobal(name, ReadXPath(), name, line, column);
        scanner_->NextToken();
        return global;
      }
      // A bare name is an argument of the default global: with DefaultGlobal "Params", "id" reads
      // the same as "Params.id".
      if (DefaultGlobal.empty()) throw EParser("No default global identifier", name, line, column);
      return MakeGlobal(DefaultGlobal, name, name, line, column);
    }
    case TTokenKind::Number: {
      const std::string& token = scanner_->Token();
      int32_t value = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      // The whole token must convert and fit 32 signed bits: 2147483647 passes and 2147483648
      // raises the error. NextToken comes after this because token refers to the scanner's own
      // text.
      if (error != std::errc() || end != token.data() + token.size())
        throw platform::os::EConvertError("'" + token + "' is not a valid integer value");
      scanner_->NextToken();
      return std::make_shared<TIntExpression>(value);
    }
    case TTokenKind::OpenParen: {
      TExpressionRef group = ParseExpression();
      scanner_->NextToken();
      return group;
    }
    case TTokenKind::Not:
    case TTokenKind::KeywordNot: {
      // Unlike a NOT at the start of a level, one after an operator covers everything up to the
      // ")" or the end: "(a) and not (b) or (c)" negates "(b) or (c)".
      TExpressionRef negation = TNotExpression::Create(ParseExpression(), nullptr);
      scanner_->NextToken();
      return negation;
    }
    default: {  // a quote: ParseOperand lets nothing else through
      // Set before NextToken, so that the next read takes the text up to the same quote as one
      // token, blanks and operators included.
      scanner_->SetQuote(scanner_->Token().front());
      scanner_->NextToken();
      auto text = std::make_shared<TStrExpression>(scanner_->Token());
      // Back to normal scanning before the next read; otherwise what follows the string would be
      // read as a string too.
      scanner_->SetQuote(0);
      scanner_->NextToken();
      return text;
    }
  }
}

std::string TExpressionParser::ReadXPath() {
  std::string xpath;
  for (;;) {
    // The query is put together from tokens, so blanks between them are dropped: "{ /a / b }"
    // gives "/a/b".
    scanner_->NextToken();
    // At the end of the text NextToken keeps giving empty tokens, so without this test the loop
    // would not end.
    if (scanner_->Eof()) throw Exception("Unterminated XPath query");
    if (scanner_->Token() == "}") break;
    xpath += scanner_->Token();
  }
  if (xpath.empty()) throw Exception("Empty XPath query");
  return xpath;
}

TExpressionRef TExpressionParser::MakeGlobal(std::string name, std::string argument,
                                             const std::string& token, int line, int column) {
  // The name must be registered in Globals, where case does not matter, before the callback is
  // asked about it.
  if (Globals.IndexOf(name) < 0)
    throw EParser("Global identifier \"" + name + "\" is not defined", token, line, column);
  auto global = std::make_shared<TGlobalExpression>(name, std::move(argument));
  if (!OnGlobalParse) throw EParser("OnGlobalParse is missing", token, line, column);
  OnGlobalParse(*global, name);
  // OnGlobalParse has to attach EvalGlobal to the node. Checking it here reports the gap with its
  // position, where Read would just give an empty text.
  if (!global->EvalGlobal) throw EParser("EvalGlobal is missing for " + name, token, line, column);
  return global;
}

}  // namespace zolt
