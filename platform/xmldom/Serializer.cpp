#include "platform/xmldom/Serializer.h"

#include <libxml/encoding.h>
#include <libxml/parserInternals.h>  // xmlStringTextNoenc
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os/CodePage.h"
#include "platform/os/Heap.h"
#include "platform/xmldom/ErrorCapture.h"
#include "platform/xmldom/Errors.h"
#include "platform/xmldom/Latin9.h"
#include "platform/xmldom/Tree.h"

namespace platform::xmldom::detail {
namespace {

constexpr int kSaveOptions = XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML;

using SavePtr = HandlePtr<xmlSaveCtxt, xmlSaveClose>;

// Makes room in a text of a megabyte or more for at least `length` more bytes; a smaller text
// grows as a string does. The text of a large document outgrows a dozen buffers, which the heap
// would keep (the text's own size again, and the text's pages are touched as it is written):
// from a megabyte on, each buffer it leaves goes back to the system at once. It grows eightfold
// (by half a gigabyte at most) rather than twofold: a page costs only once it is written, while
// each step copies the text into pages touched anew.
void MakeRoom(std::string& text, std::size_t length) {
  constexpr std::size_t kReturned = 1 << 20;
  constexpr std::size_t kLargestStep = std::size_t{1} << 29;
  if (text.capacity() < kReturned || text.capacity() - text.size() >= length) return;
  std::string larger;
  larger.reserve(std::max(text.capacity() + std::min(7 * text.capacity(), kLargestStep),
                          text.size() + length));
  larger.append(text);
  text.swap(larger);
  os::ReturnPagesOf(larger.data(), larger.capacity());
}

// Where the serialiser's output goes: appended to a string whose capacity doubles as it grows
// (so that a large document is never copied once per write), or written to a file that the
// first write creates (so that a document's file bytes are never held in memory).
class Output {
 public:
  explicit Output(std::string& text) : text_(&text) {}
  explicit Output(const std::string& path) : path_(&path) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (file_) std::fclose(file_);
  }

  bool Append(const char* bytes, std::size_t length) {
    if (!error_.empty()) return false;
    if (text_) {
      try {
        MakeRoom(*text_, length);
        text_->append(bytes, length);
        return true;
      } catch (const std::bad_alloc&) {
        error_ = "Out of memory";
        return false;
      }
    }
    if (!file_ && !Open()) return false;
    errno = 0;
    if (std::fwrite(bytes, 1, length, file_) == length) return true;
    error_ = "Cannot write the file \"" + *path_ + "\": " + std::generic_category().message(errno);
    return false;
  }

  // Ends the output: a file is created even when nothing was written, and closed. Throws
  // EDOMError with the first failure of the output.
  void Finish() {
    if (path_ && error_.empty() && !file_) Open();
    if (file_) {
      errno = 0;
      const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
      if (!closed && error_.empty())
        error_ =
            "Cannot write the file \"" + *path_ + "\": " + std::generic_category().message(errno);
    }
    if (!error_.empty()) throw EDOMError(error_);
  }

 private:
  bool Open() {
    errno = 0;
    file_ = std::fopen(path_->c_str(), "wb");
    if (file_) return true;
    error_ = "Cannot create the file \"" + *path_ + "\": " + std::generic_category().message(errno);
    return false;
  }

