#include "Source/Data/PostgreSQL/CursorStatement.h"

#include <cctype>
#include <cstdint>
#include <string>

#include "platform/os/AsciiCase.h"

namespace zolt::PostgreSQL {
namespace {

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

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

}  // namespace

bool ReadsThroughCursor(std::string_view statement, int64_t heldRows) {
  int depth = 0;
  bool first = true;
  for (size_t i = 0; i < statement.size();) {
    if (const size_t past = PastQuoteOrComment(statement, i); past != i) {
      i = past;
      continue;
    }
    const char c = statement[i];
    if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      ++i;
      continue;
    }
    if (!IsWordChar(c)) {
      if (c == ';') return false;  // several statements
      ++i;
      continue;
    }
    size_t end = i;
    while (end < statement.size() && IsWordChar(statement[end])) ++end;
    const std::string word = platform::os::AsciiUpperCase(std::string(statement.substr(i, end - i)));
    if (first && word != "SELECT" && word != "VALUES") return false;
    first = false;
    if (depth == 0 && (word == "FOR" || word == "INTO")) return false;
    if (depth == 0 && word == "LIMIT") {
      const int64_t limit = IntegerAt(statement, end);
      if (limit >= 0 && limit <= heldRows) return false;
    }
    i = end;
  }
  return !first;
}

}  // namespace zolt::PostgreSQL
