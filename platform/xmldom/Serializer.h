#pragma once
// Internal to platform/xmldom: the XML text of nodes and documents, and a document's file bytes.
// Empty elements are written as a start and an end tag, so that text patches made on the XML
// find every element in that form.

#include <string>
#include <string_view>

#include "platform/xmldom/LibXml.h"

namespace platform::xmldom::detail {

// The XML of one node that is not the document node, UTF-8. An element declares the
// namespaces it uses from its ancestors, so that its text parses on its own.
std::string NodeXML(xmlNode* node);
// The document's declaration without encoding (when it has one) and its top-level nodes,
// separated by CR LF.
std::string DocumentXML(xmlDoc* doc);
// Writes the document's file `path`, as the serialiser produces it (never held in memory whole):
// in the declared encoding, else UTF-8; the declaration is written only when the document has
// one. Throws EDOMError for an unknown encoding (before the file is made) and when the file
// cannot be created or written.
void WriteDocumentFile(xmlDoc* doc, const std::string& path);
// The same file, from `xml`, the document's DocumentXML as it stands: converted from that text
// where the file follows from it, else written from the tree.
void WriteDocumentFile(xmlDoc* doc, const std::string& path, std::string_view xml);

bool HasDeclaration(const xmlDoc* doc);

}  // namespace platform::xmldom::detail
