/*
 * Searches and rewrites text byte by byte, and judges names and numbers that arrive as text.
 * ReplaceText and ReplaceTextIn take each match from FindFrom, which confirms it with MatchesAt;
 * ApplyPatches chains ReplaceTextIn, while ReplaceTags scans for tags itself and uses only
 * MatchesAt. No function keeps state between calls.
 */
#include "export/ExportText.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace fennix::ExportText {
namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// True when `text` at `at` holds `find`, letters a to z compared without regard to case.
bool MatchesAt(std::string_view text, size_t at, std::string_view find) {
  // Needs `at` no greater than the text's size, or the unsigned difference wraps.
  if (text.size() - at < find.size()) return false;
  for (size_t i = 0; i < find.size(); ++i)
    if (AsciiUpper(text[at + i]) != AsciiUpper(find[i])) return false;
  return true;
}

// The position of the next occurrence of `find` at or after `from`, or npos.
size_t FindFrom(std::string_view text, std::string_view find, size_t from) {
  // An empty `find` has no front(), hence the rule that it is not empty.
  const char first = AsciiUpper(find.front());
  // A letter could appear in either case, which a single memchr cannot look for.
  const bool oneSpelling = first < 'A' || first > 'Z';
  for (size_t at = from; at + find.size() <= text.size(); ++at) {
    if (oneSpelling) {  // such as the '<' of a tag: jump from one to the next
      const void* hit = std::memchr(text.data() + at, first, text.size() - at);
      if (!hit) return std::string_view::npos;
      at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      // The hit may lie too near the end: "<b>" cannot start at the last '<' of "ab<".
      if (at + find.size() > text.size()) return std::string_view::npos;
    }
    if (MatchesAt(text, at, find)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string AsciiUpperCase(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

std::string ReplaceText(std::string_view text, std::string_view find,
                        std::string_view replacement) {
  std::string out;
  size_t copied = 0;
  // The search resumes in the source after the match, so a replacement that contains `find`, as
  // "m.jpg" does ".jpg", is not replaced again.
  for (size_t at = FindFrom(text, find, 0); at != std::string_view::npos;
       at = FindFrom(text, find, copied)) {
    if (out.empty()) out.reserve(text.size() + text.size() / 8);
    out.append(text, copied, at - copied).append(replacement);
    copied = at + find.size();
  }
  // Every match moves `copied` past zero, so zero means nothing was found.
  if (copied == 0) return std::string(text);
  out.append(text, copied, std::string_view::npos);
  return out;
}

void ReplaceTextIn(std::string& text, std::string_view find, std::string_view replacement) {
  size_t at = FindFrom(text, find, 0);
  if (at == std::string_view::npos) return;
  // A longer replacement would overwrite bytes not yet read.
  if (replacement.size() > find.size()) {
    text = ReplaceText(text, find, replacement);
    return;
  }
  // What is written never passes what is still to be read, which stays as it was.
  char* const data = text.data();
  // With "<bb>" made "<i>" in "a<bb>c<bb>d", the first match leaves written at 4 and copied at 5,
  // the second 8 and 10; the tail "d" then brings the size to 9.
  size_t written = 0, copied = 0;
  for (; at != std::string_view::npos; at = FindFrom(text, find, copied)) {
    // Source and destination can overlap, which memcpy does not allow.
    std::memmove(data + written, data + copied, at - copied);
    written += at - copied;
    std::memcpy(data + written, replacement.data(), replacement.size());
    written += replacement.size();
    copied = at + find.size();
  }
  std::memmove(data + written, data + copied, text.size() - copied);
  text.resize(written + text.size() - copied);
}

std::string ApplyPatches(std::string text, std::span<const TTextPatch> patches) {
  // Each patch sees the text its predecessors left, so the order matters.
  for (const TTextPatch& patch : patches) ReplaceTextIn(text, patch.Find, patch.Replacement);
  return text;
}

std::string ReplaceTags(std::string_view text, std::span<const TTextPatch> patches) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t copied = 0;
  for (size_t open = text.find('<'); open != std::string_view::npos;
       open = text.find('<', open + 1)) {
    const size_t close = text.find('>', open);
    // Without a '>' from here on, no later '<' can be closed either.
    if (close == std::string_view::npos) break;
    const std::string_view tag = text.substr(open, close + 1 - open);
    for (const TTextPatch& patch : patches) {
      // Equal sizes make this a whole-tag comparison: "<a>" leaves "<a x>" alone.
      if (patch.Find.size() != tag.size() || !MatchesAt(tag, 0, patch.Find)) continue;
      out.append(text, copied, open - copied).append(patch.Replacement);
      copied = close + 1;
      break;
    }
  }
  return out.append(text, copied, std::string_view::npos);
}

double NumberValue(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return kNaN;
  const std::string_view number = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
  // XPath's Number: '-'? (Digits ('.' Digits?)? | '.' Digits)
  size_t i = number.front() == '-' ? 1 : 0;
  size_t digits = 0, points = 0;
  for (; i < number.size(); ++i) {
    // Checked by hand because from_chars would also take "1e3" or "inf", and would read "12abc" as
    // 12.
    if (number[i] >= '0' && number[i] <= '9')
      ++digits;
    else if (number[i] == '.' && ++points == 1)
      continue;
    else
      return kNaN;
  }
  // Rejects "-" and "."; "5." and ".5" pass.
  if (digits == 0) return kNaN;
  double value = 0;
  std::from_chars(number.data(), number.data() + number.size(), value);
  return value;
}

bool HoldsEnclosed(std::string_view list, std::string_view abbreviation) {
  // A failed hit does not end the search: in ";ESPX;ESP;" the hit at 1 is followed by 'X', the one
  // at 6 is enclosed.
  for (size_t at = list.find(abbreviation); at != std::string_view::npos;
       at = list.find(abbreviation, at + 1)) {
    const size_t end = at + abbreviation.size();
    if (at > 0 && list[at - 1] == ';' && end < list.size() && list[end] == ';') return true;
  }
  return false;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative, and so as control
  // characters.
  for (const char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::string FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string AttributeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Reading only the source keeps the '&' of an inserted "&lt;" from being escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace fennix::ExportText
