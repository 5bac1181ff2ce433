// The text routines of the remote operations: the request as one line, the reply's namespace
// prefixes, and the XML that traces show.

#include <vector>

#include "Source/Core/XMLUtilsContext.h"
#include "Source/Net/SoapOperation.h"
#include "platform/os/Unicode.h"

namespace zolt::SoapOperation {

using platform::automation::MakeRef;

namespace {

enum class TMarkup { Text, StartTag, EndTag, CData, Comment, Instruction, Declaration };

constexpr std::string_view kCDataStart = "<![CDATA[";
constexpr std::string_view kCDataEnd = "]]>";

// The end of the construct that starts at from and closes with close; the text's end when it
// is not closed.
size_t EndOf(std::string_view xml, size_t from, std::string_view close) {
  const size_t at = xml.find(close, from);
  return at == std::string_view::npos ? xml.size() : at + close.size();
}

// The end of the tag starting at from: its '>' outside quoted attribute values.
size_t EndOfTag(std::string_view xml, size_t from) {
  char quote = 0;
  for (size_t i = from + 1; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return xml.size();
}

// Calls visit(kind, token) for each piece of xml in order: text runs, tags and the other
// constructs of markup, each whole.
template <class Visit>
void ForEachToken(std::string_view xml, Visit visit) {
  size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] != '<') {
      const size_t next = std::min(xml.find('<', i), xml.size());
      visit(TMarkup::Text, xml.substr(i, next - i));
      i = next;
      continue;
    }
    const std::string_view rest = xml.substr(i);
    TMarkup kind;
    size_t end;
    if (rest.starts_with("<!--")) {
      kind = TMarkup::Comment, end = EndOf(xml, i + 4, "-->");
    } else if (rest.starts_with(kCDataStart)) {
      kind = TMarkup::CData, end = EndOf(xml, i + kCDataStart.size(), kCDataEnd);
    } else if (rest.starts_with("<?")) {
      kind = TMarkup::Instruction, end = EndOf(xml, i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      kind = TMarkup::Declaration, end = EndOfTag(xml, i);
    } else {
      kind = rest.starts_with("</") ? TMarkup::EndTag : TMarkup::StartTag;
      end = EndOfTag(xml, i);
    }
    visit(kind, xml.substr(i, end - i));
    i = end;
  }
}

bool IsNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '/' || c == '>';
}
bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The tag with its element name and attribute names passed through rename(name, isAttribute);
// everything else, attribute values included, is copied as it stands.
template <class Rename>
std::string RenameInTag(std::string_view tag, Rename rename) {
  std::string out;
  out.reserve(tag.size());
  size_t i = tag.starts_with("</") ? 2 : 1;
  out.append(tag.substr(0, i));
  bool attribute = false;
  while (i < tag.size()) {
    const char c = tag[i];
    if (IsBlankChar(c) || c == '=' || c == '/' || c == '>') {
      out += c;
      ++i;
    } else if (c == '"' || c == '\'') {
      const size_t close = std::min(tag.find(c, i + 1), tag.size() - 1);
      out.append(tag.substr(i, close - i + 1));
      i = close + 1;
    } else {
      size_t end = i;
      while (end < tag.size() && !IsNameEnd(tag[end])) ++end;
      out += rename(tag.substr(i, end - i), attribute);
      attribute = true;
      i = end;
    }
  }
  return out;
}

bool IsDeclaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// The text with CR, LF and TAB replaced through replacement(c).
template <class Replacement>
std::string ReplaceLineChars(std::string_view text, Replacement replacement) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\t')
      out += replacement(c);
    else
      out += c;
  }
  return out;
}

std::string CharacterReference(char c) { return "&#" + std::to_string(static_cast<int>(c)) + ";"; }

}  // namespace

std::string SingleLineXML(std::string_view xml) {
  std::string out;
  out.reserve(xml.size());
  int depth = 0;
  ForEachToken(xml, [&](TMarkup kind, std::string_view token) {
    switch (kind) {
      case TMarkup::Text:
        // Between top-level nodes line breaks only separate; inside elements they are values.
        out += ReplaceLineChars(
            token, [depth](char c) { return depth > 0 ? CharacterReference(c) : std::string(); });
        return;
      case TMarkup::CData:
        // A CDATA section cannot hold a reference: it is closed around one.
        out += ReplaceLineChars(token, [](char c) {
          return std::string(kCDataEnd) + CharacterReference(c) + std::string(kCDataStart);
        });
        return;
      case TMarkup::StartTag:
        if (!token.ends_with("/>")) ++depth;
        break;
      case TMarkup::EndTag:
        --depth;
        break;
      default:
        break;
    }
    // Inside markup a line break is a separator: a blank says the same on one line.
    out += ReplaceLineChars(token, [](char) { return std::string(" "); });
  });
  return out;
}

std::string StripNamespacePrefixes(std::string_view xml) {
  std::vector<std::string> prefixes;
  ForEachToken(xml, [&](TMarkup kind, std::string_view token) {
    if (kind != TMarkup::StartTag) return;
    RenameInTag(token, [&](std::string_view name, bool attribute) {
      if (attribute && name.starts_with("xmlns:") && name.substr(6) != "SOAP-ENV")
        prefixes.emplace_back(name.substr(6));
      return std::string(name);
    });
  });
  if (prefixes.empty()) return std::string(xml);
  const auto strip = [&](std::string_view name, bool attribute) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos || (attribute && IsDeclaration(name)))
      return std::string(name);
    const std::string_view prefix = name.substr(0, colon);
    for (const std::string& declared : prefixes)
      if (platform::os::SameUnicodeText(prefix, declared))
        return std::string(name.substr(colon + 1));
    return std::string(name);
  };
  std::string out;
  out.reserve(xml.size());
  ForEachToken(xml, [&](TMarkup kind, std::string_view token) {
    if (kind == TMarkup::StartTag || kind == TMarkup::EndTag)
      out += RenameInTag(token, strip);
    else
      out += token;
  });
  return out;
}

std::string RemoveFirstProcessingInstruction(std::string_view xml) {
  const size_t start = xml.find("<?");
  if (start == std::string_view::npos) return std::string(xml);
  const size_t end = xml.find("?>", start + 2);
  if (end == std::string_view::npos) return std::string(xml);
  return std::string(xml.substr(0, start)).append(xml.substr(end + 2));
}

std::string MaskPasswordsInXML(std::string_view xml) {
  const auto document = MakeRef<TXMLCursor>();
  try {
    document->LoadXML(xml);
  } catch (const Exception&) {
    return std::string(xml);
  }
  bool masked = false;
  for (const IXMLCursor::Ref named = document->Select("//*|//@*"); !named->Eof(); named->Next()) {
    if (!XMLUtils::IsPasswordName(named->NodeName())) continue;
    named->Node().SetText("...");
    masked = true;
  }
  return masked ? document->Document()->XML() : std::string(xml);
}

}  // namespace zolt::SoapOperation
