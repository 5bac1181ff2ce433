#pragma once
// Regular expressions as the pattern tests of the framework use them, over PCRE2.
//
// A TRegExpr compiles its expression once, when it is made, and a pattern that does not compile
// fails there, with PCRE2's message and the offset of the fault. Patterns work on UTF-8 text,
// character by character; '.' also matches a line break; \w, \d and \s and the POSIX classes
// keep to ASCII; letters match in their case only. Exec finds a match anywhere in the text
// unless the expression anchors it (^, $, \A, \z).
//
// A match that cannot finish (the backtracking limits of PCRE2 reached, or text that is not
// UTF-8) raises ERegExpr instead of reading as no match, so a runaway pattern never passes or
// fails a test silently.
//
// After an Exec that found a match, the groups of the match are read by number, 0 being the
// whole match. Positions count bytes of the UTF-8 text from 1; a group that took no part in
// the match has position and length -1 and empty text.
//
// A TRegExpr holds the result of its last Exec, so it is used by one thread at a time; it may
// be handed from one thread to another. It moves and is never copied.

#include <string>
#include <string_view>

#include "platform/automation/Exceptions.h"
#include "platform/automation/HandlePtr.h"

// PCRE2's compiled code and match data, for 8-bit code units; pcre2.h stays in the unit.
struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace platform::regex {

namespace detail {
void FreeCode(pcre2_real_code_8* code) noexcept;
void FreeMatchData(pcre2_real_match_data_8* data) noexcept;
}  // namespace detail

// A pattern that does not compile, or a match that could not be carried out.
ZOLT_EXCEPTION_CLASS(ERegExpr, zolt::Exception);

class TRegExpr {
 public:
  // Compiles expression. Throws ERegExpr "TRegExpr.Compile - " + PCRE2's message + " at
  // offset N of the expression '...'", N counting bytes from 0.
  explicit TRegExpr(std::string expression);

  const std::string& Expression() const noexcept { return expression_; }

  // Searches text for the expression's first match; true when there is one. Throws ERegExpr
  // "TRegExpr.Exec - " + PCRE2's message when the match fails with an error.
  bool Exec(std::string_view text);

  // The number of the highest group that took part in the last match: 0 when only the whole
  // expression matched, -1 when the last Exec found nothing (or none ran).
  int SubExprMatchCount() const noexcept { return groups_; }
  // The text matched by group index of the last match; empty for a group that took no part or
  // does not exist.
  std::string Match(int index) const;
  // The byte position (from 1) where group index begins in the text given to Exec; -1 for a
  // group that took no part or does not exist.
  int MatchPos(int index) const;
  // The length in bytes of group index's text; -1 for a group that took no part or does not
  // exist.
  int MatchLen(int index) const;

 private:
  // Whether group index of the last match was set; its offsets through begin and end.
  bool Group(int index, size_t& begin, size_t& end) const;

  std::string expression_;
  automation::HandlePtr<pcre2_real_code_8, detail::FreeCode> code_;
  automation::HandlePtr<pcre2_real_match_data_8, detail::FreeMatchData> matchData_;
  std::string subject_;  // the text of the last successful Exec, read by Match
  int groups_ = -1;
};

}  // namespace platform::regex
