#pragma once
// Locale-aware comparison and simple case mapping of UTF-8 text, standing in for the platform's
// string comparison and case-mapping calls (CompareStringW, CharUpperBuffW and their kin).
//
// Case mapping is the simple one-to-one Unicode mapping, so a text keeps its number of
// characters (and of UTF-16 code units). Ordering uses an ICU collator for the user's locale,
// read once from LC_ALL, LC_COLLATE or LANG; the C and POSIX locales use the root collation.
// Bytes that are not valid UTF-8 are kept as they are by the case mappings. All functions are
// thread-safe (each thread keeps its own collator).

#include <unicode/utf8.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::os {

// Negative, 0 or positive as a sorts before, equal to or after b in the user's locale. With
// ignoreCase, letters that differ only by case compare equal. Throws zolt::Exception when
// the collator cannot be opened.
int CompareLocale(std::string_view a, std::string_view b, bool ignoreCase);

// CompareLocale(a, b, ignoreCase) == 0, without the collator where the texts are plain printable
// ASCII (the usual case for names and keys).
bool SameLocale(std::string_view a, std::string_view b, bool ignoreCase);

// Whether a and b are equal once both are upper-cased by the simple Unicode mapping: the rule
// for names compared without regard to case (field, parameter and format names). Unlike
// SameLocale it ignores no character; unlike SameAsciiText it folds every cased letter.
bool SameUnicodeText(std::string_view a, std::string_view b);

// The text with every character upper-cased (lower-cased) by the simple Unicode mapping.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// The simple upper-case mapping of one code point (the code point itself when it has none).
int32_t UpperCodePoint(int32_t codePoint);

// Calls visit(offset, length, codePoint) for each character of text in order, with its byte
// offset and byte length; an ill-formed sequence is passed with codePoint -1. visit returns
// false to stop the walk.
template <class Visit>
void ForEachCodePoint(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!visit(static_cast<size_t>(start), static_cast<size_t>(i - start), c)) return;
  }
}

}  // namespace platform::os
