#include "platform/xmldom/Serializer.h"

#include <libxml/xmlsave.h>

#include <algorithm>
#include <vector>

#include "platform/xmldom/ErrorCapture.h"
#include "platform/xmldom/Errors.h"
#include "platform/xmldom/Tree.h"

namespace platform::xmldom::detail {
namespace {

constexpr int kSaveOptions = XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML;

using SavePtr = HandlePtr<xmlSaveCtxt, xmlSaveClose>;

std::string Contents(const xmlBuffer* buffer) {
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<std::size_t>(xmlBufferLength(buffer)));
}

// Writes through libxml2's serialiser into memory; `write` receives the save context.
template <class Write>
std::string Serialise(const char* encoding, int options, Write write) {
  ErrorCapture capture;
  BufferPtr buffer(xmlBufferCreate());
  {
    SavePtr save(xmlSaveToBuffer(buffer.get(), encoding, options));
    if (!save)
      throw EDOMError(std::string("The document cannot be written in the encoding \"") +
                      (encoding ? encoding : "") + "\"");
    write(save.get());
  }  // closing flushes the output into the buffer
  return Contents(buffer.get());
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
  std::string xml = Serialise("UTF-8", kSaveOptions | XML_SAVE_NO_DECL,
                              [node](xmlSaveCtxt* save) { xmlSaveTree(save, node); });
  // An attribute is written as it stands inside its element, behind a blank.
  if (node->type == XML_ATTRIBUTE_NODE && !xml.empty() && xml.front() == ' ') xml.erase(0, 1);
  return xml;
}

std::string DocumentXML(xmlDoc* doc) {
  std::string xml;
  if (HasDeclaration(doc)) xml = Declaration(doc);
  for (xmlNode* child = doc->children; child; child = child->next) {
    if (!xml.empty()) xml.append("\r\n");
    xml.append(NodeXML(child));
  }
  return xml;
}

std::string DocumentFileBytes(xmlDoc* doc) {
  const auto saveDoc = [doc](xmlSaveCtxt* save) { xmlSaveDoc(save, doc); };
  if (HasDeclaration(doc) && doc->encoding)
    return Serialise(reinterpret_cast<const char*>(doc->encoding), kSaveOptions, saveDoc);
  std::string bytes = HasDeclaration(doc) ? Declaration(doc) + "\n" : std::string();
  return bytes.append(Serialise("UTF-8", kSaveOptions | XML_SAVE_NO_DECL, saveDoc));
}

}  // namespace platform::xmldom::detail
