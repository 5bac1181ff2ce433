#include "Source/Data/MySQL/PagedStatement.h"

#include <cctype>
#include <vector>

#include "Source/Data/SQLDefs.h"
#include "platform/os/AsciiCase.h"

namespace zolt::MySQL {
namespace {

using SQLDefs::IsWordChar;

// Past a quoted text or name (a backslash or a doubled quote keeps the quote inside) or a
// comment that starts at at; at itself when none starts there, npos when it does not end.
size_t PastQuoteOrComment(std::string_view sql, size_t at) {
  const char c = sql[at];
  if (c == '\'' || c == '"' || c == '`') {
    for (size_t i = at + 1; i < sql.size(); ++i) {
      if (sql[i] == '\\' && c != '`') {
        ++i;
      } else if (sql[i] == c) {
        if (i + 1 >= sql.size() || sql[i + 1] != c) return i + 1;
        ++i;
      }
    }
    return std::string_view::npos;
  }
  const std::string_view rest = sql.substr(at);
  if (c == '#' || (rest.starts_with("--") &&
                   (rest.size() == 2 || std::isspace(static_cast<unsigned char>(rest[2]))))) {
    const size_t end = sql.find('\n', at);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (rest.starts_with("/*")) {
    const size_t end = sql.find("*/", at + 2);
    return end == std::string_view::npos ? end : end + 2;
  }
  return at;
}

}  // namespace

std::optional<std::string> PagedStatement(std::string_view statement) {
  // The words and semicolons outside quotes and comments, with their depth of parentheses.
  struct TWord {
    std::string Text;
    int Depth;
  };
  std::vector<TWord> words;
  int depth = 0;
  for (size_t i = 0; i < statement.size();) {
    if (const size_t past = PastQuoteOrComment(statement, i); past != i) {
      // An executable comment is read by the server: its words are not known here.
      if (past == std::string_view::npos || statement.substr(i).starts_with("/*!") ||
          statement.substr(i).starts_with("/*M!"))
        return std::nullopt;
      i = past;
      continue;
    }
    const char c = statement[i];
    if (!IsWordChar(c)) {
      if (c == ';') return std::nullopt;  // several statements
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < statement.size() && IsWordChar(statement[end])) ++end;
    words.push_back(
        TWord{platform::os::AsciiUpperCase(std::string(statement.substr(i, end - i))), depth});
    i = end;
  }
  if (words.empty() || words.front().Text != "SELECT" || words.front().Depth != 0 || depth != 0)
    return std::nullopt;
  for (const TWord& word : words)
    if (word.Depth == 0)
      for (const char* clause : {"LIMIT", "OFFSET", "FETCH", "FOR", "LOCK", "INTO", "PROCEDURE"})
        if (word.Text == clause) return std::nullopt;
  // On a line of its own, after any comment that ends the statement.
  return std::string(statement) + "\nLIMIT ?, ?";
}

}  // namespace zolt::MySQL
