// Node: type, names, text, XML, navigation, attributes and XPath. The edits are in NodeTree.cpp.
#include "platform/xmldom/Node.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/os/AsciiCase.h"
#include "platform/xmldom/Document.h"
#include "platform/xmldom/Errors.h"
#include "platform/xmldom/LibXml.h"
#include "platform/xmldom/Marks.h"
#include "platform/xmldom/Names.h"
#include "platform/xmldom/NodeList.h"
#include "platform/xmldom/Serializer.h"
#include "platform/xmldom/XPath.h"

namespace platform::xmldom {
namespace {

std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
  std::string qname;
  // A default namespace has no prefix, so its elements get their bare name.
  if (ns && ns->prefix) qname.append(reinterpret_cast<const char*>(ns->prefix)).append(":");
  return qname.append(detail::Text(name));
}

// An attribute of `element` by its name as written: "prefix:local" with a prefix declared in
// scope, else a name without namespace.
xmlAttr* FindAttribute(xmlNode* element, const std::string& name) {
  const xmlChar* local = detail::Xml(name);
  const xmlChar* uri = nullptr;
  const std::size_t colon = name.find(':');
  // Declared outside the block because local points into it during the loop below.
  std::string localName;
  if (colon != std::string::npos) {
    // For "x:id" with x declared, the search is for "id" in the namespace of x. With x undeclared,
    // local stays "x:id" and uri null, which finds an attribute stored under that whole name, as
    // SetAttribute makes it.
    if (const xmlNs* ns = xmlSearchNs(element->doc, element, detail::Xml(name.substr(0, colon)))) {
      localName = name.substr(colon + 1);
      local = detail::Xml(localName);
      uri = ns->href;
    }
  }
  for (xmlAttr* attr = element->properties; attr; attr = attr->next) {
    if (!xmlStrEqual(attr->name, local)) continue;
    // Namespaces are compared by URI, so another prefix bound to the same URI matches too. A name
    // without prefix skips attributes that have a namespace, since a default namespace does not
    // apply to attributes.
    if (uri ? (attr->ns && xmlStrEqual(attr->ns->href, uri)) : !attr->ns) return attr;
  }
  return nullptr;
}

// The children the DOM shows: an entity reference's children belong to its declaration.
bool ShowsChildren(const xmlNode* node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE ||
         node->type == XML_ATTRIBUTE_NODE;
}

// True when the qualified name of `element` is `qname`, compared without building it.
bool HasQualifiedName(const xmlNode* element, std::string_view qname) {
  // For the prefix "xsl" and the name "xsl:if", the size test keeps index 3 in range, the colon is
  // found there, and "if" is left to compare. A prefixed element does not match its bare local
  // name.
  if (element->ns && element->ns->prefix) {
    const std::string_view prefix = reinterpret_cast<const char*>(element->ns->prefix);
    if (qname.size() <= prefix.size() || !qname.starts_with(prefix) || qname[prefix.size()] != ':')
      return false;
    qname.remove_prefix(prefix.size() + 1);
  }
  return qname == reinterpret_cast<const char*>(element->name);
}

// True when the node's name is `name`, which holds no NUL, read without measuring the name.
bool HasName(const xmlNode* node, std::string_view name) {
  const char* own = reinterpret_cast<const char*>(node->name);
  // If the node's name is the shorter one, strncmp already differs at its terminator, so
  // own[name.size()] is read only within the string. For "items" against "item" the first four
  // bytes agree, but own[4] is 's', hence no match.
  return std::strncmp(own, name.data(), name.size()) == 0 && own[name.size()] == '\0';
}

bool HasSiblings(const xmlNode* node) {
  // An attribute's prev and next link the other attributes of its element, which the DOM does not
  // show as siblings; its parent is withheld by the same test.
  return node->type != XML_ATTRIBUTE_NODE && node->type != XML_DOCUMENT_NODE;
}

}  // namespace

Node::Node() = default;
Node::Node(automation::Ref<Document> document, xmlNode* node)
    : document_(std::move(document)), node_(node) {
  if (node_) detail::Hold(node_);
}
Node::Node(const Node& other) : document_(other.document_), node_(other.node_) {
  if (node_) detail::Hold(node_);
}
// The handle moves with the pointer, so the count on the node stays as it is and the emptied
// source releases nothing.
Node::Node(Node&& other) noexcept
    : document_(std::move(other.document_)), node_(std::exchange(other.node_, nullptr)) {}
