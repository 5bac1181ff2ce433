#pragma once
// Internal to platform/xmldom: what a document notes on each of its nodes, in the node's
// _private field (left to the application by libxml2, zero in every node it makes, never
// copied): how many handles point at the node (Node objects and the nodes of XPath results),
// and three marks. The document frees a node that left its tree once no handle points into it,
// and these say when that may be.

#include <cstdint>

#include "platform/xmldom/LibXml.h"

namespace platform::xmldom::detail {

// The document may hold a child-list entry (a count and a stamp) for the node.
constexpr std::uintptr_t kMayHaveChildList = 1;
// The top of a subtree outside the tree (new or removed) that the document keeps.
constexpr std::uintptr_t kDetachedTop = 2;
// Such a top whose subtree stays until the document dies: a node below it was still held, or
// is of a kind other parts of the document may point at, when its last handle went.
constexpr std::uintptr_t kStaysAlive = 4;
constexpr std::uintptr_t kOneHandle = 8;

inline std::uintptr_t Marks(const xmlNode* node) {
  return reinterpret_cast<std::uintptr_t>(node->_private);
}
inline void SetMarks(xmlNode* node, std::uintptr_t marks) {
  node->_private = reinterpret_cast<void*>(marks);
}
inline bool IsHeld(const xmlNode* node) { return Marks(node) >= kOneHandle; }
inline void Hold(xmlNode* node) { SetMarks(node, Marks(node) + kOneHandle); }
// Drops one handle. True when that was the last handle on a detached top whose subtree may go.
inline bool Unhold(xmlNode* node) {
  const std::uintptr_t marks = Marks(node) - kOneHandle;
  SetMarks(node, marks);
  return (marks & ~(kOneHandle - 1)) == 0 && (marks & (kDetachedTop | kStaysAlive)) == kDetachedTop;
}

}  // namespace platform::xmldom::detail
