/*
 * Converts and escapes text for the places it is written to: XML, HTML attributes, script strings,
 * XPath, URLs and HTTP headers. Text is UTF-8 and is walked by bytes where ASCII decides the
 * result, by code points or UTF-16 units where characters matter. AppendEscaped does the
 * table-driven replacing for the markup and attribute escapes. XMLCharacters runs before the XML
 * attribute and CDATA escapes, so characters that XML forbids are gone before StringsToXML joins
 * the pieces. The functions share constant tables but no changing state, so they need no order of
 * calls.
 */
#include "Source/Core/XMLUtilsText.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "Source/Core/StringBuilder.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/WideText.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/Unicode.h"

namespace zolt::XMLUtils {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

std::string Hex(const unsigned char* bytes, size_t count, const char* digits) {
  std::string out(count * 2, '\0');
  for (size_t i = 0; i < count; ++i) {
    // The high four bits come first: byte 0x3A gives '3' and then 'A' or 'a', as digits decides.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string Utf8Of(char16_t c) { return platform::os::Utf16ToUtf8(std::u16string_view(&c, 1)); }

// One character of a text: where it starts, how many bytes it takes, and its upper-case form.
struct Character {
  size_t offset, length;
  // Negative for an ill-formed byte, so it cannot equal a real code point: byte 0xFF gives -1 -
  // 255 = -256.
  int32_t upper;
};

// Folds character by character and keeps the byte offsets, so that a match found on the upper-case
// forms leads back to the original bytes even where both forms differ in length.
std::vector<Character> UpperCharacters(std::string_view text) {
  std::vector<Character> out;
  out.reserve(text.size());
  platform::os::ForEachCodePoint(text, [&](size_t offset, size_t length, int32_t c) {
    // An ill-formed byte matches only the same byte.
    const int32_t upper =
        c < 0 ? -1 - static_cast<unsigned char>(text[offset]) : platform::os::UpperCodePoint(c);
    out.push_back({offset, length, upper});
    return true;
  });
  return out;
}

// Appends text with each byte of special replaced by the replacement at its position in special.
void AppendEscaped(std::string_view text, std::string_view special,
                   const std::string_view* replacements, TStringBuilder& out) {
  size_t from = 0;
  for (size_t at = text.find_first_of(special); at != std::string_view::npos;
       at = text.find_first_of(special, from)) {
    out.Append(text.substr(from, at - from));
    // special and replacements run in parallel and must keep the same order: with "&<>" as
    // special, '<' stands at 1 and takes the second replacement. What is appended is not searched
    // again, so the '&' of a replacement is not escaped twice.
    out.Append(replacements[special.find(text[at])]);
    from = at + 1;
  }
  out.Append(text.substr(from));
}

// Escapes text for a double-quoted XML attribute, keeping its line breaks and tabs through
// attribute-value normalisation.
void AppendXMLAttribute(std::string_view text, TStringBuilder& out) {
  static constexpr std::string_view replacements[] = {"&amp;", "&lt;",  "&gt;", "&quot;",
                                                      "&#9;",  "&#10;", "&#13;"};
  // The temporary string made by XMLCharacters lives until this call returns, which keeps the view
  // on it valid.
  AppendEscaped(XMLCharacters(text), "&<>\"\t\n\r", replacements, out);
}

// The accent-free form of a code point, or the code point itself.
int32_t Unaccented(int32_t c) {
  // Both ends belong to the range. An accented capital becomes a small letter: É (0xC9) lies
  // between 0xC8 and 0xCB and gives 'e'.
  struct Range {
    int32_t first, last;
    char becomes;
  };
  static constexpr Range kTable[] = {
      {'\'', '\'', '_'},   {'@', '@', '_'},   {0xC0, 0xC6, 'a'}, {0xE0, 0xE6, 'a'},
      {0xE7, 0xE7, 'c'},   {0xC8, 0xCB, 'e'}, {0xE8, 0xEB, 'e'}, {0xCC, 0xCF, 'i'},
      {0xEC, 0xEF, 'i'},   {0xD1, 0xD1, 'n'}, {0xF1, 0xF1, 'n'}, {0xD2, 0xD6, 'o'},
      {0xD8, 0xD8, 'o'},   {0xF2, 0xF6, 'o'}, {0xF8, 0xF8, 'o'}, {0xD9, 0xDC, 'u'},
      {0xF9, 0xFC, 'u'},   {0xDD, 0xDD, 'y'}, {0xFD, 0xFD, 'y'}, {0xFF, 0xFF, 'y'},
      {0x160, 0x161, 's'},  // Š š
      {0x152, 0x152, 'o'},  // Œ
      {0x17D, 0x17E, 'z'},  // Ž ž
      {0x178, 0x178, 'y'},  // Ÿ
  };
  for (const Range& r : kTable)
    if (c >= r.first && c <= r.last) return r.becomes;
  return c;
}

// Appends text to out with every character that codePage lacks as a character reference
// between before and after.
void AppendWithReferences(std::string_view text, const char* codePage, std::string_view before,
                          std::string_view after, std::string& out) {
  platform::os::ForEachCodePoint(text, [&](size_t offset, size_t length, int32_t c) {
    // ASCII and ill-formed bytes (negative c) are copied as they are. A euro sign that the code
    // page lacks becomes "&#8364;", with before and after around it.
    if (c >= 0x80 && !platform::os::CodePageHas(codePage, c))
      out.append(before).append("&#" + std::to_string(c) + ";").append(after);
    else
      out.append(text.substr(offset, length));
    return true;
  });
}

// True when no character of `text` other than ASCII has an ASCII upper-case form (as the
// dotless i and the long s have): an ASCII text then matches only its ASCII characters.
bool OnlyAsciiUppersToAscii(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    bool toAscii = false;
    size_t length = 1;
    // Returning false ends the walk after one character, so just the character at this place is
    // decoded. Its length moves the outer loop on to the next one.
    platform::os::ForEachCodePoint(text.substr(at), [&](size_t, size_t bytes, int32_t c) {
      length = bytes;
      toAscii = c >= 0 && platform::os::UpperCodePoint(c) < 0x80;
      return false;
    });
    if (toAscii) return false;
    at += length;
  }
  return true;
}

// StringReplace for an ASCII `oldText` over a text in which only ASCII characters can match
// it: compared byte by byte, as the ASCII letters' upper-case forms are their ASCII ones.
std::string AsciiStringReplace(std::string_view text, std::string_view oldText,
                               std::string_view newText) {
  // Needs a non-empty oldText, which StringReplace has checked; an empty one would match without
  // moving on and the loop would not end. Matches do not overlap: "aa" replaced by "b" in "aaa"
  // gives "ba".
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at + oldText.size() <= text.size();) {
    size_t i = 0;
    while (i < oldText.size() &&
           platform::os::AsciiUpper(text[at + i]) == platform::os::AsciiUpper(oldText[i]))
      ++i;
    if (i < oldText.size()) {
      ++at;
      continue;
    }
    out.append(text.substr(copied, at - copied)).append(newText);
    at += oldText.size();
    copied = at;
  }
  return out.append(text.substr(copied));
}

// text as an HTTP quoted string: in double quotes, with '"' and '\' escaped.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

// Replaces what XML 1.0 does not allow, such as control characters below 0x20 other than tab and
// line breaks, by '?'. An ill-formed byte has a negative c and becomes '?' too. Text of plain
// ASCII is returned early without decoding.
std::string XMLCharacters(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x80) || c == '\t' || c == '\n' || c == '\r';
  });
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  platform::os::ForEachCodePoint(text, [&](size_t offset, size_t length, int32_t c) {
    if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF))
      out.append(text.substr(offset, length));
    else
      out.push_back('?');
    return true;
  });
  return out;
}

