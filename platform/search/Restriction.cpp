// The restriction language read by recursive descent into a small tree, then written out as
// FTS5 query syntax.

#include "platform/search/Restriction.h"

#include <memory>
#include <vector>

#include "platform/os/AsciiCase.h"

namespace platform::search {
namespace {

// The catalogue's indexed columns, by the property names of the language.
struct TProperty {
  const char* Name;
  const char* Column;
};
constexpr TProperty kProperties[] = {
    {"CONTENTS", "contents"},       {"DOCTITLE", "DocTitle"},
    {"DOCSUBJECT", "DocSubject"},   {"DOCAUTHOR", "DocAuthor"},
    {"DOCKEYWORDS", "DocKeywords"}, {"CHARACTERIZATION", "Characterization"},
    {"FILENAME", "filename"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Characters of other query languages, refused rather than searched for.
bool IsUnsupported(char c) {
  return std::string_view("#$*=<>~{}[]^").find(c) != std::string_view::npos;
}
bool EndsWord(char c) {
  return IsBlank(c) || std::string_view("&|!()@\"").find(c) != std::string_view::npos ||
         IsUnsupported(c);
}

enum class TTokenKind { End, Open, Close, And, Or, Not, Property, Phrase, Word };

struct TToken {
  TTokenKind Kind = TTokenKind::End;
  std::string Text;  // the word, the phrase's text or the property's column
  size_t At = 0;     // byte offset in the restriction
};

struct TNode {
  // Empty is the default kind and stands for (), which matches nothing. A Not has one child; And
  // and Or have at least two, in source order.
  enum class TKind { Term, And, Or, Not, Empty } Kind = TKind::Empty;
  std::string Column, Phrase;  // Term
  std::vector<std::unique_ptr<TNode>> Children;
  size_t At = 0;
};
using TNodePtr = std::unique_ptr<TNode>;

class TParser {
 public:
  explicit TParser(std::string_view text) : text_(text) { Advance(); }

  TNodePtr Parse() {
    TNodePtr node = ParseOr();
    // A finished expression may leave tokens over. In a "b" the phrase cannot join the word run,
    // so this fails at column 3.
    if (token_.Kind != TTokenKind::End) Fail(token_.At);
    return node;
  }

  // Turns a byte offset into a character column by not counting UTF-8 continuation bytes. In é#
  // the # stands at byte 2, but é counts once, so column 2 is reported.
  [[noreturn]] void Fail(size_t at) const {
    size_t column = 1;
    for (size_t i = 0; i < at && i < text_.size(); ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    throw ESearchError("Unsupported restriction at column " + std::to_string(column));
  }

 private:
  // A quoted "and" is a Phrase token and so is not taken for an operator. keyword must be given in
  // upper case.
  static bool IsKeyword(const TToken& token, const char* keyword) {
    return token.Kind == TTokenKind::Word && platform::os::AsciiUpperCase(token.Text) == keyword;
  }
  bool AtAnd() const { return token_.Kind == TTokenKind::And || IsKeyword(token_, "AND"); }
  bool AtOr() const { return token_.Kind == TTokenKind::Or || IsKeyword(token_, "OR"); }
  bool AtNot() const { return token_.Kind == TTokenKind::Not || IsKeyword(token_, "NOT"); }
  bool AtKeyword() const { return AtAnd() || AtOr() || AtNot(); }

  // Replaces token_ with the next unread token. At the end of the text the token stays End with At
  // equal to the text's length, which is where a missing last operand is reported.
  void Advance() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    token_ = TToken();
    token_.At = pos_;
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    const auto single = [&](TTokenKind kind) {
      token_.Kind = kind;
      ++pos_;
    };
    switch (c) {
      case '(':
        return single(TTokenKind::Open);
      case ')':
        return single(TTokenKind::Close);
      case '&':
        return single(TTokenKind::And);
      case '|':
        return single(TTokenKind::Or);
      case '!':
        return single(TTokenKind::Not);
      case '"': {
        const size_t close = text_.find('"', pos_ + 1);
        if (close == std::string_view::npos || close == pos_ + 1) Fail(pos_);
        token_.Kind = TTokenKind::Phrase;
        token_.Text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        return;
      }
      case '@': {
        size_t end = pos_ + 1;
        while (end < text_.size() && !EndsWord(text_[end])) ++end;
        // A bare @ gives an empty name, which matches no property and fails at the @ itself.
        const std::string name =
            platform::os::AsciiUpperCase(std::string(text_.substr(pos_ + 1, end - pos_ - 1)));
        for (const TProperty& property : kProperties)
          if (name == property.Name) {
            token_.Kind = TTokenKind::Property;
            token_.Text = property.Column;
            pos_ = end;
            return;
          }
        Fail(pos_);
      }
      default:
        break;
    }
    if (IsUnsupported(c)) Fail(pos_);
    // Blanks, refused characters and the switch's own signs are dealt with by now, so the word has
    // at least one byte and pos_ moves forward.
    size_t end = pos_;
    while (end < text_.size() && !EndsWord(text_[end])) ++end;
    token_.Kind = TTokenKind::Word;
    token_.Text = std::string(text_.substr(pos_, end - pos_));
    pos_ = end;
  }

  // Keeps a chain of one operator flat: a & b & c is a single And with three children. Write
  // relies on this to set exclusions beside positive terms; nested in pairs, !a & !b & c would
  // hold an inner And of negations alone and be refused.
  TNodePtr Combine(TNode::TKind kind, TNodePtr left, TNodePtr right, size_t at) {
    if (left->Kind == kind) {
      left->Children.push_back(std::move(right));
      return left;
    }
    auto node = std::make_unique<TNode>();
    node->Kind = kind;
    node->At = at;
    node->Children.push_back(std::move(left));
    node->Children.push_back(std::move(right));
    return node;
  }

  TNodePtr ParseOr() {
    TNodePtr node = ParseAnd();
    while (AtOr()) {
      const size_t at = token_.At;
      Advance();
      node = Combine(TNode::TKind::Or, std::move(node), ParseAnd(), at);
    }
    return node;
  }

  TNodePtr ParseAnd() {
    TNodePtr node = ParseUnary();
    // A NOT after an operand also joins by AND. It is not consumed here, so that ParseUnary reads
    // it and builds the Not node.
    for (;;) {
      const size_t at = token_.At;
      if (AtAnd())
        Advance();
      else if (!AtNot())
        return node;
      node = Combine(TNode::TKind::And, std::move(node), ParseUnary(), at);
    }
  }

  // Recurses, so !!a gives nested Not nodes. Nothing cancels the pair, and Write fails on it even
  // beside a positive term.
  TNodePtr ParseUnary() {
    if (!AtNot()) return ParsePrimary();
    auto node = std::make_unique<TNode>();
    node->Kind = TNode::TKind::Not;
    node->At = token_.At;
    Advance();
    node->Children.push_back(ParseUnary());
    return node;
  }

  TNodePtr ParsePrimary() {
    if (token_.Kind == TTokenKind::Open) {
      Advance();
      if (token_.Kind == TTokenKind::Close) {
        Advance();
        return std::make_unique<TNode>();
      }
      TNodePtr node = ParseOr();
      if (token_.Kind != TTokenKind::Close) Fail(token_.At);
      Advance();
      return node;
    }
    std::string column = "contents";
    // Set after a property, so that in @DocTitle not found the word "not" is text. One word clears
    // it, and a later and, or or not is an operator again.
    bool forceWord = false;
    const size_t at = token_.At;
    if (token_.Kind == TTokenKind::Property) {
      column = token_.Text;
      forceWord = true;
      Advance();
    }
    auto node = std::make_unique<TNode>();
    node->Kind = TNode::TKind::Term;
    node->Column = column;
    node->At = at;
    if (token_.Kind == TTokenKind::Phrase) {
      node->Phrase = token_.Text;
      Advance();
      return node;
    }
    while (token_.Kind == TTokenKind::Word && (forceWord || !AtKeyword())) {
      if (!node->Phrase.empty()) node->Phrase += ' ';
      node->Phrase += token_.Text;
      forceWord = false;
      Advance();
    }
    if (node->Phrase.empty()) Fail(token_.At);
    return node;
  }

  std::string_view text_;
  size_t pos_ = 0;
  TToken token_;
};

bool IsEmpty(const TNodePtr& node) { return node->Kind == TNode::TKind::Empty; }

// The FTS5 text of node; empty for a node that matches nothing.
std::string Write(const TNode& node, const TParser& parser) {
  switch (node.Kind) {
    case TNode::TKind::Empty:
      return {};
    case TNode::TKind::Term: {
      std::string phrase = "\"";
      for (char c : node.Phrase) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
      return "{" + node.Column + "} : " + phrase + "\"";
    }
    case TNode::TKind::Not:
      // An And takes the child out of its Not nodes itself, so a Not arriving here is at the top,
      // under an Or or under another Not.
      parser.Fail(node.At);
    case TNode::TKind::Or: {
      std::string text;
      int parts = 0;
      for (const TNodePtr& child : node.Children) {
        const std::string part = Write(*child, parser);
        if (part.empty()) continue;
        text += (parts++ ? " OR " : "") + part;
      }
      return parts > 1 ? "(" + text + ")" : text;
    }
    case TNode::TKind::And: {
      std::string positive;
      std::vector<const TNode*> negative;
      // Tells an And that holds () from one made of negations alone. Both leave positive empty,
      // but the first matches nothing while the second is an error.
      bool matchesNothing = false;
      for (const TNodePtr& child : node.Children) {
        if (child->Kind == TNode::TKind::Not) {
          negative.push_back(child->Children.front().get());
          continue;
        }
        const std::string part = Write(*child, parser);
        if (part.empty()) matchesNothing = true;
        positive += (positive.empty() ? "" : " AND ") + part;
      }
      if (positive.empty() && !matchesNothing) {
        for (const TNodePtr& child : node.Children)
          if (child->Kind == TNode::TKind::Not) parser.Fail(child->At);
      }
      if (matchesNothing) return {};
      std::string text = "(" + positive + ")";
      // FTS5's NOT takes two operands, so the exclusions wrap the text one by one. @DocTitle
      // annual report & tax !draft becomes (({DocTitle} : "annual report" AND {contents} : "tax")
      // NOT {contents} : "draft"). Excluding () leaves the text as it is.
      for (const TNode* excluded : negative) {
        const std::string part = Write(*excluded, parser);
        if (!part.empty()) text = "(" + text + " NOT " + part + ")";
      }
      return text;
    }
  }
  return {};
}

}  // namespace

std::string TranslateRestriction(std::string_view restriction) {
  // Blank text has no term to parse; without this test it would raise an error instead of matching
  // nothing.
  if (restriction.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  TParser parser(restriction);
  const TNodePtr tree = parser.Parse();
  if (IsEmpty(tree)) return {};
  return Write(*tree, parser);
}

}  // namespace platform::search
