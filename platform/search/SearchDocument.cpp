// Reading the indexed properties of HTML and text files.

#include "platform/search/SearchDocument.h"

#include <libxml/HTMLparser.h>
#include <libxml/xmlstring.h>

#include "platform/automation/HandlePtr.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace platform::search::detail {
namespace {

constexpr size_t kCharacterizationLength = 256;

// ending must already be in lower case, since only name is lowered. The size test comes first
// because a shorter name would make the subtraction wrap round.
bool EndsWithNoCase(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() &&
         os::AsciiLowerCase(std::string(name.substr(name.size() - ending.size()))) == ending;
}

// Runs of white space as one blank, none at either end.
std::string Collapse(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing white space never reach out: " a \t b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The first count characters of UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  // Counts the bytes that start a character and stops at the one after the last wanted, so a
  // sequence is never cut. For "éa" (C3 A9 61) and count 1, C3 is counted, A9 is passed over, 61
  // stops the loop at 2, and "é" is returned.
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at)
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  return text.substr(0, at);
}

std::string Text(const xmlChar* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

bool IsNamed(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name &&
         xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// xmlGetProp hands over an allocated copy, or null when the attribute is missing; the copy is
// freed here and null becomes an empty string.
std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = Text(value);
  xmlFree(value);
  return text;
}

void Walk(xmlNode* node, TDocument& document, std::string& text) {
  for (; node; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      text += Text(node->content);
      // The blank keeps words of neighbouring elements apart: the cells "one" and "two" become
      // "one two", not "onetwo". Collapse removes the surplus later.
      text += ' ';
      continue;
    }
    if (node->type != XML_ELEMENT_NODE) continue;
    if (IsNamed(node, "script") || IsNamed(node, "style")) continue;
    // The first title with any text wins. It is collected apart to fill DocTitle, then added to
    // text so that its words are part of Contents too; a later title is walked as ordinary text.
    if (IsNamed(node, "title") && document.DocTitle.empty()) {
      std::string title;
      Walk(node->children, document, title);
      document.DocTitle = Collapse(title);
      text += title;
      continue;
    }
    if (IsNamed(node, "meta")) {
      const std::string name = os::AsciiLowerCase(Attribute(node, "name"));
      const std::string content = Collapse(Attribute(node, "content"));
      // The last meta element of a name wins, even when its content is empty.
      if (name == "subject") document.DocSubject = content;
      if (name == "author") document.DocAuthor = content;
      if (name == "keywords") document.DocKeywords = content;
      if (name == "description") document.Characterization = content;
    }
    Walk(node->children, document, text);
  }
}

TDocument ReadHtml(std::string_view bytes) {
  TDocument document;
  using HtmlDocPtr = automation::HandlePtr<xmlDoc, xmlFreeDoc>;
  const HtmlDocPtr html(htmlReadMemory(
      bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  // Without a tree the properties all stay empty.
  if (!html) return document;
  std::string text;
  Walk(xmlDocGetRootElement(html.get()), document, text);
  document.Contents = Collapse(text);
  // Must follow the walk and the collapsing: only then is it known whether a description was
  // found, and the excerpt is cut from the finished Contents.
  if (document.Characterization.empty())
    document.Characterization = FirstCharacters(document.Contents, kCharacterizationLength);
  return document;
}

TDocument ReadText(std::string_view bytes) {
  // The byte order mark would otherwise become part of the title.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::string text =
      xmlCheckUTF8(reinterpret_cast<const xmlChar*>(std::string(bytes).c_str()))
          ? std::string(bytes)
          : os::AnsiToUtf8(bytes);
  TDocument document;
  // Without a line feed find gives npos and the whole text is the title; the carriage return of a
  // CRLF ending is dropped by Collapse. Contents keeps its line breaks.
  document.DocTitle = Collapse(text.substr(0, text.find('\n')));
  document.Characterization = document.DocTitle;
  document.Contents = text;
  return document;
}

}  // namespace

bool IsIndexedFile(std::string_view fileName) {
  return EndsWithNoCase(fileName, ".htm") || EndsWithNoCase(fileName, ".html") ||
         EndsWithNoCase(fileName, ".txt");
}

TDocument ReadDocument(std::string_view fileName, std::string_view bytes) {
  if (EndsWithNoCase(fileName, ".htm") || EndsWithNoCase(fileName, ".html")) return ReadHtml(bytes);
  return ReadText(bytes);
}

}  // namespace platform::search::detail