// Replaces every match of oldText without regard to case; an empty oldText changes nothing. The
// quick byte comparison serves when oldText is ASCII and no other character of text folds to
// ASCII. A long s in text folds to 'S' and would match an "s", so such a text takes the slower
// path over characters.
std::string StringReplace(std::string_view text, std::string_view oldText,
                          std::string_view newText) {
  if (oldText.empty()) return std::string(text);
  if (platform::os::IsAsciiText(oldText) && OnlyAsciiUppersToAscii(text))
    return AsciiStringReplace(text, oldText, newText);
  const std::vector<Character> haystack = UpperCharacters(text);
  const std::vector<Character> needle = UpperCharacters(oldText);
  const auto sameUpper = [](const Character& a, const Character& b) { return a.upper == b.upper; };
  TWideStringBuilder out;
  out.SetCapacity(2 * (text.size() + newText.size()));
  size_t copied = 0;  // bytes of text already in out
  auto from = haystack.begin();
  while (true) {
    const auto match = std::search(from, haystack.end(), needle.begin(), needle.end(), sameUpper);
    if (match == haystack.end()) break;
    out.Append(text.substr(copied, match->offset - copied));
    out.Append(newText);
    from = match + static_cast<ptrdiff_t>(needle.size());
    // Matching counts characters but copying counts bytes, so the position is turned back into a
    // byte offset. Past the last character there is no entry to ask, hence text.size().
    copied = from == haystack.end() ? text.size() : from->offset;
  }
  out.Append(text.substr(copied));
  return out.GetString();
}

