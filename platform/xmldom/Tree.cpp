/*
 * Builds, links, strips and checks libxml2 trees at pointer level, with all state held in the tree
 * itself. Creating and replacing text share one storage rule: short strings live inside the node,
 * longer ones are left to libxml2. Stripping walks the document and asks the white-space tests
 * which text nodes go, handing the unlinked ones back still allocated. The round-trip check visits
 * the root's subtree and applies a per-node test for elements or text, both resting on the same
 * UTF-8 scan.
 */
#include "platform/xmldom/Tree.h"

#include <libxml/parserInternals.h>  // xmlStringText

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::xmldom::detail {
namespace {

bool IsXmlSpace(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The parser keeps a text shorter than two pointers in the node's properties and nsDef fields,
// which a text node does not use; libxml2 frees and replaces such content as its own.
constexpr std::size_t kInlineText = 2 * sizeof(void*);
// Inline text runs across both fields, so they must be adjacent: with 8-byte pointers that gives
// 16 bytes, 15 of text and the closing NUL.
static_assert(offsetof(xmlNode, nsDef) == offsetof(xmlNode, properties) + sizeof(void*));

xmlChar* InlineContent(xmlNode* node) { return reinterpret_cast<xmlChar*>(&node->properties); }

// Needs text.size() < kInlineText, which both callers check first; one byte more would put the NUL
// past nsDef.
void PutInline(xmlNode* node, std::string_view text) {
  xmlChar* place = InlineContent(node);
  std::memcpy(place, text.data(), text.size());
  place[text.size()] = 0;
  node->content = place;
}

// True when `text` is well-formed UTF-8 made of characters that XML 1.0 allows.
bool HoldsXmlCharactersOnly(const xmlChar* text) {
  if (!text) return true;
  while (*text) {
    const xmlChar lead = *text;
    if (lead >= 0x20 && lead < 0x80) {  // printable ASCII, the bulk of most texts
      ++text;
      continue;
    }
    std::uint32_t c = 0;
    int length = 0;
    if (lead < 0x80) {
      c = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07;
      length = 4;
    } else {
      return false;
    }
    // For E2 82 AC, c starts as 0x2, becomes 0x82, then 0x20AC.
    for (int i = 1; i < length; ++i) {
      if ((text[i] & 0xC0) != 0x80) return false;  // also stops at the terminating NUL
      c = c << 6 | (text[i] & 0x3F);
    }
    // Indexed by sequence length: C1 BF decodes to 0x7F, below the two-byte minimum 0x80, and is
    // refused.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length]) return false;  // an overlong form
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) return false;
    text += length;
  }
  return true;
}

// The name is compared by address because libxml2 marks text to be written unescaped with a
// different static name. Adjacent text nodes fail since parsing would join them into one.
bool IsPlainText(const xmlNode* node) {
  return node->type == XML_TEXT_NODE && node->name == xmlStringText &&
         HoldsXmlCharactersOnly(node->content) &&
         !(node->next && node->next->type == XML_TEXT_NODE);
}

bool IsPlainElement(const xmlNode* node) {
  if (node->ns || node->nsDef) return false;
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
    if (attr->ns) return false;
    for (const xmlNode* text = attr->children; text; text = text->next)
      if (text->type != XML_TEXT_NODE || !HoldsXmlCharactersOnly(text->content)) return false;
  }
  return true;
}

}  // namespace

// The child's prev is taken from the reference or parent before either is overwritten. Placing B
// before C in A, C gives B->prev = A, then A->next = B and C->prev = B. The child's doc field is
// left as it is.
void Link(xmlNode* parent, xmlNode* child, xmlNode* reference) {
  child->parent = parent;
  child->next = reference;
  child->prev = reference ? reference->prev : parent->last;
  if (child->prev)
    child->prev->next = child;
  else
    parent->children = child;
  if (reference)
    reference->prev = child;
  else
    parent->last = child;
}

bool IsWhiteSpaceOnly(const xmlChar* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (!IsXmlSpace(*text)) return false;
  return true;
}

