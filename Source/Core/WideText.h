#pragma once
// Lengths and positions of UTF-8 text counted in UTF-16 code units.
//
// The system counts characters in UTF-16 code units (a character outside the Basic Multilingual
// Plane counts as two). These helpers convert between such counts and byte offsets in the
// program's UTF-8 text without ever cutting a UTF-8 sequence in half: a unit position that
// falls inside a surrogate pair moves to the start of that character. Bytes that are not valid
// UTF-8 count as one unit each. Stateless and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace zolt {

// The number of UTF-16 code units of text.
size_t WideLength(std::string_view text);

// The byte offset at which the unit-th UTF-16 code unit (0-based) of text begins; text.size()
// when unit is at or beyond the end.
size_t WideOffset(std::string_view text, size_t unit);

// The number of UTF-16 code units in the first byteOffset bytes of text (byteOffset is clamped
// to the text).
size_t WideIndex(std::string_view text, size_t byteOffset);

// The system's Copy: count UTF-16 code units of text from the 1-based unit position start.
// A start below 1 counts as 1; nothing when start is past the end or count is not positive.
std::string WideCopy(std::string_view text, ptrdiff_t start, ptrdiff_t count);

// Negative, 0 or positive as a sorts before, equal to or after b when both are compared unit by
// unit in UTF-16, case-sensitively and without regard to locale (a character outside the Basic
// Multilingual Plane sorts by its surrogates, so before U+E000..U+FFFF). An ill-formed byte
// counts as the unit U+FFFD.
int WideCompareUnits(std::string_view a, std::string_view b);

}  // namespace zolt