// The parameter already holds its own handle. After the swap it carries the old node together with
// the old document, and its destructor releases them as a pair, so self-assignment needs no
// special case.
Node& Node::operator=(Node other) noexcept {
  std::swap(document_, other.document_);
  std::swap(node_, other.node_);
  return *this;
}
Node::~Node() {
  // Unhold is true for the last handle on a detached top that may go; a node in the tree just
  // loses a count. document_ is destroyed after this body, so the document is still referenced
  // during the call.
  if (node_ && detail::Unhold(node_)) document_->Released(node_);
}

Node Node::Wrap(xmlNode* node) const { return node ? Node(document_, node) : Node(); }

NodeType Node::Type() const {
  // node_ is read without a null check here and in the other readers, so they need a handle that
  // holds a node.
  switch (node_->type) {
    case XML_ELEMENT_NODE:
      return NodeType::Element;
    case XML_ATTRIBUTE_NODE:
      return NodeType::Attribute;
    case XML_TEXT_NODE:
      return NodeType::Text;
    case XML_CDATA_SECTION_NODE:
      return NodeType::CDATASection;
    case XML_ENTITY_REF_NODE:
      return NodeType::EntityReference;
    case XML_PI_NODE:
      return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE:
      return NodeType::Comment;
    case XML_DOCUMENT_NODE:
      return NodeType::Document;
    case XML_DTD_NODE:
      return NodeType::DocumentType;
    default:
      return NodeType::Other;
  }
}

std::string Node::Name() const {
  switch (node_->type) {
    case XML_ELEMENT_NODE:
      return QualifiedName(node_->name, node_->ns);
    case XML_ATTRIBUTE_NODE: {
      // The fields libxml2 declares common to all node types end at doc, so ns is read through the
      // attribute's own type.
      const auto* attr = reinterpret_cast<const xmlAttr*>(node_);
      return QualifiedName(attr->name, attr->ns);
    }
    case XML_TEXT_NODE:
      return "#text";
    case XML_CDATA_SECTION_NODE:
      return "#cdata-section";
    case XML_COMMENT_NODE:
      return "#comment";
    case XML_DOCUMENT_NODE:
      return "#document";
    default:
      return detail::Text(node_->name);
  }
}

bool Node::NameIs(std::string_view name) const {
  if (node_->type == XML_ELEMENT_NODE) return HasQualifiedName(node_, name);
  return Name() == name;
}

std::string Node::Text() const {
  // The usual field, an element of one text node or none, is read without libxml2's buffer.
  if (node_->type == XML_ELEMENT_NODE) {
    const xmlNode* child = node_->children;
    if (!child) return {};
    if (!child->next && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE))
      return child->content ? std::string(reinterpret_cast<const char*>(child->content))
                            : std::string();
  }
  // Mixed content is collected from all levels: an element holding "x" and a child element with
  // "y" gives "xy". Take frees the buffer that libxml2 allocates.
  return detail::Take(xmlNodeGetContent(node_));
}

std::string Node::XML() const {
  if (node_->type == XML_DOCUMENT_NODE) return document_->XML();
  return detail::NodeXML(node_);
}

Node Node::Parent() const { return HasSiblings(node_) ? Wrap(node_->parent) : Node(); }
Node Node::FirstChild() const { return ShowsChildren(node_) ? Wrap(node_->children) : Node(); }
Node Node::LastChild() const { return ShowsChildren(node_) ? Wrap(node_->last) : Node(); }
Node Node::PreviousSibling() const { return HasSiblings(node_) ? Wrap(node_->prev) : Node(); }
Node Node::NextSibling() const { return HasSiblings(node_) ? Wrap(node_->next) : Node(); }

automation::Ref<NodeList> Node::ChildNodes() const {
  return automation::Ref<NodeList>(new ChildNodeList(*this));
}

