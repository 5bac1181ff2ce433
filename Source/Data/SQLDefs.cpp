/*
 * Builds and rewrites SQL text for the drivers: type words, index definitions and statements whose
 * named parameters become placeholders. The functions share no state. The rewriting is a single
 * pass over the bytes that keeps one quote flag, copies plain text through and collects the
 * parameter names as it meets them.
 */
#include "Source/Data/SQLDefs.h"

#include <array>
#include <cctype>

#include "Source/Core/WideStrings.h"

namespace zolt::SQLDefs {
namespace {

// Type word of each field kind; an empty entry is a text kind that carries its size.
constexpr std::array<std::string_view, ftFMTBcd + 1> kTypeWords = {
    "Unknown", "",          "INTEGER",   "INTEGER", "INTEGER",   "INTEGER", "FLOAT",   "MONEY",
    "FLOAT",   "DATE",      "DATE",      "DATE",    "BLOB",      "BLOB",    "INTEGER", "BLOB",
    "MEMO",    "BLOB",      "MEMO",      "BLOB",    "BLOB",      "BLOB",    "Cursor",  "",
    "",        "INT64",     "ADT",       "Array",   "Reference", "DataSet", "OraBlob", "OraClob",
    "Variant", "Interface", "IDispatch", "",        "DATE",      "FLOAT"};

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

bool IsNameTerminator(char c) {
  return c == '\n' || c == '\r' || c == ' ' || c == ')' || c == ',' || c == ';';
}

}  // namespace

// The range test guards the table index, since an enum variable can hold a value outside its list.
// ftString with size 40 gives VARCHAR(40), while ftMemo gives MEMO whatever the size.
std::string FieldTypeToSQL(TFieldType fieldType, int size) {
  if (fieldType < ftUnknown || fieldType > ftFMTBcd) return std::string(kTypeWords[ftUnknown]);
  std::string_view word = kTypeWords[fieldType];
  if (word.empty()) return "VARCHAR(" + std::to_string(size) + ")";
  return std::string(word);
}

std::string CreateIndexSQL(std::string_view table, std::string_view indexName,
                           std::string_view fields, int flags) {
  std::string commaFields(fields);
  for (char& c : commaFields)
    if (c == ';') c = ',';
  // The list splits the names at the commas put in above, so "a;b" with flags 6 ends as UNIQUE
  // DESCENDING INDEX over (a, b).
  TWideStrings list;
  list.SetCommaText(commaFields);
  std::string sql = "CREATE ";
  if (flags & ixUnique) sql += "UNIQUE ";
  if (flags & ixDescending) sql += "DESCENDING ";
  sql.append("INDEX ").append(indexName).append(" ON ").append(table).append("(");
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) sql += ", ";
    sql += list.Strings(i);
  }
  return sql + ")";
}

// With Numbered, "x=:a AND y=:b" becomes "x=$1 AND y=$2" and Params holds a, b.
TPreparedSQL PreprocessSQL(std::string_view sql, TPlaceholder placeholder, bool checkDuplicates) {
  TPreparedSQL result;
  result.Statement.reserve(sql.size() + 8);
  bool inQuotes = false;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (IsQuote(c)) {
      // A doubled quote inside a literal flips the flag twice and so leaves it as it was.
      inQuotes = !inQuotes;
      result.Statement += c;
      ++i;
      continue;
    }
    if (c != ':' || inQuotes) {
      result.Statement += c;
      ++i;
      continue;
    }
    if (i + 1 < n && sql[i + 1] == ':') {
      result.Statement += ':';
      i += 2;
      continue;
    }
    // A parameter: its name runs to the first terminator met outside quotes.
    const size_t start = i + 1;
    size_t end = start;
    while (end < n && sql[end] != '\0') {
      // The flag is shared with the outer loop, so a blank or comma within a quoted name does not
      // end it.
      if (IsQuote(sql[end]))
        inQuotes = !inQuotes;
      else if (!inQuotes && IsNameTerminator(sql[end]))
        break;
      ++end;
    }
    std::string_view name = sql.substr(start, end - start);
    if (!name.empty() && IsQuote(name.front())) {
      name.remove_prefix(1);
      if (!name.empty() && IsQuote(name.back())) name.remove_suffix(1);
    }
    if (checkDuplicates) {
      // Upper-cased only to compare; Params keeps the name as written.
      const std::string upper = WideUpperCase(name);
      for (const std::string& known : result.Params)
        if (WideUpperCase(known) == upper)
          throw Exception(std::string("PreprocessSQL - Duplicated ParamName[").append(name) + "]");
    }
    result.Params.emplace_back(name);
    if (placeholder == TPlaceholder::Numbered)
      result.Statement.append("$").append(std::to_string(result.Params.size()));
    else
      result.Statement += '?';
    // The terminator is not consumed: the next turn copies it to the statement.
    i = end;
  }
  return result;
}

std::string Trim(std::string_view text) {
  // The unsigned casts keep UTF-8 bytes from comparing as negative and being cut as blanks. Text
  // of blanks alone ends with first equal to last and gives an empty string.
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return std::string(text.substr(first, last - first));
}

bool IsWordChar(char c) {
  // The cast is required, because isalnum is undefined for a negative char.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// An empty value counts as on.
bool TransactionSupportOn(std::string_view value) {
  const std::string word = WideUpperCase(value);
  return word != "0" && word != "FALSE" && word != "DISABLED";
}

}  // namespace zolt::SQLDefs
