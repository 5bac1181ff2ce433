#include "platform/xmldom/Document.h"

#include <libxml/hash.h>
#include <libxml/parserInternals.h>  // xmlStringTextNoenc
#include <libxml/valid.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/xmldom/Errors.h"
#include "platform/xmldom/LibXml.h"
#include "platform/xmldom/Marks.h"
#include "platform/xmldom/Names.h"
#include "platform/xmldom/Parser.h"
#include "platform/xmldom/Serializer.h"
#include "platform/xmldom/Tree.h"
#include "platform/xmldom/XPath.h"

namespace platform::xmldom {
namespace {

// The element names this thread has found valid, so that every new document (one or more per
// request) does not check the same names again. Bounded like a document's own names.
class TValidNames {
 public:
  bool Contains(std::string_view name) const { return names_.find(name) != names_.end(); }
  void Add(std::string_view name) {
    constexpr std::size_t kNamesKept = 4096;
    if (names_.size() >= kNamesKept) names_.clear();
    names_.emplace(name);
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
};

// Whether the dictionary's text `interned` is name; reads no further than its end.
bool SameName(const xmlChar* interned, std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == '\0' || interned[i] != static_cast<unsigned char>(name[i])) return false;
  return interned[name.size()] == '\0';
}

TValidNames& ValidNames() {
  thread_local TValidNames names;
  return names;
}

// Points every node of a subtree that moves into `doc` at it; with `elementCount` numbers its
// elements on from there, and with `whiteSpace` collects its text nodes made only of white
// space. The trees of one document share its dictionary, so names need no copying.
void Retarget(xmlNode* top, xmlDoc* doc, std::ptrdiff_t* elementCount,
              std::vector<xmlNode*>* whiteSpace) {
  detail::ForEachInSubtree(top, [doc, elementCount, whiteSpace](xmlNode* node) {
    node->doc = doc;
    if (whiteSpace && node->type == XML_TEXT_NODE && detail::IsWhiteSpaceOnly(node->content))
      whiteSpace->push_back(node);
    if (node->type != XML_ELEMENT_NODE) return;
    // As xmlXPathOrderDocElems numbers them, in the same walk.
    if (elementCount) node->content = reinterpret_cast<xmlChar*>(-(++*elementCount));
    for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
      attr->doc = doc;
      for (xmlNode* text = attr->children; text; text = text->next) text->doc = doc;
    }
  });
}

// An ID table entry names its document; the table moves with the parsed tree.
void OwnId(void* entry, void* doc, const xmlChar*) {
  static_cast<xmlID*>(entry)->doc = static_cast<xmlDoc*>(doc);
}

}  // namespace

automation::Ref<Document> Document::Create() { return automation::Ref<Document>(new Document()); }

Document::Document() {
  detail::EnsureLibrary();
  dict_ = xmlDictCreate();
  doc_ = xmlNewDoc(BAD_CAST "1.0");
  if (!dict_ || !doc_) {
    if (doc_) xmlFreeDoc(doc_);
    if (dict_) xmlDictFree(dict_);
    throw EDOMError("Out of memory");
  }
  // The tree lives as long as this document and holds the dictionary's one reference for both:
  // each reference taken or dropped passes through a lock that libxml2 shares among all threads.
  doc_->dict = dict_;
}

Document::~Document() {
  xpath_.reset();
  // The subtrees still outside the tree; the tree itself goes with the document, and its
  // dictionary with it.
  for (xmlNode* top : detached_) xmlFreeNode(top);
  detail::FreeDocument(doc_);
}

Node Document::Wrap(xmlNode* node) const {
  return Node(automation::Ref<Document>(const_cast<Document*>(this)), node);
}

void Document::Detached(xmlNode* top) {
  detail::SetMarks(top, detail::Marks(top) | detail::kDetachedTop);
  if (!detail::IsHeld(top)) FreeUnlessHeld(top);
}

void Document::Attached(xmlNode* node) {
  const std::uintptr_t marks = detail::Marks(node);
  if (marks & detail::kStaysAlive) detached_.erase(node);
  detail::SetMarks(node, marks & ~(detail::kDetachedTop | detail::kStaysAlive));
}