  std::string* text_ = nullptr;
  const std::string* path_ = nullptr;
  std::FILE* file_ = nullptr;
  std::string error_;
};

int WriteOutput(void* context, const char* bytes, int length) {
  return static_cast<Output*>(context)->Append(bytes, static_cast<std::size_t>(length)) ? length
                                                                                        : -1;
}

// Writes through libxml2's serialiser to `output`; `write` receives the save context.
template <class Write>
void Serialise(Output& output, const char* encoding, int options, Write write) {
  ErrorCapture capture;
  SavePtr save(xmlSaveToIO(WriteOutput, nullptr, &output, encoding, options));
  if (!save)
    throw EDOMError(std::string("The document cannot be written in the encoding \"") +
                    (encoding ? encoding : "") + "\"");
  write(save.get());
  save.reset();  // closing flushes the output
}

// Appends `text` with each byte that `escaped` names replaced by its entity or reference.
template <class Escaped>
void AppendEscaped(const xmlChar* text, std::string& xml, Escaped escaped) {
  const char* run = reinterpret_cast<const char*>(text);
  const char* at = run;
  for (; *at; ++at) {
    const std::string_view replacement = escaped(*at);
    if (replacement.empty()) continue;
    xml.append(run, at).append(replacement);
    run = at + 1;
  }
  xml.append(run, at);
}

// What the serialiser writes for a byte of a text (nothing: the byte itself).
std::string_view TextEscape(char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '\r':
      return "&#13;";
    default:
      return {};
  }
}

// The same for a byte of an attribute value, whose line feeds, tabs and quotes are written as
// references too.
std::string_view AttributeEscape(char c) {
  switch (c) {
    case '\n':
      return "&#10;";
    case '\t':
      return "&#9;";
    case '"':
      return "&quot;";
    default:
      return TextEscape(c);
  }
}

// Appends the XML of the element `top` as the serialiser writes it (with the options below),
// for the trees most documents are: elements, attributes and texts without namespaces, whose
// text is then made straight into the string rather than through the serialiser's buffers. False,
// with `xml` as it was, where the subtree holds anything else (or an attribute value's
// characters other than ASCII would be written as references), which the serialiser then
// writes.
bool AppendPlainElementXML(const xmlNode* top, std::string& xml) {
  const size_t start = xml.size();
  const auto fail = [&] {
    xml.resize(start);
    return false;
  };
  const auto name = [](const xmlNode* node) { return reinterpret_cast<const char*>(node->name); };
  const xmlNode* node = top;
  for (;;) {
    // Room for the usual node at once; a longer one grows the text as a string does.
    constexpr size_t kNodeRoom = 1 << 12;
    MakeRoom(xml, kNodeRoom);
    if (node->type == XML_TEXT_NODE) {
      if (node->content) {
        if (node->name == xmlStringTextNoenc)  // markup, written as it stands
          xml.append(reinterpret_cast<const char*>(node->content));
        else
          AppendEscaped(node->content, xml, TextEscape);
      }
    } else if (node->type == XML_ELEMENT_NODE && !node->ns && !node->nsDef) {
      xml.append("<").append(name(node));
      for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (attr->ns) return fail();
        xml.append(" ").append(reinterpret_cast<const char*>(attr->name)).append("=\"");
        for (const xmlNode* text = attr->children; text; text = text->next) {
          if (text->type != XML_TEXT_NODE) return fail();
          if (!text->content) continue;
          if (!(attr->doc && attr->doc->encoding) &&
              !os::IsAsciiText(reinterpret_cast<const char*>(text->content)))
            return fail();
          AppendEscaped(text->content, xml, AttributeEscape);
        }
        xml.append("\"");
      }
      if (node->children) {
        xml.append(">");
        node = node->children;
        continue;
      }
      xml.append("></").append(name(node)).append(">");
    } else {
      return fail();
    }
    // Up to the next node to write, ending the elements left.
    while (node != top && !node->next) {
      node = node->parent;
      xml.append("</").append(name(node)).append(">");
    }
    if (node == top) return true;
    node = node->next;
  }
}

// Appends the XML of `node` to `xml`.
void AppendNodeXML(xmlNode* node, std::string& xml) {
  if (node->type == XML_ELEMENT_NODE && AppendPlainElementXML(node, xml)) return;
  Output output(xml);
  Serialise(output, "UTF-8", kSaveOptions | XML_SAVE_NO_DECL,
            [node](xmlSaveCtxt* save) { xmlSaveTree(save, node); });
  output.Finish();
}

