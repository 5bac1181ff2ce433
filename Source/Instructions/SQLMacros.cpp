// SQL macros: literals holding macros become parameters, other values are checked.

#include "Source/Instructions/SQLMacros.h"

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt::SQLMacros {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '$'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// -?[0-9]+(\.[0-9]+)?
bool IsNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const size_t digits = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  if (i == digits) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const size_t fraction = ++i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > fraction && i == text.size();
}

// A dotted name, then optionally blanks and ASC or DESC in any case.
bool IsName(std::string_view text) {
  size_t i = 0;
  for (;;) {
    if (i >= text.size() || !IsNameStart(text[i])) return false;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (i == text.size()) return true;
  if (!IsBlank(text[i])) return false;
  const std::string order = WideUpperCase(TrimBlanks(text.substr(i)));
  return order == "ASC" || order == "DESC";
}

// Whether the statement may take the next character straight after a parameter name: the
// parameter rewriter ends a name only at a blank, a line break, ')', ',' or ';'.
bool EndsParamName(char c) { return IsBlank(c) || c == ')' || c == ',' || c == ';'; }

class TExpander {
 public:
  TExpander(std::string_view sql, IXMLContext* context) : sql_(sql), context_(context) {}

  TExpansion Run() {
    size_t i = 0;
    while (i < sql_.size()) {
      const char c = sql_[i];
      if (c == '\'') {
        i = Literal(i);
      } else if (c == '"' || c == '`') {
        i = Quoted(i, c);
      } else if (IsMacroAt(i)) {
        i = OutsideMacro(i);
      } else {
        result_.SQL += c;
        ++i;
      }
    }
    return std::move(result_);
  }

 private:
  bool IsMacroAt(size_t i) const {
    return sql_[i] == '{' && i + 1 < sql_.size() && sql_[i + 1] == '$' &&
           sql_.find('}', i + 2) != std::string_view::npos;
  }
  std::string_view MacroName(size_t i) const {
    const size_t end = sql_.find('}', i + 2);
    return sql_.substr(i + 2, end - i - 2);
  }

  // A macro outside single quotes: its value as it stands, when it is safe to.
  size_t OutsideMacro(size_t i) {
    const std::string_view name = MacroName(i);
    const XMLApp::TMacroValue value = XMLApp::ResolveMacro(name, context_);
    if (!value.Configuration && !IsSafeValue(value.Text))
      throw Exception("SQL macro {$" + std::string(name) + "}: value is not a name or a number");
    // A negative number right after a minus sign would make "--", which starts a comment.
    if (!value.Configuration && value.Text.starts_with('-') && result_.SQL.ends_with('-'))
      result_.SQL += ' ';
    result_.SQL += value.Text;
    return i + name.size() + 3;
  }

  // A double-quoted name or a back-quoted one, to its closing quote (or the end).
  size_t Quoted(size_t i, char quote) {
    result_.SQL += sql_[i++];
    while (i < sql_.size()) {
      const char c = sql_[i];
      if (c == quote) {
        result_.SQL += c;
        return i + 1;
      }
      if (IsMacroAt(i)) {
        i = OutsideMacro(i);
      } else {
        result_.SQL += c;
        ++i;
      }
    }
    return i;
  }

  // A single-quoted literal from its opening quote at i; returns the offset after it.
  size_t Literal(size_t i) {
    size_t end = i + 1;
    bool closed = false;
    while (end < sql_.size()) {
      if (sql_[end] == '\'') {
        if (end + 1 < sql_.size() && sql_[end + 1] == '\'') {
          end += 2;
          continue;
        }
        closed = true;
        break;
      }
      ++end;
    }
    if (!closed) {
      // A literal left open: the statement is broken anyway; its macros take the strict rule.
      result_.SQL += sql_[i];
      for (size_t j = i + 1; j < sql_.size();) {
        if (IsMacroAt(j)) {
          j = OutsideMacro(j);
        } else {
          result_.SQL += sql_[j++];
        }
      }
      return sql_.size();
    }
    bool macros = false;
    for (size_t j = i + 1; j < end && !macros; ++j)
      macros = IsMacroAt(j) && sql_.find('}', j + 2) < end;
    if (!macros) {
      result_.SQL.append(sql_.substr(i, end + 1 - i));
      return end + 1;
    }
    TParam param;
    param.Name = std::string(kParamPrefix) + std::to_string(result_.Params.size() + 1);
    for (size_t j = i + 1; j < end;) {
      if (sql_[j] == '\'') {  // '' stands for one quote
        param.Value += '\'';
        j += 2;
      } else if (IsMacroAt(j) && sql_.find('}', j + 2) < end) {
        const std::string_view name = MacroName(j);
        param.Value += XMLApp::ResolveMacro(name, context_).Text;
        j += name.size() + 3;
      } else {
        param.Value += sql_[j++];
      }
    }
    result_.SQL += ':';
    result_.SQL += param.Name;
    if (end + 1 < sql_.size() && !EndsParamName(sql_[end + 1])) result_.SQL += ' ';
    result_.Params.push_back(std::move(param));
    return end + 1;
  }

  std::string_view sql_;
  IXMLContext* context_;
  TExpansion result_;
};

// Whether the words of keyword stand at offset i of sql; end receives the offset after them.
bool KeywordAt(std::string_view sql, size_t i, std::string_view keyword, size_t& end) {
  if (i > 0 && IsNameChar(sql[i - 1])) return false;
  size_t k = 0;
  while (k < keyword.size()) {
    if (keyword[k] == ' ') {
      if (i >= sql.size() || !IsBlank(sql[i])) return false;
      while (i < sql.size() && IsBlank(sql[i])) ++i;
      while (k < keyword.size() && keyword[k] == ' ') ++k;
      continue;
    }
    if (i >= sql.size()) return false;
    const char a = sql[i], b = keyword[k];
    const auto upper = [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; };
    if (upper(a) != upper(b)) return false;
    ++i;
    ++k;
  }
  if (i < sql.size() && IsNameChar(sql[i])) return false;
  end = i;
  return true;
}

}  // namespace

const TParam* TExpansion::Find(std::string_view name) const {
  const std::string wanted = WideUpperCase(name);
  for (const TParam& param : Params)
    if (WideUpperCase(param.Name) == wanted) return &param;
  return nullptr;
}

TExpansion Expand(std::string_view statement, IXMLContext* context) {
  return TExpander(statement, context).Run();
}

bool IsSafeValue(std::string_view value) {
  if (value.empty() || IsNumber(value)) return true;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    const std::string_view item = TrimBlanks(
        value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
    if (!IsNumber(item) && !IsName(item)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

size_t FindKeyword(std::string_view sql, std::string_view keyword, size_t from) {
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (depth == 0 && i >= from) {
      size_t end = 0;
      if (KeywordAt(sql, i, keyword, end)) return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace zolt::SQLMacros
