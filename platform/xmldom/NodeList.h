#pragma once
// Lists of nodes: the live list of a node's children and the fixed result of an XPath
// selection. Both answer their length and the node at an index (null outside 0..Length-1).
// Not thread-safe, like the document they belong to.

#include <cstdint>
#include <vector>

#include "platform/automation/Ref.h"
#include "platform/xmldom/Document.h"
#include "platform/xmldom/Node.h"

namespace platform::xmldom {

class NodeList : public automation::TInterfacedObject<automation::IInterface> {
 public:
  virtual int Length() const = 0;
  virtual Node Item(int index) const = 0;
};

// The children of one node, read from the tree at every call, so it follows later edits. Length
// is kept by the document; walking in order, or to either end, costs O(1) a step.
class ChildNodeList final : public NodeList {
 public:
  explicit ChildNodeList(Node parent) : parent_(std::move(parent)) {}
  int Length() const override;
  Node Item(int index) const override;

 private:
  Node parent_;
  // The last node reached, valid while the document reports the same edit stamp for parent_.
  mutable int cachedIndex_ = -1;
  mutable _xmlNode* cachedNode_ = nullptr;
  mutable std::uint64_t cachedStamp_ = 0;
};

// The nodes an XPath expression selected, fixed at selection time. The list holds each of them
// as a Node handle does, so they stay valid when they leave the tree.
class StaticNodeList final : public NodeList {
 public:
  StaticNodeList(automation::Ref<Document> document, std::vector<_xmlNode*> nodes);
  ~StaticNodeList() override;
  StaticNodeList(const StaticNodeList&) = delete;
  StaticNodeList& operator=(const StaticNodeList&) = delete;
  int Length() const override { return static_cast<int>(nodes_.size()); }
  Node Item(int index) const override;

 private:
  automation::Ref<Document> document_;
  std::vector<_xmlNode*> nodes_;
};

}  // namespace platform::xmldom
