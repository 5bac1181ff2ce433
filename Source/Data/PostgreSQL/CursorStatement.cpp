#include "Source/Data/PostgreSQL/CursorStatement.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "Source/Data/SQLDefs.h"
#include "platform/os/AsciiCase.h"

namespace zolt::PostgreSQL {
namespace {

using SQLDefs::IsWordChar;

// Past a quoted text or a comment that starts at at; at itself when none starts there.
size_t PastQuoteOrComment(std::string_view sql, size_t at) {
  const char c = sql[at];
  if (c == '\'' || c == '"') {
    for (size_t i = at + 1; i < sql.size(); ++i)
      if (sql[i] == c) {
        if (i + 1 < sql.size() && sql[i + 1] == c)
          ++i;  // a doubled quote stays inside
        else
          return i + 1;
      }
    return sql.size();
  }
  if (sql.substr(at, 2) == "--") {
    const size_t end = sql.find('\n', at);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (sql.substr(at, 2) == "/*") {
    const size_t end = sql.find("*/", at + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return at;
}

// The integer written at at, after blanks and comments; -1 for none.
int64_t IntegerAt(std::string_view sql, size_t at) {
  for (;;) {
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    if (at >= sql.size() || sql[at] == '\'' || sql[at] == '"') break;
    const size_t past = PastQuoteOrComment(sql, at);
    if (past == at) break;
    at = past;
  }
  int64_t value = 0;
  size_t digits = 0;
  for (; at + digits < sql.size() && std::isdigit(static_cast<unsigned char>(sql[at + digits]));
       ++digits)
    if ((value = value * 10 + (sql[at + digits] - '0')) > INT32_MAX) return -1;
  if (digits == 0 || (at + digits < sql.size() && IsWordChar(sql[at + digits]))) return -1;
  return value;
}

// A word, or one of the marks ( ) , ; outside quotes and comments, at its depth of
// parentheses (a parenthesis at the depth outside it).
struct TToken {
  std::string Word;  // upper-cased; empty for a mark
  char Mark;
  int Depth;
  size_t End;
};

std::vector<TToken> Tokens(std::string_view sql) {
  std::vector<TToken> tokens;
  int depth = 0;
  for (size_t i = 0; i < sql.size();) {
    if (const size_t past = PastQuoteOrComment(sql, i); past != i) {
      i = past;
      continue;
    }
    const char c = sql[i];
    if (!IsWordChar(c)) {
      if (c == ')') --depth;
      if (std::string_view("(),;").find(c) != std::string_view::npos)
        tokens.push_back(TToken{{}, c, depth, i + 1});
      if (c == '(') ++depth;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < sql.size() && IsWordChar(sql[end])) ++end;
    tokens.push_back(
        TToken{platform::os::AsciiUpperCase(std::string(sql.substr(i, end - i))), 0, depth, end});
    i = end;
  }
  return tokens;
}

bool IsOuterWord(const TToken& token, std::string_view word) {
  return token.Depth == 0 && token.Word == word;
}

// SELECT COUNT(...) [[AS] name] FROM ... with no grouping or set operation: one row.
bool IsLoneCount(const std::vector<TToken>& tokens) {
  if (tokens.size() < 4 || !IsOuterWord(tokens[1], "COUNT") || tokens[2].Mark != '(') return false;
  size_t at = 3;
  while (at < tokens.size() && !(tokens[at].Mark == ')' && tokens[at].Depth == 0)) ++at;
  for (int alias = 0; ++at < tokens.size() && !IsOuterWord(tokens[at], "FROM"); ++alias)
    if (tokens[at].Word.empty() || alias == 2) return false;
  for (; at < tokens.size(); ++at)
    for (const char* word : {"GROUP", "UNION", "INTERSECT", "EXCEPT"})
      if (IsOuterWord(tokens[at], word)) return false;
  return true;
}

}  // namespace

bool ReadsThroughCursor(std::string_view statement, int64_t heldRows) {
  const std::vector<TToken> tokens = Tokens(statement);
  const auto first = std::find_if(tokens.begin(), tokens.end(),
                                  [](const TToken& token) { return !token.Word.empty(); });
  if (first == tokens.end() || (first->Word != "SELECT" && first->Word != "VALUES")) return false;
  for (const TToken& token : tokens) {
    if (token.Mark == ';') return false;  // several statements
    if (IsOuterWord(token, "FOR") || IsOuterWord(token, "INTO")) return false;
    if (IsOuterWord(token, "LIMIT")) {
      const int64_t limit = IntegerAt(statement, token.End);
      if (limit >= 0 && limit <= heldRows) return false;
    }
  }
  return !IsLoneCount(tokens);
}

}  // namespace zolt::PostgreSQL
