#pragma once
// Conversions between the program's UTF-8 text and the byte encodings of files and peers,
// standing in for the platform's code-page functions (MultiByteToWideChar and its kin).
//
// The 8-bit "system code page" is Windows-1252 for the whole process. Characters that a target
// code page lacks become '?'. All functions are thread-safe (each thread keeps its own
// converters).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform::os {

inline constexpr const char* kSystemCodePage = "windows-1252";
inline constexpr const char* kIso8859_15 = "ISO-8859-15";
inline constexpr const char* kUtf16LE = "UTF-16LE";  // wide files and buffers, no byte-order mark

// UTF-8 text to bytes in `codePage`; unmappable characters become '?'.
std::string FromUtf8(std::string_view utf8, const char* codePage);
// The length of the first piece of `utf8` that holds at most `limit` bytes (at least four) and
// ends between two characters, for texts converted piece by piece.
size_t Utf8PieceEnd(std::string_view utf8, size_t limit);
// Bytes in `codePage` to UTF-8 text.
std::string ToUtf8(std::string_view bytes, const char* codePage);

// The converters and character sets the calling thread keeps open: a bounded number, whatever
// code page names it was asked for.
size_t KeptCodePages();

// True when codePage holds the character codePoint (so it survives the trip there and back).
bool CodePageHas(const char* codePage, int32_t codePoint);

// The length of text's leading ASCII run, read eight bytes at a time (texts are mostly ASCII).
inline size_t AsciiLength(std::string_view text) {
  size_t at = 0;
  for (uint64_t word; at + 8 <= text.size(); at += 8) {
    std::memcpy(&word, text.data() + at, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (at < text.size() && (text[at] & 0x80) == 0) ++at;
  return at;
}

// ASCII reads the same in UTF-8 and in the system code page: such a text needs no conversion.
inline bool IsAsciiText(std::string_view text) { return AsciiLength(text) == text.size(); }

// The system code page.
inline std::string Utf8ToAnsi(std::string_view utf8) {
  return IsAsciiText(utf8) ? std::string(utf8) : FromUtf8(utf8, kSystemCodePage);
}
inline std::string AnsiToUtf8(std::string_view ansi) {
  return IsAsciiText(ansi) ? std::string(ansi) : ToUtf8(ansi, kSystemCodePage);
}

// Whether bytes are well-formed UTF-8.
bool IsUtf8Text(std::string_view bytes);
// Text that a peer sent without naming its encoding: as it stands when it is well-formed UTF-8
// (what a form on a UTF-8 page sends), else read in the system code page (what a form on an
// 8-bit page sends).
inline std::string PeerTextToUtf8(std::string_view bytes) {
  return IsUtf8Text(bytes) ? std::string(bytes) : ToUtf8(bytes, kSystemCodePage);
}

// UTF-16 code units, the unit in which the system counts characters.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace platform::os