// True when an element or attribute of the subtree uses a namespace declared above it, so that
// its text alone would not say what its prefixes stand for.
bool UsesOuterNamespaces(xmlNode* top) {
  std::vector<const xmlNs*> inner;
  bool outer = false;
  const auto check = [&](const xmlNs* ns) {
    if (ns && !xmlStrEqual(ns->prefix, BAD_CAST "xml") &&
        std::find(inner.begin(), inner.end(), ns) == inner.end())
      outer = true;
  };
  ForEachInSubtree(top, [&](xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) return;
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) inner.push_back(ns);
    check(node->ns);
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) check(attr->ns);
  });
  return outer;
}

std::string Declaration(const xmlDoc* doc) {
  std::string decl = "<?xml version=\"";
  decl.append(doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0").append("\"");
  if (doc->standalone == 1) decl.append(" standalone=\"yes\"");
  if (doc->standalone == 0) decl.append(" standalone=\"no\"");
  return decl.append("?>");
}

// True when `encoding` is the one whose converter is Utf8ToLatin9.
bool ConvertsToLatin9(const char* encoding) {
  xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(encoding);
  if (!handler) return false;
  const bool latin9 = handler->output == Utf8ToLatin9;
  xmlCharEncCloseFunc(handler);
  return latin9;
}

// The code point of the well-formed UTF-8 sequence at the start of `text`; 0 when there is none
// or it is no XML character.
uint32_t XMLCharacterAt(std::string_view text) {
  const auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const unsigned char lead = byte(0);
  const int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                     : (lead & 0xF0) == 0xE0        ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                    : 0;
  if (length == 0) return 0;
  uint32_t codePoint = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(static_cast<size_t>(i)) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(static_cast<size_t>(i)) & 0x3F);
  }
  constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || (codePoint >= 0xD800 && codePoint < 0xE000) ||
      codePoint == 0xFFFE || codePoint == 0xFFFF || codePoint > 0x10FFFF)
    return 0;
  return codePoint;
}

// Appends `utf8` to `output` in ISO-8859-15 as libxml2's output buffer converts it: each
// character the code page lacks becomes a decimal character reference. False (part of it
// written) for a text that is no well-formed UTF-8 of XML characters, which libxml2 treats
// otherwise.
bool AppendAsLatin9(std::string_view utf8, Output& output) {
  unsigned char converted[1 << 16];
  constexpr size_t kPiece = sizeof converted;
  while (!utf8.empty()) {
    int inlen = static_cast<int>(std::min(utf8.size(), kPiece));
    int outlen = static_cast<int>(sizeof converted);
    const int result = Utf8ToLatin9(converted, &outlen,
                                    reinterpret_cast<const unsigned char*>(utf8.data()), &inlen);
    if (!output.Append(reinterpret_cast<const char*>(converted), static_cast<size_t>(outlen)))
      return false;
    utf8.remove_prefix(static_cast<size_t>(inlen));
    if (result != -2) {
      if (inlen == 0 && outlen == 0) return false;  // cut off at the end
      continue;
    }
    const uint32_t codePoint = XMLCharacterAt(utf8);
    if (codePoint == 0) return false;
    const std::string reference = "&#" + std::to_string(codePoint) + ";";
    if (!output.Append(reference.data(), reference.size())) return false;
    utf8.remove_prefix(codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4);
  }
  return true;
}

bool HoldsQuote(const xmlChar* text) {
  return text && (xmlStrchr(text, '"') || xmlStrchr(text, '\''));
}

