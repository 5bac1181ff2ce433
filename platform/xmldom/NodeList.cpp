#include "platform/xmldom/NodeList.h"

#include <algorithm>

#include "platform/xmldom/LibXml.h"

namespace platform::xmldom {

int ChildNodeList::Length() const {
  return parent_.OwnerDocument()->ChildList(parent_.Raw()).count;
}

Node ChildNodeList::Item(int index) const {
  if (index < 0) return {};
  Document& document = *parent_.OwnerDocument();
  xmlNode* parent = parent_.Raw();
  const Document::ChildListState state = document.ChildList(parent);
  if (index >= state.count) return {};
  // Walk from the nearest known position: the first child, the last, or the last one reached.
  const int fromEnd = state.count - 1 - index;
  int at = index <= fromEnd ? 0 : state.count - 1;
  xmlNode* node = index <= fromEnd ? parent->children : parent->last;
  if (cachedStamp_ == state.stamp && cachedNode_ &&
      std::abs(cachedIndex_ - index) < std::min(index, fromEnd)) {
    at = cachedIndex_;
    node = cachedNode_;
  }
  for (; node && at < index; ++at) node = node->next;
  for (; node && at > index; --at) node = node->prev;
  if (!node) return {};
  cachedIndex_ = index;
  cachedNode_ = node;
  cachedStamp_ = state.stamp;
  return Node(parent_.OwnerDocument(), node);
}

Node StaticNodeList::Item(int index) const {
  if (index < 0 || index >= Length()) return {};
  return Node(document_, nodes_[static_cast<std::size_t>(index)]);
}

}  // namespace platform::xmldom
