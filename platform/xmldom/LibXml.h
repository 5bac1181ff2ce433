#pragma once
// Internal to platform/xmldom: owning guards for libxml2 handles, string conversions and the
// one-time set-up of the library.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <string_view>

namespace platform::xmldom::detail {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using DocPtr = std::unique_ptr<xmlDoc, Deleter<xmlFreeDoc>>;
using ParserContextPtr = std::unique_ptr<xmlParserCtxt, Deleter<xmlFreeParserCtxt>>;
using BufferPtr = std::unique_ptr<xmlBuffer, Deleter<xmlBufferFree>>;
using XPathContextPtr = std::unique_ptr<xmlXPathContext, Deleter<xmlXPathFreeContext>>;
using XPathCompiledPtr = std::unique_ptr<xmlXPathCompExpr, Deleter<xmlXPathFreeCompExpr>>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, Deleter<xmlXPathFreeObject>>;

struct XmlStringFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlStringFree>;

inline const xmlChar* Xml(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}
inline std::string Text(const xmlChar* s) {
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}
inline std::string Take(xmlChar* s) { return Text(XmlString(s).get()); }

// Initialises libxml2 once per process; every entry point that parses or builds calls it.
void EnsureLibrary();

}  // namespace platform::xmldom::detail
