#include "platform/xmldom/Parser.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/xmldom/ErrorCapture.h"

namespace platform::xmldom::detail {
namespace {

// No network access while parsing, and entities stay references (no external entity is read).
// The parser leaves out most white-space-only text itself (cheaper than making and freeing it);
// the document that takes the tree drops the rest.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;

bool IsXmlSpace(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of pseudo-attribute `name` in the text's XML declaration, if it has one.
std::optional<std::string> DeclarationValue(std::string_view text, std::string_view name) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.substr(0, 5) != "<?xml") return std::nullopt;
  const std::size_t end = text.find("?>");
  const std::string_view decl = text.substr(5, end == std::string_view::npos ? text.npos : end - 5);
  std::size_t at = 0;
  while ((at = decl.find(name, at)) != std::string_view::npos) {
    std::size_t pos = at + name.size();
    while (pos < decl.size() && IsXmlSpace(static_cast<xmlChar>(decl[pos]))) ++pos;
    if (pos < decl.size() && decl[pos] == '=') {
      ++pos;
      while (pos < decl.size() && IsXmlSpace(static_cast<xmlChar>(decl[pos]))) ++pos;
      if (pos < decl.size() && (decl[pos] == '"' || decl[pos] == '\'')) {
        const std::size_t close = decl.find(decl[pos], pos + 1);
        if (close != std::string_view::npos)
          return std::string(decl.substr(pos + 1, close - pos - 1));
      }
    }
    at += name.size();
  }
  return std::nullopt;
}

// Parses with `read(parser)`, which runs one of libxml2's read calls on the parser given.
template <class Read>
ParseResult Parse(Read read, const char* url, xmlDict* dict) {
  ErrorCapture capture;
  ParseResult result;
  ParserContextPtr parser(xmlNewParserCtxt());
  if (!parser) {
    result.error = {XML_ERR_NO_MEMORY, 0, 0, url ? url : "", "", "Out of memory"};
    return result;
  }
  xmlDictFree(parser->dict);
  parser->dict = dict;
  xmlDictReference(dict);
  DocPtr doc(read(parser.get()));
  if (doc && parser->wellFormed && parser->nsWellFormed) {
    result.doc = std::move(doc);
    return result;
  }
  result.error = capture.First().value_or(
      ParseError{XML_ERR_INTERNAL_ERROR, 0, 0, "", "", "The document could not be parsed"});
  if (url && result.error.url.empty()) result.error.url = url;
  return result;
}

// A file read in chunks as the parser asks for them, so that neither its bytes nor their
// conversion to UTF-8 are ever held whole.
struct FileReader {
  std::FILE* file;
  int error = 0;  // errno of a failed read

  static int Read(void* context, char* buffer, int length) {
    auto* reader = static_cast<FileReader*>(context);
    errno = 0;
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(length), reader->file);
    if (n == 0 && std::ferror(reader->file)) {
      reader->error = errno != 0 ? errno : EIO;
      return -1;
    }
    return static_cast<int>(n);
  }
};

ParseError ReadError(const std::string& path, int error) {
  return {XML_IO_LOAD_ERROR,
          0,
          0,
          path,
          "",
          "Cannot read the file: " + std::generic_category().message(error)};
}

}  // namespace

ParseResult ParseFile(const std::string& path, xmlDict* dict) {
  errno = 0;
  const HandlePtr<std::FILE, std::fclose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {DocPtr(), ReadError(path, errno)};
  FileReader reader{file.get()};
  ParseResult result = Parse(
      [&](xmlParserCtxt* parser) {
        return xmlCtxtReadIO(parser, FileReader::Read, nullptr, &reader, path.c_str(), nullptr,
                             kParseOptions);
      },
      path.c_str(), dict);
  if (reader.error != 0) return {DocPtr(), ReadError(path, reader.error)};
  return result;
}

ParseResult ParseText(std::string_view text, xmlDict* dict) {
  // The text is UTF-8 whatever its declaration says; the declared encoding is what Save uses.
  ParseResult result = Parse(
      [text](xmlParserCtxt* parser) {
        return xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), nullptr,
                                 "UTF-8", kParseOptions | XML_PARSE_IGNORE_ENC);
      },
      nullptr, dict);
  if (!result.doc) return result;
  xmlDoc* doc = result.doc.get();
  if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
  doc->encoding = nullptr;
  if (const auto declared = DeclarationValue(text, "encoding"))
    doc->encoding = xmlStrdup(Xml(*declared));
  return result;
}

}  // namespace platform::xmldom::detail