// Finds sub with respect to case and returns a position counted from 1, or 0 for no match, an
// empty sub or a start beyond the end. A start below 1 counts as 1. Searching "b" in "abcb" from 3
// begins at offset 2, finds offset 3 and returns 4.
int PosEx(std::string_view sub, std::string_view text, int start) {
  if (sub.empty()) return 0;
  if (start < 1) start = 1;
  const size_t from = WideOffset(text, static_cast<size_t>(start - 1));
  if (from >= text.size()) return 0;
  const size_t at = text.find(sub, from);
  return at == std::string_view::npos ? 0 : static_cast<int>(WideIndex(text, at)) + 1;
}

// Cuts at the first ch, which goes to neither side: "a=b=c" at '=' gives "a" and "b=c". Without ch
// it returns false and leaves left and right untouched. text must not point into left or right,
// since left is overwritten before right is read.
bool SplitAt(std::string_view text, char16_t ch, std::string& left, std::string& right) {
  const std::string separator = Utf8Of(ch);
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  left.assign(text.substr(0, at));
  right.assign(text.substr(at + separator.size()));
  return true;
}

// Drops line feeds and carriage returns, whose replacements are empty, writes both kinds of quote
// as character references and doubles each backslash.
std::string EscapeAttribute(std::string_view text) {
  static constexpr std::string_view replacements[] = {"", "", "&quot;", "&#39;", "\\\\"};
  TStringBuilder out;
  out.SetCapacity(text.size() + text.size() / 4);
  AppendEscaped(text, "\n\r\"'\\", replacements, out);
  return out.GetString();
}

std::string EscapeMarkup(std::string_view text) {
  static constexpr std::string_view replacements[] = {"&amp;", "&lt;", "&gt;", "&quot;"};
  TStringBuilder out;
  out.SetCapacity(text.size() + text.size() / 8);
  AppendEscaped(text, "&<>\"", replacements, out);
  return out.GetString();
}

std::string ScriptStringText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  const auto escape = [&](std::string_view prefix, char16_t unit, int digits) {
    out += prefix;
    // Takes four bits at a time from the top: for '<' (0x3C) and two digits the shifts are 4 and
    // 0, giving "3C".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
  };
  for (const char16_t unit : platform::os::Utf8ToUtf16(text)) {
    switch (unit) {
      case u'\\':
        out += "\\\\";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\r':
        out += "\\r";
        break;
      // Either quote may delimit the string; '<' and '>' could make or end markup.
      case u'"':
      case u'\'':
      case u'<':
      case u'>':
        escape("\\x", unit, 2);
        break;
      default:
        if (unit < 0x20 || unit == 0x7F)
          escape("\\x", unit, 2);
        else if (unit < 0x80)
          out += static_cast<char>(unit);
        else
          escape("\\u", unit, 4);
    }
  }
  return out;
}

std::string EscapeScriptString(std::string_view text) {
  std::string unbroken(text);
  // Line breaks are taken out first, so ScriptStringText does not turn them into \n and \r escapes
  // and the text around them joins directly.
  std::erase_if(unbroken, [](char c) { return c == '\n' || c == '\r'; });
  return ScriptStringText(unbroken);
}

