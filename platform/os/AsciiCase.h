#pragma once
// Case rules for names that are ASCII by definition (HTTP header names, URL schemes and hosts,
// connection-string keys, format letters, interface identifiers): only the letters A-Z and a-z
// change case; every other byte, UTF-8 sequences included, stays and compares as itself.
// Independent of the process locale. Stateless and thread-safe.
//
// Text shown to users follows the Unicode rules of platform/os/Unicode.h instead.

#include <algorithm>
#include <string>
#include <string_view>

namespace platform::os {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = AsciiLower(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Appends byte as a URL escape: '%' and two upper-case hexadecimal digits.
inline void AppendPercentEscape(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

// text with each blank, control character, byte outside ASCII and byte of `escaped` as its URL
// escape: what a URI or a cookie value may hold of any text.
inline std::string PercentEscaped(std::string_view text, std::string_view escaped) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7F && escaped.find(c) == std::string_view::npos)
      out += c;
    else
      AppendPercentEscape(out, byte);
  }
  return out;
}

// text without the blanks and control characters (the bytes up to ' ') at either end.
constexpr std::string_view TrimmedAscii(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// Whether a and b are equal when letters are compared without regard to case.
constexpr bool SameAsciiText(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Whether text starts with prefix, compared as SameAsciiText does.
constexpr bool StartsWithAsciiText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameAsciiText(text.substr(0, prefix.size()), prefix);
}

// Where text holds needle from `from` on, compared as SameAsciiText does; npos when nowhere.
constexpr size_t FindAsciiText(std::string_view text, std::string_view needle, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const std::string_view rest = text.substr(from);
  const auto found = std::ranges::search(
      rest, needle, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
  return found.empty() && !needle.empty()
             ? std::string_view::npos
             : from + static_cast<size_t>(found.begin() - rest.begin());
}

// The text with its letters lower-cased (upper-cased).
inline std::string AsciiLowerCase(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}
inline std::string AsciiUpperCase(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

}  // namespace platform::os