bool IsWhiteSpaceOnly(std::string_view text) {
  for (const char c : text)
    if (!IsXmlSpace(static_cast<xmlChar>(c))) return false;
  return true;
}

xmlNode* NewText(xmlDoc* doc, std::string_view text) {
  if (text.size() >= kInlineText)
    return xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(text.data()),
                            static_cast<int>(text.size()));
  xmlNode* node = xmlNewDocTextLen(doc, nullptr, 0);
  if (node) PutInline(node, text);
  return node;
}

bool SetTextContent(xmlNode* node, std::string_view text) {
  if (text.size() >= kInlineText || node->type != XML_TEXT_NODE) {
    xmlNodeSetContentLen(node, reinterpret_cast<const xmlChar*>(text.data()),
                         static_cast<int>(text.size()));
    // An allocation failure shows only as null content, which is legitimate when the new text is
    // empty.
    return text.empty() || node->content;
  }
  // Old content may be inline, owned by the document's dictionary, or separately allocated; only
  // the last may be freed. It goes before the copy, so `text` must not view this node's old
  // content.
  xmlChar* old = node->content;
  if (old && old != InlineContent(node) &&
      !(node->doc && node->doc->dict && xmlDictOwns(node->doc->dict, old)))
    xmlFree(old);
  PutInline(node, text);
  return true;
}

bool KeepsWhiteSpaceText(const xmlNode* parent) {
  // The white space of an xsl:text element is the text a style sheet writes out.
  static const xmlChar kXsltNamespace[] = "http://www.w3.org/1999/XSL/Transform";
  const bool xsltText = parent && parent->type == XML_ELEMENT_NODE && parent->ns &&
                        xmlStrEqual(parent->ns->href, kXsltNamespace) &&
                        xmlStrEqual(parent->name, reinterpret_cast<const xmlChar*>("text"));
  // xml:space is inherited, so the nearest ancestor that sets it decides; 1 means "preserve".
  return xsltText || xmlNodeGetSpacePreserve(parent) == 1;
}

std::vector<xmlNode*> UnlinkWhiteSpaceText(xmlDoc* doc) {
  std::vector<xmlNode*> removed;
  xmlNode* node = doc->children;
  while (node) {
    if (node->type == XML_ELEMENT_NODE && node->children) {
      node = node->children;
      continue;
    }
    // Both links are saved first because unlinking clears them in the node.
    xmlNode* next = node->next;
    xmlNode* parent = node->parent;
    if (node->type == XML_TEXT_NODE && IsWhiteSpaceOnly(node->content) &&
        !KeepsWhiteSpaceText(parent)) {
      xmlUnlinkNode(node);
      removed.push_back(node);
    }
    // Climbs past finished elements to the next sibling; reaching the document node ends the walk.
    while (!next && parent && parent->type == XML_ELEMENT_NODE) {
      next = parent->next;
      parent = parent->parent;
    }
    node = next;
  }
  return removed;
}

// Null or empty content counts as white space here too.
bool HoldsWhiteSpaceText(xmlDoc* doc) {
  for (xmlNode* top = doc->children; top; top = top->next)
    if (!AllInSubtree(top, [](const xmlNode* node) {
          return node->type != XML_TEXT_NODE || !IsWhiteSpaceOnly(node->content);
        }))
      return true;
  return false;
}

bool WritesBackAsParsed(const xmlDoc* doc) {
  const xmlNode* root = doc->children;
  if (!root || root->next || root->type != XML_ELEMENT_NODE || doc->intSubset || doc->extSubset)
    return false;
  bool plain = true;
  ForEachInSubtree(const_cast<xmlNode*>(root), [&plain](const xmlNode* node) {
    // The walk cannot stop early, so this keeps a later plain node from overwriting a failure.
    if (!plain) return;
    if (node->type == XML_ELEMENT_NODE)
      plain = IsPlainElement(node);
    else
      plain = IsPlainText(node);
  });
  return plain;
}

}  // namespace platform::xmldom::detail