void Document::Released(xmlNode* top) { FreeUnlessHeld(top); }

void Document::FreeUnlessHeld(xmlNode* top) {
  std::vector<xmlNode*> listed;  // the nodes that may have a child-list entry
  const auto note = [&listed](xmlNode* node) {
    if (detail::Marks(node) & detail::kMayHaveChildList) listed.push_back(node);
  };
  // Reference tables point at attributes, and only entity references and namespace
  // declarations below the top can be pointed at from outside it: those subtrees stay.
  const bool unreferenced = !doc_->refs && detail::AllInSubtree(top, [&note](xmlNode* node) {
    if (detail::IsHeld(node)) return false;
    note(node);
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        return true;
      case XML_ELEMENT_NODE:
        break;
      default:
        return false;
    }
    if (node->nsDef) return false;
    for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
      xmlNode* attribute = reinterpret_cast<xmlNode*>(attr);
      if (detail::IsHeld(attribute) || attr->atype != 0) return false;
      note(attribute);
      for (xmlNode* text = attr->children; text; text = text->next) {
        if (text->type != XML_TEXT_NODE || detail::IsHeld(text)) return false;
        note(text);
      }
    }
    return true;
  });
  if (!unreferenced) {
    detail::SetMarks(top, detail::Marks(top) | detail::kStaysAlive);
    detached_.insert(top);
    return;
  }
  for (xmlNode* node : listed) childLists_.erase(node);
  xmlFreeNode(top);
}

const Document::ChildListState& Document::ChildList(xmlNode* parent) {
  auto [entry, added] = childLists_.try_emplace(parent, ChildListState{0, 0});
  if (added) {
    detail::SetMarks(parent, detail::Marks(parent) | detail::kMayHaveChildList);
    int count = 0;
    if (parent->type != XML_ENTITY_REF_NODE)
      for (const xmlNode* child = parent->children; child; child = child->next) ++count;
    entry->second = {count, ++editClock_};
  }
  return entry->second;
}

void Document::ChildAdded(xmlNode* parent) {
  if (const auto found = childLists_.find(parent); found != childLists_.end())
    found->second = {found->second.count + 1, ++editClock_};
}

void Document::ChildRemoved(xmlNode* parent) {
  if (const auto found = childLists_.find(parent); found != childLists_.end())
    found->second = {found->second.count - 1, ++editClock_};
}

void Document::ChildrenReplaced(xmlNode* parent) { childLists_.erase(parent); }

detail::XPathEvaluator& Document::XPath() {
  if (!xpath_) xpath_ = std::make_unique<detail::XPathEvaluator>(doc_);
  return *xpath_;
}

ParseError Document::Load(const std::string& path) {
  detail::ParseResult parsed = detail::ParseFile(path, dict_);
  if (parsed.doc) Replace(parsed.doc.get(), true);
  return parsed.error;
}

ParseError Document::LoadXML(std::string_view text) {
  detail::ParseResult parsed = detail::ParseText(text, dict_);
  if (parsed.doc) Replace(parsed.doc.get(), true);
  return parsed.error;
}