std::vector<Node> Node::FirstChildElements(std::span<const std::string_view> names) const {
  // One slot per name, in the order of names; a slot stays an empty Node when no child matches. A
  // name listed twice gets the same child in both slots.
  std::vector<Node> found(names.size());
  if (!ShowsChildren(node_)) return found;
  // Beyond a few, the names are chained by length (the longest ones sharing the last chain): a
  // child without prefix is then compared with the names of its length only.
  const bool chained = names.size() > 4;
  constexpr size_t kNone = static_cast<size_t>(-1);
  // Lengths 0 to 30 have a chain each; 31 and above share the last.
  std::array<size_t, 32> chains;
  chains.fill(kNone);
  // The next name of each chain; on the stack for the usual few dozen names.
  std::array<size_t, 64> nextOnStack;
  std::vector<size_t> nextOnHeap(names.size() > nextOnStack.size() ? names.size() : 0);
  size_t* const next = nextOnHeap.empty() ? nextOnStack.data() : nextOnHeap.data();
  const auto chain = [&](size_t length) -> size_t& {
    return chains[std::min(length, chains.size() - 1)];
  };
  // Filling from the back puts the lowest index at the head. For "id", "name", "to", "city", "zip"
  // the chain of length 2 runs 0, 2, end. Each entry of next that a chain can reach is written
  // here, so the stack array needs no initial values.
  for (size_t i = chained ? names.size() : 0; i-- > 0;)
    next[i] = std::exchange(chain(names[i].size()), i);
  size_t missing = names.size();
  const auto take = [&](size_t i, xmlNode* child) {
    if (found[i]) return;
    found[i] = Wrap(child);
    --missing;
  };
  // The walk stops once every name has its child, so take must lower missing once per slot.
  for (xmlNode* child = node_->children; child && missing > 0; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (child->ns && child->ns->prefix) {
      // A prefixed child is compared by its full name with each entry. One in a default namespace
      // takes the path below and matches by bare name, unlike in SelectNodes, where a plain name
      // requires no namespace.
      for (size_t i = 0; i < names.size(); ++i)
        if (!found[i] && HasQualifiedName(child, names[i])) take(i, child);
      continue;
    }
    const std::string_view own = reinterpret_cast<const char*>(child->name);
    if (!chained) {
      for (size_t i = 0; i < names.size(); ++i)
        if (own == names[i]) take(i, child);
      continue;
    }
    // The length test matters on the shared last chain, where names of different lengths meet. The
    // test for an empty name guards front().
    for (size_t i = chain(own.size()); i != kNone; i = next[i])
      if (own.size() == names[i].size() && (own.empty() || own.front() == names[i].front()) &&
          own == names[i])
        take(i, child);
  }
  return found;
}

std::vector<std::pair<Node, size_t>> Node::SubtreeElementsNamed(
    std::span<const std::string_view> names) const {
  std::vector<std::pair<Node, size_t>> found;
  const auto nameIndex = [&](const xmlNode* element) {
    std::string qualified;
    std::string_view name = reinterpret_cast<const char*>(element->name);
    // The view points into qualified, which therefore has to outlive the comparisons below.
    if (element->ns && element->ns->prefix)
      name = qualified = QualifiedName(element->name, element->ns);
    for (size_t i = 0; i < names.size(); ++i)
      if (os::SameAsciiText(name, names[i])) return i;
    return names.size();
  };
  // Starts with the node itself and needs no stack. For a with children b and d, and c inside b,
  // the order is a, b, c, d; the climb from d ends at a, whose own next sibling is not followed.
  // Entity references are not entered, because the parent links of their children lead to the
  // declaration and not back here.
  for (xmlNode* node = node_; node;) {
    if (node->type == XML_ELEMENT_NODE)
      if (const size_t i = nameIndex(node); i < names.size()) found.emplace_back(Wrap(node), i);
    // The next node in document order, never leaving the subtree.
    if (ShowsChildren(node) && node->children) {
      node = node->children;
      continue;
    }
    while (node != node_ && !node->next) node = node->parent;
    node = node == node_ ? nullptr : node->next;
  }
  return found;
}

bool Node::HasAttributes() const {
  // properties and nsDef are fields of elements, so the type test has to come before reading them.
  return node_->type == XML_ELEMENT_NODE && node_->properties != nullptr;
}

std::vector<std::string> Node::AttributeNames() const {
  std::vector<std::string> names;
  if (node_->type != XML_ELEMENT_NODE) return names;
  for (const xmlAttr* attr = node_->properties; attr; attr = attr->next)
    names.push_back(QualifiedName(attr->name, attr->ns));
  return names;
}

std::vector<NamespaceDeclaration> Node::NamespaceDeclarations() const {
  std::vector<NamespaceDeclaration> declarations;
  if (node_->type != XML_ELEMENT_NODE) return declarations;
  // Lists what this element itself declares, not what it inherits. The default namespace appears
  // with an empty prefix.
  for (const xmlNs* ns = node_->nsDef; ns; ns = ns->next)
    declarations.push_back({detail::Text(ns->prefix), detail::Text(ns->href)});
  return declarations;
}

