// Node: the edits of the tree (insert, move, remove, clone, set text), with the document's
// bookkeeping of child counts and of the nodes that leave the tree.
#include <string>

#include "platform/xmldom/Document.h"
#include "platform/xmldom/Errors.h"
#include "platform/xmldom/LibXml.h"
#include "platform/xmldom/Names.h"
#include "platform/xmldom/Node.h"
#include "platform/xmldom/Tree.h"

namespace platform::xmldom {
namespace {

// Changes libxml2 trees on behalf of Node while keeping the owning document informed. AppendChild
// and InsertBefore both end in Insert, which validates through CheckInsert and this parent/child
// table before it touches a link, so a refused edit leaves the tree as it was. The document hears
// of each child added or removed, and of nodes gaining or losing a parent. Setting text either
// rewrites a node's own content or swaps an element's or attribute's children.
bool Allows(NodeType parent, NodeType child) {
  switch (parent) {
    case NodeType::Element:
      return child == NodeType::Element || child == NodeType::Text ||
             child == NodeType::CDATASection || child == NodeType::EntityReference ||
             child == NodeType::ProcessingInstruction || child == NodeType::Comment;
    case NodeType::Document:
      return child == NodeType::Element || child == NodeType::ProcessingInstruction ||
             child == NodeType::Comment;
    case NodeType::Attribute:
      return child == NodeType::Text || child == NodeType::EntityReference;
    default:
      return false;
  }
}

void CheckInsert(const Node& parent, const Node& child) {
  if (!child) throw EDOMError("No node to insert");
  if (child.OwnerDocument().get() != parent.OwnerDocument().get())
    throw EDOMError("The node belongs to another document; import it first");
  if (!Allows(parent.Type(), child.Type()))
    throw EDOMError("A node of type " + child.Name() + " cannot be inserted under " +
                    parent.Name());
  // Comparing with `child` lets the present root be inserted again, for instance to move it behind
  // a top-level comment.
  if (parent.Type() == NodeType::Document && child.Type() == NodeType::Element) {
    const Node root = parent.OwnerDocument()->DocumentElement();
    if (root && !(root == child))
      throw EDOMError("Only one top level element is allowed in an XML document");
  }
  // The walk starts at the parent itself, so both a node put into itself and one put below its own
  // descendant are refused; either would make a cycle.
  for (const xmlNode* above = parent.Raw(); above; above = above->parent)
    if (above == child.Raw()) throw EDOMError("A node cannot be inserted under itself");
}

// A moved element no longer sits where its document-order number says.
void ForgetDocumentOrder(xmlNode* top) {
  detail::ForEachInSubtree(top, [](xmlNode* node) {
    if (node->type == XML_ELEMENT_NODE) node->content = nullptr;
  });
}

}  // namespace

Node Node::AppendChild(const Node& child) const { return Insert(child, nullptr); }

Node Node::InsertBefore(const Node& child, const Node& reference) const {
  // An attribute's raw parent pointer is its element, so the parent comparison alone would accept
  // one as a reference although it is not among the children.
  if (reference && (reference.Type() == NodeType::Attribute || reference.Raw()->parent != node_))
    throw EDOMError("The reference node is not a child of this node");
  return Insert(child, reference.Raw());
}

Node Node::Insert(const Node& child, xmlNode* reference) const {
  CheckInsert(*this, child);
  xmlNode* node = child.Raw();
  // Inserting a node before itself must stop here: once unlinked, it could no longer serve as the
  // reference.
  if (node == reference) return child;  // already in place
  // Read before unlinking, which clears the parent pointer that this flag and ChildRemoved depend
  // on.
  const bool moved = node->parent != nullptr;
  if (moved) {
    document_->ChildRemoved(node->parent);
    xmlUnlinkNode(node);
    ForgetDocumentOrder(node);
  }
  detail::Link(node_, node, reference);
  if (!moved) document_->Attached(node);
  document_->ChildAdded(node_);
  // A moved element may still point at namespaces declared on its former ancestors. This runs
  // after linking because the search for matching declarations goes up through the new ones.
  if (moved && node->type == XML_ELEMENT_NODE) xmlReconciliateNs(node_->doc, node);
  return child;
}

Node Node::AppendElement(std::string_view name, std::string_view text) const {
  // Other parents take the general path, so a document node still gets the single-root check and a
  // parent that allows no elements still throws.
  if (node_->type != XML_ELEMENT_NODE) {
    const Node element = AppendChild(document_->CreateElement(name));
    if (!text.empty()) element.SetText(text);
    return element;
  }
  // A new element under an element: none of the insertion's checks can fail, and the element
  // is linked before any handle holds it.
  xmlNode* element = xmlNewDocNodeEatName(
      node_->doc, nullptr, const_cast<xmlChar*>(document_->ElementName(name)), nullptr);
  if (!element) throw EDOMError("Out of memory");
  if (!text.empty()) {
    xmlNode* content = detail::NewText(node_->doc, text);
    if (!content) {
      // Nothing is linked to the tree yet, so the new element is freed directly and the parent
      // stays unchanged.
      xmlFreeNode(element);
      throw EDOMError("Out of memory");
    }
    if (detail::IsWhiteSpaceOnly(text)) document_->mayHoldWhiteSpaceText_ = true;
    detail::Link(element, content, nullptr);
  }
  detail::Link(node_, element, nullptr);
  document_->ChildAdded(node_);
  return Wrap(element);
}

Node Node::RemoveChild(const Node& child) const {
  if (!child || child.Type() == NodeType::Attribute || child.Raw()->parent != node_)
    throw EDOMError("The node is not a child of this node");
  document_->ChildRemoved(node_);
  xmlUnlinkNode(child.Raw());
  // Comes after unlinking, since the document may only take charge of a node that is out of the
  // tree.
  document_->Detached(child.Raw());  // held by `child`
  return child;
}

Node Node::CloneNode(bool deep) const { return document_->ImportNode(*this, deep); }

void Node::SetText(std::string_view text) const {
  switch (node_->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      if (detail::IsWhiteSpaceOnly(text)) document_->mayHoldWhiteSpaceText_ = true;
      if (!detail::SetTextContent(node_, text)) throw EDOMError("Out of memory");
      return;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      ReplaceChildrenByText(text);
      return;
    default:
      throw EDOMError("The text of a node of type " + Name() + " cannot be set");
  }
}

void Node::SetName(std::string_view name) const {
  if (node_->type != XML_ELEMENT_NODE)
    throw EDOMError("A node of type " + Name() + " has no name to set");
  // The checked copy is also null-terminated, which libxml2 needs and a string_view does not
  // promise.
  const std::string qname = detail::CheckedName(name, "element");
  xmlNodeSetName(node_, detail::Xml(qname));
}

void Node::ReplaceChildrenByText(std::string_view text) const {
  if (!text.empty() && detail::IsWhiteSpaceOnly(text)) document_->mayHoldWhiteSpaceText_ = true;
  xmlNode* only = node_->children;
  // Reusing the node keeps handles to it in the tree, showing the new text, and the child count
  // stays 1. Empty text must go on to the loop, as it leaves no text node.
  if (!text.empty() && only && !only->next && only->type == XML_TEXT_NODE) {
    // Same shape: one text node.
    if (!detail::SetTextContent(only, text)) throw EDOMError("Out of memory");
    return;
  }
  // Unlinking advances `children`, which ends the loop. With "y" set on <a>x<b/></a>, two passes
  // detach x and b, then one text node is linked.
  while (xmlNode* child = node_->children) {
    xmlUnlinkNode(child);
    document_->Detached(child);
  }
  if (!text.empty()) {
    xmlNode* node = detail::NewText(node_->doc, text);
    if (!node) throw EDOMError("Out of memory");
    detail::Link(node_, node, nullptr);
  }
  // One notice covers the whole exchange in place of one per child; the node now has one child, or
  // none for empty text.
  document_->ChildrenReplaced(node_);
}

}  // namespace platform::xmldom
