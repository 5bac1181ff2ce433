#pragma once
// A handle on one node of a Document: navigation, text, XML, attributes, tree edits and XPath.
//
// A Node holds a counted reference to its document and keeps its node allocated: a document
// frees a node that left the tree only once no handle points at it or at a node below it (see
// Document), so a handle stays valid for as long as it exists. A null handle
// (default-constructed) stands for "no node". Handles are values: copying one copies the
// reference, not the node. Not thread-safe: a document and its nodes are used by one thread at
// a time (they may be handed from one thread to another).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/Ref.h"

struct _xmlNode;

namespace platform::xmldom {

class Document;
class NodeList;

enum class NodeType {
  Element,
  Attribute,
  Text,
  CDATASection,
  EntityReference,
  ProcessingInstruction,
  Comment,
  Document,
  DocumentType,
  Other
};

// One namespace declaration of an element: prefix (empty for the default namespace) and URI.
struct NamespaceDeclaration {
  std::string prefix;
  std::string uri;
};

class Node {
 public:
  Node();
  // For the files of this folder: wraps a libxml2 node of `document`.
  Node(automation::Ref<Document> document, _xmlNode* node);
  Node(const Node& other);
  Node(Node&& other) noexcept;
  Node& operator=(Node other) noexcept;
  ~Node();

  explicit operator bool() const { return node_ != nullptr; }
  friend bool operator==(const Node& a, const Node& b) { return a.node_ == b.node_; }

  // The rest requires a non-null handle.
  NodeType Type() const;
  // The node's name: the qualified name of an element or attribute, the target of a processing
  // instruction, "#text", "#cdata-section", "#comment" or "#document".
  std::string Name() const;
  // True when Name() is `name`, told without building the name.
  bool NameIs(std::string_view name) const;
  // All the text beneath the node, concatenated (an attribute's value, a text node's content).
  std::string Text() const;
  // Replaces the node's content by `text`, taken literally (never parsed as markup). An element
  // or attribute loses all its children and gets one text node (none when `text` is empty).
  void SetText(std::string_view text) const;
  // Renames this element to `name`, in the namespace it has. Throws EDOMError when this is not
  // an element or `name` is not a valid name.
  void SetName(std::string_view name) const;
  // The node's XML; for the document node, the whole document (see Document::XML).
  std::string XML() const;

  // The DOM's relations: an attribute and the document node have no parent and no siblings.
  Node Parent() const;
  Node FirstChild() const;
  Node LastChild() const;
  Node PreviousSibling() const;
  Node NextSibling() const;
  // The live list of the node's children: it follows later edits.
  automation::Ref<NodeList> ChildNodes() const;
  // For each of `names` (qualified names), the first child element of that name; null where
  // there is none. One walk over the children that builds no name, for the callers that read
  // many fields of many records.
  std::vector<Node> FirstChildElements(std::span<const std::string_view> names) const;
  // The elements of this node's subtree, itself first, in document order, whose qualified name
  // is one of `names` with ASCII letters in either case, each with the index of its name (the
  // first that fits). One walk over the tree that makes a handle only for the elements it
  // gives, for the callers that rename a few names in a whole listing.
  std::vector<std::pair<Node, size_t>> SubtreeElementsNamed(
      std::span<const std::string_view> names) const;

  // The namespace declarations written on this element (xmlns and xmlns:prefix attributes).
  std::vector<NamespaceDeclaration> NamespaceDeclarations() const;
  // Whether this is an element with at least one attribute.
  bool HasAttributes() const;
  // The qualified names of this element's attributes, in their order; empty for other nodes.
  std::vector<std::string> AttributeNames() const;
  // The value of attribute `name` of this element; nothing when it has none.
  std::optional<std::string> GetAttribute(std::string_view name) const;
  // Sets attribute `name` of this element to `value` (taken literally). Throws EDOMError when
  // this is not an element or `name` is not a valid name.
  void SetAttribute(std::string_view name, std::string_view value) const;

  // Tree edits. `child` must belong to the same document; a child that has a parent is moved.
  // Throw EDOMError for edits the tree does not allow (a second root element, text at the top
  // level, a node under itself, a reference node that is not a child of this node, ...).
  Node AppendChild(const Node& child) const;
  // Inserts `child` before `reference`, or at the end when `reference` is null.
  Node InsertBefore(const Node& child, const Node& reference) const;
  // AppendChild of a new element `name` holding `text` (no text node when empty): the same
  // tree and errors as CreateElement, AppendChild and SetText, in one step.
  Node AppendElement(std::string_view name, std::string_view text) const;
  // Removes `child` from this node and returns it; it lives on while handles point into it.
  Node RemoveChild(const Node& child) const;
  // A copy of this node (with its subtree when `deep`) in the same document, without a parent.
  Node CloneNode(bool deep) const;

  // XPath 1.0 from this node, with the document's selection namespaces. SelectNodes returns the
  // selected nodes in document order; SelectSingleNode the first of them, or null. Throw
  // EDOMError for a syntax error or an expression that does not select nodes.
  automation::Ref<NodeList> SelectNodes(std::string_view xpath) const;
  Node SelectSingleNode(std::string_view xpath) const;

  const automation::Ref<Document>& OwnerDocument() const { return document_; }
  // For the files of this folder: the libxml2 node.
  _xmlNode* Raw() const { return node_; }

 private:
  Node Wrap(_xmlNode* node) const;
  Node Insert(const Node& child, _xmlNode* reference) const;
  void ReplaceChildrenByText(std::string_view text) const;

  automation::Ref<Document> document_;
  _xmlNode* node_ = nullptr;
};

// True for one unprefixed element name in plain ASCII ("Price", "Post_Code"): a letter or '_',
// then letters, digits, '_' and '-'. As an XPath it selects the children of that name and of no
// namespace, which SelectNodes answers by walking the children.
bool IsPlainElementName(std::string_view name);

}  // namespace platform::xmldom