void Document::LoadCopy(const Document& source) {
  // Names of the copy come from this document's dictionary, as a parse here would give them.
  // The copy only borrows it: a reference taken and dropped passes through libxml2's lock shared
  // by all threads. Once its nodes have moved here, the emptied copy goes without it; a copy
  // left with nodes by a failure takes the reference its freeing drops.
  const auto freeCopy = [](xmlDoc* doc) {
    if (doc->children || doc->intSubset)
      xmlDictReference(doc->dict);
    else
      doc->dict = nullptr;
    detail::FreeDocument(doc);
  };
  const std::unique_ptr<xmlDoc, decltype(freeCopy)> copy(xmlNewDoc(source.doc_->version), freeCopy);
  if (!copy) throw EDOMError("Out of memory");
  copy->dict = dict_;
  if (source.doc_->encoding) copy->encoding = xmlStrdup(source.doc_->encoding);
  if (source.doc_->URL) copy->URL = xmlStrdup(source.doc_->URL);
  copy->standalone = source.doc_->standalone;
  copy->charset = source.doc_->charset;
  xmlNode* copyNode = reinterpret_cast<xmlNode*>(copy.get());
  for (const xmlNode* node = source.doc_->children; node; node = node->next) {
    xmlNode* copied = nullptr;
    if (node->type == XML_DTD_NODE) {
      xmlDtd* dtd = xmlCopyDtd(reinterpret_cast<xmlDtd*>(const_cast<xmlNode*>(node)));
      if (dtd) {
        dtd->doc = copy.get();
        copy->intSubset = dtd;
      }
      copied = reinterpret_cast<xmlNode*>(dtd);
    } else {
      copied = xmlDocCopyNode(const_cast<xmlNode*>(node), copy.get(), 1);
    }
    if (!copied) throw EDOMError("Out of memory");
    detail::Link(copyNode, copied, nullptr);
  }
  Replace(copy.get(), false, source.mayHoldWhiteSpaceText_);
}

void Document::Replace(xmlDoc* parsed, bool parsedNow, bool whiteSpaceTextKept) {
  xmlNode* documentNode = reinterpret_cast<xmlNode*>(doc_);
  // The previous content leaves the tree; what handles point into stays alive for them.
  while (xmlNode* old = doc_->children) {
    xmlUnlinkNode(old);
    Detached(old);
  }
  // The parsed declaration, identity and ID tables become this document's.
  std::swap(doc_->version, parsed->version);
  std::swap(doc_->encoding, parsed->encoding);
  std::swap(doc_->URL, parsed->URL);
  std::swap(doc_->ids, parsed->ids);
  std::swap(doc_->refs, parsed->refs);
  if (doc_->ids) xmlHashScan(static_cast<xmlHashTable*>(doc_->ids), &OwnId, doc_);
  doc_->standalone = parsed->standalone;
  doc_->intSubset = parsed->intSubset;
  parsed->intSubset = nullptr;
  // The xml: namespace that attributes such as xml:space use lives in the document; the parsed
  // one joins this document's list, where the nodes kept from before find theirs too.
  if (xmlNs* parsedNs = std::exchange(parsed->oldNs, nullptr)) {
    xmlNs** end = &doc_->oldNs;
    while (*end) end = &(*end)->next;
    *end = parsedNs;
  }
  // The elements are numbered in document order as they move, which makes XPath's sorting fast:
  // those of the document element, the only ones that xmlXPathOrderDocElems reaches. The same
  // walk finds the text made only of white space that a parse leaves, all of it under the
  // document element.
  std::ptrdiff_t elementCount = 0;
  std::vector<xmlNode*> whiteSpace;
  while (xmlNode* node = parsed->children) {
    xmlUnlinkNode(node);
    const bool element = node->type == XML_ELEMENT_NODE;
    Retarget(node, doc_, element ? &elementCount : nullptr,
             element && parsedNow ? &whiteSpace : nullptr);
    detail::Link(documentNode, node, nullptr);
  }
  ChildrenReplaced(documentNode);
  // Left out as the original engine's parser leaves it out, but where KeepsWhiteSpaceText keeps it.
  for (xmlNode* text : whiteSpace) {
    if (detail::KeepsWhiteSpaceText(text->parent)) {
      whiteSpaceTextKept = true;
      continue;
    }
    xmlUnlinkNode(text);
    xmlFreeNode(text);
  }
  // The previous content, if it stays alive, keeps what it held.
  mayHoldWhiteSpaceText_ = mayHoldWhiteSpaceText_ || whiteSpaceTextKept;
}

void Document::Save(const std::string& path) const { detail::WriteDocumentFile(doc_, path); }
void Document::SaveFromXML(const std::string& path, std::string_view xml) const {
  detail::WriteDocumentFile(doc_, path, xml);
}

std::string Document::XML() const { return detail::DocumentXML(doc_); }

bool Document::HasXMLDeclaration() const { return detail::HasDeclaration(doc_); }