std::string EscapeCDATA(std::string_view source) {
  const std::string characters = XMLCharacters(source);
  const std::string_view text = characters;
  TStringBuilder out;
  size_t from = 0;
  for (size_t at = text.find("]]"); at != std::string_view::npos; at = text.find("]]", from)) {
    out.Append(text.substr(from, at - from));
    // Keeps the two brackets, then closes the section and opens a new one, so a '>' that follows
    // stands in another section and cannot end this one early.
    out.Append("]]]]><![CDATA[");
    from = at + 2;
  }
  out.Append(text.substr(from));
  return out.GetString();
}

// An XPath 1.0 string literal has no escape for its own quote, so the quote kind that text lacks
// encloses it. With both kinds present the text is cut at the double quotes: a"b'c becomes
// concat("a", '"', "b'c"). Having both kinds also ensures the two arguments that concat needs at
// least.
std::string XPathLiteral(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  std::string out = "concat(";
  size_t from = 0;
  while (from < text.size()) {
    const size_t quote = text.find('"', from);
    if (from > 0) out += ", ";
    if (quote == from) {
      out += "'\"'";
      ++from;
    } else {
      const size_t end = quote == std::string_view::npos ? text.size() : quote;
      out += "\"" + std::string(text.substr(from, end - from)) + "\"";
      from = end;
    }
  }
  return out + ")";
}

std::string ElementXML(std::string_view name, std::string_view text) {
  std::string out;
  out.reserve(2 * name.size() + text.size() + 5);
  out.append("<").append(name).append(">").append(text).append("</").append(name).append(">");
  return out;
}

// Cuts out default namespace declarations in double quotes; a prefixed one such as xmlns:a="u"
// does not match and stays, as does the blank before a removed one. If the closing quote is
// missing, the rest is kept unchanged.
std::string StripXmlns(std::string_view xml) {
  static constexpr std::string_view kDeclaration = "xmlns=\"";
  std::string out;
  out.reserve(xml.size());
  size_t from = 0;
  for (size_t at = xml.find(kDeclaration); at != std::string_view::npos;
       at = xml.find(kDeclaration, from)) {
    const size_t close = xml.find('"', at + kDeclaration.size());
    if (close == std::string_view::npos) break;
    out.append(xml.substr(from, at - from));
    from = close + 1;
  }
  out.append(xml.substr(from));
  return out;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after '%'; a '%' without two hex digits is copied as it is, so "%41%"
    // gives "A%". Decoded bytes are not looked at again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = platform::os::HexDigitValue(text[i + 1]);
      const int low = platform::os::HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

// Accepts a relative reference, an empty URL included, or an http or https URL whose authority
// equals host without regard to case. The port is part of that comparison, so "example.com:8080"
// does not equal "example.com". An empty host accepts no URL with a scheme.
bool IsSameSiteURL(std::string_view url, std::string_view host) {
  // Browsers drop tabs and line breaks inside a URL, so a slash, a tab and a slash would be read
  // as "//" and lead to another host.
  for (const char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  // Browsers read '\' as '/', so these beginnings can name a host without a scheme. The test must
  // come before the one for a single '/'.
  if (url.starts_with("//") || url.starts_with("/\\") || url.starts_with("\\")) return false;
  if (url.starts_with("/")) return true;
  const size_t colon = url.find(':');
  // A colon behind one of these characters belongs to the path or query, not to a scheme: "a/b:c"
  // is relative.
  const size_t delimiter = url.find_first_of("/?#\\");
  if (colon == std::string_view::npos || (delimiter != std::string_view::npos && delimiter < colon))
    return true;  // a relative reference: no scheme
  const std::string scheme = WideUpperCase(url.substr(0, colon));
  if (scheme != "HTTP" && scheme != "HTTPS") return false;
  const std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?#\\", 2) - 2);
  return !host.empty() && WideUpperCase(authority) == WideUpperCase(host);
}

size_t ScriptPosition(std::string_view url, std::string_view script) {
  if (!script.empty()) return url.find(script);
  if (url.starts_with("/")) return 0;
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || url.find_first_of("/?#") < scheme)
    return std::string_view::npos;
  const size_t path = url.find_first_of("/?#", scheme + 3);
  return path != std::string_view::npos && url[path] == '/' ? path : std::string_view::npos;
}

std::string BinToHexString(std::string_view data) {
  return Hex(reinterpret_cast<const unsigned char*>(data.data()), data.size(), kHexUpper);
}

std::string BytesToUTF8(std::string_view data) {
  std::string bytes;
  bytes.reserve(2 * data.size());
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      bytes.push_back(c);
    } else {
      // The top two bits go into the first byte and the low six into the second: 0xE9 gives 0xC3
      // 0xA9.
      bytes.push_back(static_cast<char>(0xC0 | b >> 6));
      bytes.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return platform::os::AnsiToUtf8(bytes);
}

std::string RemoveAccents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  platform::os::ForEachCodePoint(text, [&](size_t offset, size_t length, int32_t c) {
    const int32_t plain = c < 0 ? c : Unaccented(c);
    if (plain != c)
      out.push_back(static_cast<char>(plain));
    else
      out.append(text.substr(offset, length));
    return true;
  });
  return out;
}

