#pragma once
// Internal to platform/xmldom: pointer-level walks and links of libxml2 trees.

#include "platform/xmldom/LibXml.h"

namespace platform::xmldom::detail {

// Calls visit(node) for `top` and every node below it, in document order. Iterative, so deep
// trees cannot exhaust the stack; an entity reference's children (its declaration's) are
// skipped. `visit` must not unlink the nodes it is given.
template <class Visit>
void ForEachInSubtree(xmlNode* top, Visit visit) {
  xmlNode* node = top;
  while (node) {
    visit(node);
    if (node->children && node->type != XML_ENTITY_REF_NODE) {
      node = node->children;
      continue;
    }
    while (node != top && !node->next) node = node->parent;
    node = node == top ? nullptr : node->next;
  }
}

// Links `child`, which has no parent, under `parent`: before `reference`, or last when it is
// null. Unlike libxml2's own calls this never merges adjacent text nodes (which frees one).
void Link(xmlNode* parent, xmlNode* child, xmlNode* reference);

}  // namespace platform::xmldom::detail
