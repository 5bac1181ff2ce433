#include "platform/xmldom/Tree.h"

namespace platform::xmldom::detail {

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

}  // namespace platform::xmldom::detail