std::optional<std::string> Node::GetAttribute(std::string_view name) const {
  if (node_->type != XML_ELEMENT_NODE) return std::nullopt;
  xmlAttr* attr = FindAttribute(node_, std::string(name));
  // An absent attribute gives nullopt, an empty one an empty string.
  if (!attr) return std::nullopt;
  return detail::Take(xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr)));
}

void Node::SetAttribute(std::string_view name, std::string_view value) const {
  if (node_->type != XML_ELEMENT_NODE)
    throw EDOMError("An attribute can only be set on an element");
  const std::string qname = detail::CheckedName(name, "attribute");
  // xmlNewProp and xmlNewNsProp do not look for an attribute of the same name, so an existing one
  // must be found and changed here, or the element would carry it twice.
  if (xmlAttr* attr = FindAttribute(node_, qname)) {
    Wrap(reinterpret_cast<xmlNode*>(attr)).SetText(value);
    return;
  }
  const std::string text(value);
  xmlAttr* created = nullptr;
  const std::size_t colon = qname.find(':');
  // The temporary string from substr lives until the end of the full expression, long enough for
  // the search. An undeclared prefix leaves ns null, and the attribute is then made with the whole
  // name and no namespace.
  const xmlNs* ns = colon == std::string::npos
                        ? nullptr
                        : xmlSearchNs(node_->doc, node_, detail::Xml(qname.substr(0, colon)));
  if (ns)
    created = xmlNewNsProp(node_, const_cast<xmlNs*>(ns), detail::Xml(qname.substr(colon + 1)),
                           detail::Xml(text));
  else
    created = xmlNewProp(node_, detail::Xml(qname), detail::Xml(text));
  if (!created) throw EDOMError("Out of memory");
}

automation::Ref<NodeList> Node::SelectNodes(std::string_view xpath) const {
  // In XPath 1.0 a name without prefix means no namespace, while "*" takes elements of any, hence
  // the differing tests in the loop. Other context nodes, such as attributes, go on to the
  // evaluator.
  if ((node_->type == XML_ELEMENT_NODE || node_->type == XML_DOCUMENT_NODE) &&
      (xpath == "*" || IsPlainElementName(xpath))) {
    // The child elements (of that name and of no namespace), read without the evaluator, whose
    // context alone costs more than most such lists.
    const bool any = xpath == "*";
    std::vector<xmlNode*> nodes;
    for (xmlNode* child = node_->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE && (any || (!child->ns && HasName(child, xpath))))
        nodes.push_back(child);
    return automation::Ref<NodeList>(new StaticNodeList(document_, std::move(nodes)));
  }
  if (xpath == "/*") {
    // The document's element, from any node of it.
    std::vector<xmlNode*> nodes;
    // Comments and processing instructions may stand beside the document's element, so the type is
    // tested.
    for (xmlNode* child = reinterpret_cast<xmlNode*>(node_->doc)->children; child;
         child = child->next)
      if (child->type == XML_ELEMENT_NODE) nodes.push_back(child);
    return automation::Ref<NodeList>(new StaticNodeList(document_, std::move(nodes)));
  }
  return automation::Ref<NodeList>(
      new StaticNodeList(document_, document_->XPath().Select(node_, xpath)));
}

Node Node::SelectSingleNode(std::string_view xpath) const {
  if ((node_->type == XML_ELEMENT_NODE || node_->type == XML_DOCUMENT_NODE) &&
      IsPlainElementName(xpath)) {
    for (xmlNode* child = node_->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE && !child->ns && HasName(child, xpath))
        return Wrap(child);
    // The shortcut has the full answer for a plain name, so no match ends here without asking the
    // evaluator. "*" is not a plain name and takes the slower way.
    return Node();
  }
  const std::vector<xmlNode*> nodes = document_->XPath().Select(node_, xpath);
  return nodes.empty() ? Node() : Wrap(nodes.front());
}

bool IsPlainElementName(std::string_view name) {
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  // Accepts ASCII names such as "order-2", which XPath also reads as one name, hyphen included.
  // Dots, colons, slashes and non-ASCII letters are refused and left to the evaluator. An accepted
  // name holds no NUL, as HasName requires.
  if (name.empty() || !letter(name.front())) return false;
  for (const char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

}  // namespace platform::xmldom
