#pragma once
// The {$Name} macros of SQL statements, expanded so that a value from outside never changes
// what a statement does.
//
// Expand scans a statement with the quote characters of the parameter rewriter (', ", `) and
// resolves each macro from the request's context (with its fall-backs), else the InitParams,
// else the Aliases document, as every other macro of the system; values are never expanded
// again.
// - A single-quoted literal that holds a macro becomes the parameter :ZOLT_SQLMacro<k> (k from
//   1 in each statement), whose value is the literal's content with '' read as ' and each macro
//   replaced by its value. LIKE '%{$q}%' becomes LIKE :ZOLT_SQLMacro1, bound to %golf%. The
//   caller binds these parameters as text before any other.
// - Outside single quotes a configuration value (InitParams, Aliases) goes into the text as it
//   stands. A context value must be empty, a number (-?[0-9]+(.[0-9]+)?) or a comma list of
//   numbers and names, blanks allowed around its items; a name is [A-Za-z_][A-Za-z0-9_$]*,
//   possibly dotted, possibly followed by ASC or DESC in any case (ORDER BY {$Sort} with
//   "MAKE DESC, ID"). Any other value raises "SQL macro {$Name}: value is not a name or a
//   number" before anything reaches the database.
// A macro inside a typed literal (DATE '{$d}') becomes a bare parameter: such statements write
// CAST(... AS type) or declare a parameter instead.
//
// The keyword search below uses the same quote rule and counts parentheses, so that count
// statements find the clauses of the outer query only. Pure functions; Expand reads the
// context and the application's configuration, which belong to the calling request.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zolt {
class IXMLContext;
}

namespace zolt::SQLMacros {

// The name of the k-th literal parameter is this prefix followed by k.
inline constexpr std::string_view kParamPrefix = "ZOLT_SQLMacro";

struct TParam {
  std::string Name;
  std::string Value;
};

// A statement with its macros expanded, and the literal parameters it now holds, in order.
struct TExpansion {
  std::string SQL;
  std::vector<TParam> Params;

  // The parameter named name (any case); none when the expansion made no such parameter.
  const TParam* Find(std::string_view name) const;
};

// The statement expanded as above for the request context (none: only the configuration).
TExpansion Expand(std::string_view statement, IXMLContext* context);

// Whether a context value may stand outside a literal: empty, a number or a list of numbers and
// names.
bool IsSafeValue(std::string_view value);

// The byte offset of the first keyword (one or more words separated by blanks in keyword,
// matched in any case as whole words, any run of blanks between them) at or after from that
// stands outside quotes and outside parentheses; npos when there is none.
size_t FindKeyword(std::string_view sql, std::string_view keyword, size_t from = 0);

}  // namespace zolt::SQLMacros
