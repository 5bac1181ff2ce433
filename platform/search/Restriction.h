#pragma once
// The restriction language of full-text searches, translated to an SQLite FTS5 MATCH
// expression. The translation is the whole query text that reaches FTS5, and it is bound as a
// parameter, so a restriction never changes the SQL around it.
//
// The language:
//   term        @property value | value
//   value       a quoted phrase "..." or a run of words (adjacent words form one phrase)
//   property    Contents, DocTitle, DocSubject, DocAuthor, DocKeywords, Characterization,
//               FileName (any letter case); a value without a property searches Contents
//   operators   & or AND, | or OR, ! or NOT (prefix), parentheses; NOT binds tightest, then
//               AND, then OR; "a NOT b" reads as "a & !b"
// Keywords are recognised in any letter case; the first word after @property is always a word.
// A negated term must stand in an AND beside at least one term that is not negated, as the
// index cannot list the documents that lack a word. Empty parentheses match nothing.
//
// Anything else (another property, characters such as # $ * = < > ~ { } [ ] ^, a missing
// operand or parenthesis) raises ESearchError "Unsupported restriction at column N", N
// counting characters of the restriction from 1. Stateless and thread-safe.

#include <string>
#include <string_view>

#include "platform/automation/Exceptions.h"

namespace platform::search {

// A restriction that cannot be translated, or a catalogue or query that fails.
ZOLT_EXCEPTION_CLASS(ESearchError, zolt::Exception);

// The FTS5 MATCH expression of restriction: every column filter and phrase written in full
// ({contents} : "WORD"), fully parenthesised. Empty when the restriction can match nothing
// (only empty parentheses, or nothing at all).
std::string TranslateRestriction(std::string_view restriction);

}  // namespace platform::search