bool IsIdentChar(char16_t ch) {
  return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9') ||
         ch == u'_';
}

// Collects the names between "{$" and the next '}', in order of first appearance: "{$a}-{$b}{$a}"
// gives a and b. A placeholder without its '}' ends the search.
void ExtractPlaceholderNames(std::string_view text, TWideStrings& list) {
  list.Clear();
  while (true) {
    const size_t open = text.find("{$");
    if (open == std::string_view::npos) return;
    text.remove_prefix(open + 2);
    const size_t close = text.find('}');
    if (close == std::string_view::npos) return;
    const std::string_view name = text.substr(0, close);
    if (list.IndexOf(name) < 0) list.Add(name);
  }
}

// Writes one element per item, with the item's name as an escaped attribute and its value in a
// CDATA section. rootName and itemName go in unescaped, so they must be valid element names.
void StringsToXML(const TWideStrings& list, std::string_view rootName, std::string_view itemName,
                  std::string& xml) {
  if (TraceDetailOn) TraceLine(4, "XMLUtils", "begin StringsToXML " + std::string(rootName));
  TWideStringBuilder out;
  out.SetCapacity(1048576);
  out.Append("<");
  out.Append(rootName);
  out.Append(">\r\n");
  for (int i = 0; i < list.Count(); ++i) {
    out.Append("\t<");
    out.Append(itemName);
    out.Append(" name=\"");
    AppendXMLAttribute(list.Names(i), out);
    out.Append("\"><![CDATA[");
    out.Append(EscapeCDATA(list.ValueFromIndex(i)));
    out.Append("]]></");
    out.Append(itemName);
    out.Append(">\r\n");
  }
  out.Append("</");
  out.Append(rootName);
  out.Append(">");
  // Assigned only when the whole text is built, so xml keeps its old content if a step before this
  // throws.
  xml = out.GetString();
  if (TraceDetailOn) TraceLine(4, "XMLUtils", "end StringsToXML " + std::string(rootName));
}

// Deletes the objects attached to the items and empties the list, but does not free the list
// itself; null is accepted. An object must hang on one item only, since a second item would still
// point at it after the delete. EndUpdate runs on failure too, to match BeginUpdate.
void FreeStringsObjects(TWideStrings* list) {
  if (list == nullptr) return;
  try {
    list->BeginUpdate();
    try {
      for (int i = 0; i < list->Count(); ++i) {
        if (TObject* object = list->Objects(i)) {
          list->SetObjects(i, nullptr);  // no item points at a freed object, even on failure
          delete object;
        }
      }
      list->Clear();
    } catch (...) {
      list->EndUpdate();
      throw;
    }
    list->EndUpdate();
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.FreeStringsObjects");
  }
}

