#pragma once
// Internal to platform/xmldom: pointer-level walks and links of libxml2 trees.

#include <string_view>
#include <vector>

#include "platform/xmldom/LibXml.h"

namespace platform::xmldom::detail {

// True when test(node) holds for `top` and every node below it, in document order; stops at
// the first node for which it does not. Iterative, so deep trees cannot exhaust the stack; an
// entity reference's children (its declaration's) are skipped. `test` must not unlink the nodes
// it is given.
template <class Test>
bool AllInSubtree(xmlNode* top, Test test) {
  xmlNode* node = top;
  while (node) {
    if (!test(node)) return false;
    if (node->children && node->type != XML_ENTITY_REF_NODE) {
      node = node->children;
      continue;
    }
    while (node != top && !node->next) node = node->parent;
    node = node == top ? nullptr : node->next;
  }
  return true;
}

// Calls visit(node) for `top` and every node below it, as AllInSubtree visits them.
template <class Visit>
void ForEachInSubtree(xmlNode* top, Visit visit) {
  AllInSubtree(top, [&visit](xmlNode* node) {
    visit(node);
    return true;
  });
}

// Links `child`, which has no parent, under `parent`: before `reference`, or last when it is
// null. Unlike libxml2's own calls this never merges adjacent text nodes (which frees one).
void Link(xmlNode* parent, xmlNode* child, xmlNode* reference);

// True when the text made only of white space under `parent` stays: under xml:space="preserve"
// and in a style sheet's xsl:text element.
bool KeepsWhiteSpaceText(const xmlNode* parent);

// Unlinks the text nodes of `doc` made only of white space, as the original engine's parser
// leaves them out, but those KeepsWhiteSpaceText keeps. Returns the unlinked nodes, for the
// caller to free or keep.
std::vector<xmlNode*> UnlinkWhiteSpaceText(xmlDoc* doc);

// True when a text node of `doc`'s tree is made only of white space, under xml:space="preserve"
// or not.
bool HoldsWhiteSpaceText(xmlDoc* doc);

// True when `text` is made only of the white space that UnlinkWhiteSpaceText drops.
bool IsWhiteSpaceOnly(std::string_view text);
// The same for a node's text, null reading as empty.
bool IsWhiteSpaceOnly(const xmlChar* text);

// A new text node of `doc` holding `text`, or null when out of memory. A short text is held in
// the node itself, as the parser holds one, rather than in an allocation of its own.
xmlNode* NewText(xmlDoc* doc, std::string_view text);
// Replaces the content of the text node `node` by `text`, held as NewText holds it. False when
// out of memory.
bool SetTextContent(xmlNode* node, std::string_view text);

// True when the XML that the serialiser writes for `doc` parses back into the same tree, once
// UnlinkWhiteSpaceText has run on both: one top-level element and no document type; elements
// without namespaces; only element, attribute and text nodes (no comments, processing
// instructions, CDATA sections or entity references); never two text nodes side by side; and
// texts and attribute values made of XML characters only (which the parser accepts as they
// are written).
bool WritesBackAsParsed(const xmlDoc* doc);

}  // namespace platform::xmldom::detail
