#pragma once
// Internal to platform/xmldom: owning guards for libxml2 handles, string conversions and the
// one-time set-up of the library.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/automation/HandlePtr.h"

// The seed of every new dictionary and hash table of libxml2, drawn from a generator per thread
// in place of the library's own, which takes a lock that all threads share (see LibXml.cpp).
extern "C" int __xmlRandom(void);

namespace platform::xmldom::detail {

using automation::HandlePtr;

// libxml2 (2.9) counts the references of every dictionary under one lock that all threads
// share, made of a mutex and a condition: threads that meet there put one another to sleep in
// turn, and under load a server's workers queue on it through most of a page. Freeing a
// document, which drops such references, goes through this plain mutex first, held for that
// step alone, so that libxml2's lock seldom has two takers at once. (Around a transformation's
// context, whose making and freeing take longer, the same mutex measured slower.)
std::mutex& DictionaryReferences();
// Frees doc: its nodes outside DictionaryReferences, the rest with its dictionary's reference
// in it.
void FreeDocument(xmlDoc* doc);

using DocPtr = HandlePtr<xmlDoc, FreeDocument>;
using ParserContextPtr = HandlePtr<xmlParserCtxt, xmlFreeParserCtxt>;
using BufferPtr = HandlePtr<xmlBuffer, xmlBufferFree>;
using XPathContextPtr = HandlePtr<xmlXPathContext, xmlXPathFreeContext>;
using XPathCompiledPtr = HandlePtr<xmlXPathCompExpr, xmlXPathFreeCompExpr>;
using XPathObjectPtr = HandlePtr<xmlXPathObject, xmlXPathFreeObject>;

// xmlFree is the library's allocator hook, a variable, so it is called through a function.
inline void FreeXmlString(xmlChar* text) { xmlFree(text); }
using XmlString = HandlePtr<xmlChar, FreeXmlString>;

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