// Writes the file of `doc`, whose XML text is `xml`, from that text: where the document is one
// element under a declaration, the file is the declaration as the serialiser writes it, then the
// element's text, each followed by a line feed. The element's text is the serialiser's own (see
// AppendNodeXML): as it stands in UTF-8 when the declaration names no encoding (unless it holds
// character references), converted when it names ISO-8859-15. False where that does not hold
// (nothing written) or the conversion fails (the file begun).
bool WriteFileFromXML(xmlDoc* doc, const std::string& path, std::string_view xml) {
  const xmlNode* top = doc->children;
  if (!HasDeclaration(doc) || doc->intSubset || !top || top->type != XML_ELEMENT_NODE || top->next)
    return false;
  const std::string declaration = Declaration(doc) + "\r\n";
  if (!xml.starts_with(declaration)) return false;
  if (!doc->encoding) {
    // Written alone, an element's attribute values give their characters other than ASCII as
    // hexadecimal references (which nothing else of the text does), where the document's file
    // gives them as they stand: such a text is no file.
    if (xml.find("&#x") != std::string_view::npos) return false;
    const std::string head = Declaration(doc) + "\n";
    const std::string_view element = xml.substr(declaration.size());
    Output output(path);
    // A failed append is kept by the output, which Finish raises.
    if (output.Append(head.data(), head.size()) && output.Append(element.data(), element.size()))
      output.Append("\n", 1);
    output.Finish();
    return true;
  }
  if (HoldsQuote(doc->version) || HoldsQuote(doc->encoding) ||
      !ConvertsToLatin9(reinterpret_cast<const char*>(doc->encoding)))
    return false;
  std::string head = "<?xml version=\"";
  head.append(doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0");
  head.append("\" encoding=\"").append(reinterpret_cast<const char*>(doc->encoding)).append("\"");
  if (doc->standalone == 0) head.append(" standalone=\"no\"");
  if (doc->standalone == 1) head.append(" standalone=\"yes\"");
  head.append("?>\n");
  Output output(path);
  if (!output.Append(head.data(), head.size()) ||
      !AppendAsLatin9(xml.substr(declaration.size()), output) || !output.Append("\n", 1))
    return false;
  output.Finish();
  return true;
}

}  // namespace

bool HasDeclaration(const xmlDoc* doc) { return doc->standalone != -1; }

std::string NodeXML(xmlNode* node) {
  if (node->type == XML_ELEMENT_NODE && node->parent && node->parent->type == XML_ELEMENT_NODE &&
      UsesOuterNamespaces(node)) {
    // A copy carries the declarations of the namespaces it uses on its own start tag.
    const HandlePtr<xmlNode, xmlFreeNode> copy(xmlDocCopyNode(node, node->doc, 1));
    if (!copy) throw EDOMError("Out of memory");
    return NodeXML(copy.get());
  }
  std::string xml;
  AppendNodeXML(node, xml);
  // An attribute is written as it stands inside its element, behind a blank.
  if (node->type == XML_ATTRIBUTE_NODE && !xml.empty() && xml.front() == ' ') xml.erase(0, 1);
  return xml;
}

std::string DocumentXML(xmlDoc* doc) {
  std::string xml;
  if (HasDeclaration(doc)) xml = Declaration(doc);
  for (xmlNode* child = doc->children; child; child = child->next) {
    if (!xml.empty()) xml.append("\r\n");
    // A top-level node has no element above it: its text goes straight into the whole.
    AppendNodeXML(child, xml);
  }
  return xml;
}

void WriteDocumentFile(xmlDoc* doc, const std::string& path) {
  const auto saveDoc = [doc](xmlSaveCtxt* save) { xmlSaveDoc(save, doc); };
  Output output(path);
  if (HasDeclaration(doc) && doc->encoding) {
    Serialise(output, reinterpret_cast<const char*>(doc->encoding), kSaveOptions, saveDoc);
  } else {
    if (HasDeclaration(doc)) {
      const std::string declaration = Declaration(doc) + "\n";
      output.Append(declaration.data(), declaration.size());
    }
    Serialise(output, "UTF-8", kSaveOptions | XML_SAVE_NO_DECL, saveDoc);
  }
  output.Finish();
}

void WriteDocumentFile(xmlDoc* doc, const std::string& path, std::string_view xml) {
  if (!WriteFileFromXML(doc, path, xml)) WriteDocumentFile(doc, path);
}

}  // namespace platform::xmldom::detail