// The digest is taken over the text in the ANSI code page, not over its UTF-8 bytes, so for
// non-ASCII text it differs from a digest of the UTF-8 form. The result is 32 lower-case hex
// digits.
std::string MD5(std::string_view text) {
  const std::string bytes = platform::os::Utf8ToAnsi(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw Exception("XMLUtils.MD5\r\nThe MD5 digest is not available");
  return Hex(digest, length, kHexLower);
}

namespace {

// Whether text is an optionally signed decimal integer that fits in value.
template <class Integer>
bool ParseInteger(std::string_view text, Integer& value) {
  // from_chars accepts a leading '-' but no '+', so a plus sign is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" stops at the 'x' and fails, as do blanks, an empty text
  // and a number out of range. "3000000000" therefore fails for int32_t but not for int64_t.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

template <class Integer>
Integer StrToInteger(std::string_view text) {
  Integer value = 0;
  if (!ParseInteger(text, value))
    throw platform::os::EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

}  // namespace

// Gives fallback where StrToInt would throw.
int StrToIntDef(std::string_view text, int fallback) {
  int value = 0;
  return ParseInteger(text, value) ? value : fallback;
}

int32_t StrToInt(std::string_view text) { return StrToInteger<int32_t>(text); }
int64_t StrToInt64(std::string_view text) { return StrToInteger<int64_t>(text); }

// Gives the escaped value without the quotes around it; the caller writes those.
std::string XMLAttributeValue(std::string_view text) {
  TWideStringBuilder out;
  AppendXMLAttribute(text, out);
  return out.GetString();
}

// Walks xml from one '<' to the next, since a character reference is understood in text and
// attribute values but not inside CDATA sections, comments and processing instructions. The result
// is still UTF-8; what remains can then be converted to codePage without loss.
std::string ReferenceMissingCharacters(std::string_view xml, const char* codePage) {
  std::string out;
  out.reserve(xml.size() + xml.size() / 8);
  size_t i = 0;
  while (i < xml.size()) {
    const size_t markup = xml.find("<", i);
    const std::string_view rest = markup == std::string_view::npos ? "" : xml.substr(markup);
    const bool cdata = rest.starts_with("<![CDATA["), comment = rest.starts_with("<!--"),
               instruction = rest.starts_with("<?");
    if (!cdata && !comment && !instruction) {
      // An ordinary '<' is copied together with the text before it, so the next search starts
      // behind it.
      const size_t next = markup == std::string_view::npos ? xml.size() : markup + 1;
      AppendWithReferences(xml.substr(i, next - i), codePage, "", "", out);
      i = next;
      continue;
    }
    AppendWithReferences(xml.substr(i, markup - i), codePage, "", "", out);
    const std::string_view close = cdata ? "]]>" : comment ? "-->" : "?>";
    // The 9 skips the opening "<![CDATA[", so the end is searched in the content only.
    const size_t open = cdata ? 9 : 0;
    const size_t end = rest.find(close, open);
    const size_t length = end == std::string_view::npos ? rest.size() : end + close.size();
    if (cdata) {
      // A reference cannot stand inside the section: it is split around it.
      out.append("<![CDATA[");
      // A missing euro sign between a and b gives a section with a, then "&#8364;", then a section
      // with b. A section without an end runs to the end of xml and is closed here.
      AppendWithReferences(
          rest.substr(open, (end == std::string_view::npos ? rest.size() : end) - open), codePage,
          "]]>", "<![CDATA[", out);
      out.append("]]>");
    } else {
      // Copied unchanged, because a reference would stay literal text here.
      out.append(rest.substr(0, length));
    }
    i = markup + length;
  }
  return out;
}

// A plain ASCII name needs one parameter. Another name gets two: a fallback with one '_' for each
// non-ASCII character, and the exact name as percent-escaped UTF-8 for clients that read
// filename*. For "é.txt" the fallback is "_.txt".
std::string FileNameParameters(std::string_view name) {
  if (platform::os::IsAsciiText(name)) return "filename=" + Quoted(name);
  // The quote, '%' and '*' are absent because they have a meaning of their own in this notation,
  // so they are escaped.
  static constexpr std::string_view kAttrChars = "!#$&+-.^_`|~";
  std::string fallback;
  std::string encoded;
  for (const unsigned char c : name) {
    if (c < 0x80)
      fallback += static_cast<char>(c);
    else if ((c & 0xC0) != 0x80)  // the first byte of a character
      fallback += '_';
    // The range test comes first, so that the locale cannot make isalnum accept a byte above 0x7F.
    if ((c < 0x80 && std::isalnum(c)) ||
        kAttrChars.find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      platform::os::AppendPercentEscape(encoded, c);
    }
  }
  return "filename=" + Quoted(fallback) + "; filename*=UTF-8''" + encoded;
}

}  // namespace zolt::XMLUtils
