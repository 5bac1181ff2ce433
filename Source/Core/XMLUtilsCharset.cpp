#include "Source/Core/XMLUtilsCharset.h"

#include <algorithm>

#include "Source/Core/XMLUtilsText.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt::XMLUtils {
namespace {

constexpr std::string_view kUtf8 = "UTF-8";
// Browsers look for the meta element in the first 1024 bytes; a generated head may be longer.
constexpr size_t kHeadScan = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// text after a byte-order mark and the blanks it starts with.
std::string_view Start(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The value that follows `name=` (after blanks, in quotes or up to a blank, ';', '>' or a
// quote) at the first place where text holds name in any case; empty when it holds none.
std::string ValueAfter(std::string_view text, std::string_view name) {
  for (size_t at = platform::os::FindAsciiText(text, name); at != std::string_view::npos;
       at = platform::os::FindAsciiText(text, name, at + 1)) {
    size_t i = at + name.size();
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsBlank(text[i])) ++i;
    const bool quoted = i < text.size() && (text[i] == '"' || text[i] == '\'');
    const char quote = quoted ? text[i++] : '\0';
    const size_t begin = i;
    while (i < text.size() && text[i] != quote && text[i] != '"' && text[i] != '\'' &&
           !(!quoted && (IsBlank(text[i]) || text[i] == ';' || text[i] == '>')))
      ++i;
    return std::string(text.substr(begin, i - begin));
  }
  return {};
}

// The encoding named by the XML declaration that text starts with: UTF-8 for a declaration
// without one, empty without a declaration.
std::string XMLDeclarationEncoding(std::string_view text) {
  if (text.size() < 6 || !text.starts_with("<?xml") || !(IsBlank(text[5]) || text[5] == '?'))
    return {};
  const std::string encoding = ValueAfter(text.substr(0, text.find("?>")), "encoding");
  return encoding.empty() ? std::string(kUtf8) : encoding;
}

// The charset of the first meta element in the head of an HTML text that names one. Looked for
// in place: every page answered goes through here.
std::string MetaCharset(std::string_view text) {
  std::string_view head = text.substr(0, kHeadScan);
  head = head.substr(0, platform::os::FindAsciiText(head, "</head"));
  for (size_t at = platform::os::FindAsciiText(head, "<meta"); at != std::string_view::npos;
       at = platform::os::FindAsciiText(head, "<meta", at + 5)) {
    const size_t close = std::min(head.find('>', at), head.size());
    if (std::string charset = ValueAfter(head.substr(at, close - at), "charset"); !charset.empty())
      return charset;
  }
  return {};
}

bool IsUtf8(std::string_view encoding) {
  return platform::os::SameAsciiText(encoding, kUtf8) ||
         platform::os::SameAsciiText(encoding, "utf8");
}

// Whether an encoding spends more than one byte on an ASCII character.
bool IsWide(std::string_view encoding) {
  return platform::os::StartsWithAsciiText(encoding, "utf-16") ||
         platform::os::StartsWithAsciiText(encoding, "utf-32");
}

// Whether text reads the same in encoding as in UTF-8.
bool NeedsNoConversion(std::string_view text, std::string_view encoding) {
  return IsUtf8(encoding) || (!IsWide(encoding) && platform::os::IsAsciiText(text));
}

// Whether a content type (lower-cased, without its parameters) is one of text.
bool IsTextType(std::string_view type) {
  return type.starts_with("text/") || type.find("xml") != std::string_view::npos ||
         type.find("json") != std::string_view::npos ||
         type.find("javascript") != std::string_view::npos;
}

std::string MediaType(std::string_view type) {
  std::string_view media = type.substr(0, type.find(';'));
  while (!media.empty() && IsBlank(media.back())) media.remove_suffix(1);
  // A header's value may keep the blank after its colon.
  while (!media.empty() && IsBlank(media.front())) media.remove_prefix(1);
  return platform::os::AsciiLowerCase(std::string(media));
}

}  // namespace

std::string DeclaredEncoding(std::string_view text) {
  const std::string_view start = Start(text);
  if (std::string encoding = XMLDeclarationEncoding(start); !encoding.empty()) return encoding;
  return MetaCharset(start);
}

std::string ContentTypeCharset(std::string_view type) {
  const size_t parameters = type.find(';');
  if (parameters == std::string_view::npos) return {};
  return ValueAfter(type.substr(parameters), "charset");
}

std::string AnswerEncoding(std::string_view text, std::string_view contentType) {
  if (std::string declared = DeclaredEncoding(text); !declared.empty()) return declared;
  if (std::string charset = ContentTypeCharset(contentType); !charset.empty()) return charset;
  if (IsXMLType(contentType)) return std::string(kUtf8);
  return platform::os::kSystemCodePage;
}

std::string WithCharsetOf(std::string_view type, std::string_view previous) {
  const std::string charset = ContentTypeCharset(previous);
  if (charset.empty() || !ContentTypeCharset(type).empty()) return std::string(type);
  return std::string(type) + "; charset=" + charset;
}

bool IsXMLType(std::string_view type) { return MediaType(type).find("xml") != std::string::npos; }

std::string TypeOfText(std::string_view text) {
  const std::string_view start = Start(text);
  if (!XMLDeclarationEncoding(start).empty()) return "text/xml";
  return start.starts_with('<') ? "text/html" : "text/plain";
}

std::string ReceivedEncoding(std::string_view bytes, std::string_view contentType) {
  if (std::string charset = ContentTypeCharset(contentType); !charset.empty()) return charset;
  if (std::string declared = DeclaredEncoding(bytes); !declared.empty()) return declared;
  const std::string media = MediaType(contentType);
  // JSON is UTF-8 by its own rule, and its media types name no charset.
  if (media.find("xml") != std::string::npos || media == "application/json" ||
      media.ends_with("+json"))
    return std::string(kUtf8);
  return platform::os::kSystemCodePage;
}

std::string ReceivedText(std::string_view bytes, std::string_view contentType) {
  const std::string encoding = ReceivedEncoding(bytes, contentType);
  if (NeedsNoConversion(bytes, encoding)) return std::string(bytes);
  return platform::os::ToUtf8(bytes, encoding.c_str());
}

std::string EncodeAnswer(std::string_view text, const std::string& encoding) {
  if (Start(text).starts_with('<')) return EncodeMarkup(text, encoding);
  if (NeedsNoConversion(text, encoding)) return std::string(text);
  return platform::os::FromUtf8(text, encoding.c_str());
}

std::string EncodeMarkup(std::string_view text, const std::string& encoding) {
  if (NeedsNoConversion(text, encoding)) return std::string(text);
  return platform::os::FromUtf8(ReferenceMissingCharacters(text, encoding.c_str()),
                                encoding.c_str());
}

std::string WithCharset(std::string_view type, std::string_view encoding) {
  const std::string media = MediaType(type);
  // Any type that names a charset names the one its text is sent in.
  if (media.empty() || encoding.empty() || (!IsTextType(media) && ContentTypeCharset(type).empty()))
    return std::string(type);
  // The other parameters stay in their order; only the charset is replaced.
  std::string result(type.substr(0, type.find(';')));
  while (!result.empty() && IsBlank(result.back())) result.pop_back();
  for (size_t at = type.find(';'); at != std::string_view::npos;) {
    const size_t next = type.find(';', at + 1);
    std::string_view parameter = type.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    while (!parameter.empty() && IsBlank(parameter.front())) parameter.remove_prefix(1);
    if (!parameter.empty() && !platform::os::StartsWithAsciiText(parameter, "charset"))
      result.append("; ").append(parameter);
    at = next;
  }
  return result.append("; charset=").append(encoding);
}

}  // namespace zolt::XMLUtils