std::string Document::DeclaredEncoding() const { return detail::Text(doc_->encoding); }

void Document::SetDeclaredEncoding(std::string_view encoding) {
  xmlChar* named = nullptr;
  if (!encoding.empty()) {
    named = xmlStrndup(reinterpret_cast<const xmlChar*>(encoding.data()),
                       static_cast<int>(encoding.size()));
    if (!named) throw EDOMError("Out of memory");
  }
  if (doc_->encoding) xmlFree(const_cast<xmlChar*>(doc_->encoding));
  doc_->encoding = named;
}

void Document::DropWhiteSpaceText() {
  if (!mayHoldWhiteSpaceText_) return;
  const std::vector<xmlNode*> removed = detail::UnlinkWhiteSpaceText(doc_);
  if (removed.empty()) return;
  childLists_.clear();  // recounted, under new stamps, when next asked
  for (xmlNode* text : removed) Detached(text);
}

bool Document::HoldsWhiteSpaceText() const {
  return mayHoldWhiteSpaceText_ && detail::HoldsWhiteSpaceText(doc_);
}

bool Document::WritesBackAsParsed() const { return detail::WritesBackAsParsed(doc_); }

std::string Document::URL() const { return detail::Text(doc_->URL); }

Node Document::DocumentNode() const { return Wrap(reinterpret_cast<xmlNode*>(doc_)); }

Node Document::DocumentElement() const {
  xmlNode* root = xmlDocGetRootElement(doc_);
  return root ? Wrap(root) : Node();
}

Node Document::Created(xmlNode* node) {
  if (!node) throw EDOMError("Out of memory");
  Node created = Wrap(node);
  Detached(node);  // held: kept until its handles go
  return created;
}

const xmlChar* Document::ElementName(std::string_view name) {
  const std::size_t hash = std::hash<std::string_view>{}(name);
  NameSlot& slot = elementNames_[hash % elementNames_.size()];
  if (slot.name && slot.hash == hash && SameName(slot.name, name)) return slot.name;
  TValidNames& valid = ValidNames();
  if (!valid.Contains(name)) {
    detail::CheckedName(name, "element");
    valid.Add(name);
  }
  const xmlChar* interned = xmlDictLookup(dict_, reinterpret_cast<const xmlChar*>(name.data()),
                                          static_cast<int>(name.size()));
  if (!interned) throw EDOMError("Out of memory");
  slot = {hash, interned};
  return interned;
}

Node Document::CreateElement(std::string_view name) {
  // The name belongs to the dictionary, which the node then shares.
  return Created(
      xmlNewDocNodeEatName(doc_, nullptr, const_cast<xmlChar*>(ElementName(name)), nullptr));
}

Node Document::CreateTextNode(std::string_view text) {
  if (detail::IsWhiteSpaceOnly(text)) mayHoldWhiteSpaceText_ = true;
  return Created(detail::NewText(doc_, text));
}

Node Document::CreateMarkup(std::string_view markup) {
  xmlNode* node = detail::NewText(doc_, markup);
  // The serialiser writes a text node of this name without escaping it.
  if (node) node->name = xmlStringTextNoenc;
  return Created(node);
}

Node Document::CreateCDATASection(std::string_view text) {
  return Created(xmlNewCDataBlock(doc_, reinterpret_cast<const xmlChar*>(text.data()),
                                  static_cast<int>(text.size())));
}

Node Document::ImportNode(const Node& node, bool deep) {
  if (!node) throw EDOMError("No node to import");
  const NodeType type = node.Type();
  if (type == NodeType::Document || type == NodeType::DocumentType || type == NodeType::Other)
    throw EDOMError("This type of node cannot be imported");
  mayHoldWhiteSpaceText_ = true;  // the copy may hold any text
  return Created(xmlDocCopyNode(node.Raw(), doc_, deep ? 1 : 0));
}

void Document::SetSelectionNamespaces(std::vector<NamespaceDeclaration> declarations) {
  XPath().SetNamespaces(std::move(declarations));
}

}  // namespace platform::xmldom
