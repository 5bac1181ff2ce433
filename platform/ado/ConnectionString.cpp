/*
 * Splits a connection string into an ordered list of items and writes such a list back as text.
 * Parsing moves from item to item; a value that opens with a brace is read character by character
 * up to its closing brace, any other up to the next semicolon. Malformed text raises nothing and
 * yields what can be read from it. Composing puts braces around a value when NeedsBraces asks for
 * them.
 */
#include "platform/ado/ConnectionString.h"

#include <algorithm>

#include "platform/os/AsciiCase.h"

namespace platform::ado {
namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool NeedsBraces(std::string_view value) {
  // On reading back, these characters could be taken for separators or braces, and outer spaces
  // would be trimmed.
  return value.find_first_of(";{}") != std::string_view::npos ||
         (!value.empty() && (value.front() == ' ' || value.back() == ' '));
}

}  // namespace

std::vector<ConnectionStringItem> ParseConnectionString(std::string_view text) {
  std::vector<ConnectionStringItem> items;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t equals = text.find('=', pos);
    const size_t semicolon = text.find(';', pos);
    // An equals sign beyond the next semicolon belongs to a later item: in "A;B=1" the semicolon
    // is at 1 and the equals sign at 3.
    if (equals == std::string_view::npos ||
        (semicolon != std::string_view::npos && semicolon < equals)) {
      // An item without a value.
      const size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
      const std::string_view key = Trim(text.substr(pos, end - pos));
      if (!key.empty()) items.push_back({std::string(key), {}});
      // May land one past the size when no semicolon is left, which ends the loop.
      pos = end + 1;
      continue;
    }
    // The first equals sign splits the item, so "A=b=c" gives the key A and the value "b=c".
    ConnectionStringItem item{std::string(Trim(text.substr(pos, equals - pos))), {}};
    size_t at = equals + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && text[at] == '{') {
      ++at;
      while (at < text.size()) {
        if (text[at] == '}') {
          // A doubled brace is one literal brace and does not end the value: "{a}}b}" reads as
          // "a}b". Without a closing brace the value runs to the end of the text.
          if (at + 1 < text.size() && text[at + 1] == '}') {
            item.Value += '}';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        item.Value += text[at++];
      }
      // Anything between the closing brace and the next semicolon is skipped.
      const size_t end = text.find(';', at);
      pos = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      const size_t end = text.find(';', at);
      const size_t stop = end == std::string_view::npos ? text.size() : end;
      item.Value = std::string(Trim(text.substr(at, stop - at)));
      pos = stop + 1;
    }
    if (!item.Key.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::string ComposeConnectionString(const std::vector<ConnectionStringItem>& items) {
  std::string text;
  for (const ConnectionStringItem& item : items) {
    if (!text.empty()) text += ';';
    text += item.Key;
    text += '=';
    if (NeedsBraces(item.Value)) {
      text += '{';
      for (char c : item.Value) {
        text += c;
        // Doubled so that the parser does not end the value here: "a}b" is written as "{a}}b}".
        if (c == '}') text += '}';
      }
      text += '}';
    } else {
      text += item.Value;
    }
  }
  return text;
}

std::string ConnectionStringValue(const std::vector<ConnectionStringItem>& items,
                                  std::string_view key) {
  for (const ConnectionStringItem& item : items)
    if (os::SameAsciiText(item.Key, key)) return item.Value;
  return {};
}

void RemoveConnectionStringKey(std::vector<ConnectionStringItem>& items, std::string_view key) {
  std::erase_if(items,
                [&](const ConnectionStringItem& item) { return os::SameAsciiText(item.Key, key); });
}

}  // namespace platform::ado
