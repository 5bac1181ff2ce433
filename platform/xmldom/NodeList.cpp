#include "platform/xmldom/NodeList.h"

#include <algorithm>

#include "platform/xmldom/LibXml.h"
#include "platform/xmldom/Marks.h"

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

StaticNodeList::StaticNodeList(automation::Ref<Document> document, std::vector<xmlNode*> nodes)
    : document_(std::move(document)), nodes_(std::move(nodes)) {
  for (xmlNode* node : nodes_) detail::Hold(node);
}

StaticNodeList::~StaticNodeList() {
  // Last to first, so that the nodes below a removed top are let go before the top is.
  for (auto node = nodes_.rbegin(); node != nodes_.rend(); ++node)
    if (detail::Unhold(*node)) document_->Released(*node);
}

Node StaticNodeList::Item(int index) const {
  if (index < 0 || index >= Length()) return {};
  return Node(document_, nodes_[static_cast<std::size_t>(index)]);
}

}  // namespace platform::xmldom
