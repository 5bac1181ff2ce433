#pragma once
// An XML document, standing in for the original engine's DOM document: its tree, its XML
// declaration, the namespace declarations its XPath expressions may use, loading, saving and
// the XML text.
//
// Documents are counted (Ref<Document>); every Node handle holds a reference too. No handle ever
// sees a freed node: a node outside the tree (new, removed, replaced text, the content of a
// previous load) is freed with everything below it once no handle (Node, node list, cursor)
// points at it or below it. A subtree of which a lower node is still held when the handle on its
// top goes, or that holds namespace declarations, IDs, entity references or a document type
// (which other nodes may point at), stays allocated until the document dies. Parsing drops text
// nodes made only of white space (except under xml:space="preserve"). Not thread-safe: one
// thread at a time, though a document may be handed from one thread to another.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/automation/Ref.h"
#include "platform/xmldom/Node.h"
#include "platform/xmldom/ParseError.h"

struct _xmlDoc;
struct _xmlDict;
struct _xmlNode;

namespace platform::xmldom {

namespace detail {
class XPathEvaluator;
}

class Document final : public automation::TInterfacedObject<automation::IInterface> {
 public:
  // A new empty document: no root element, no XML declaration.
  static automation::Ref<Document> Create();

  // Replace the content by the parsed file or text, in place: nodes taken before keep their old
  // tree, the document node and this object stay the same. On failure the content is left
  // unchanged and the parse error is returned (code 0 on success). A file is read in the
  // encoding its declaration or byte-order mark gives; a text is always UTF-8, whatever its
  // declaration says, and the declared encoding is kept for Save.
  [[nodiscard]] ParseError Load(const std::string& path);
  [[nodiscard]] ParseError LoadXML(std::string_view text);
  // Replace the content by a deep copy of source's, in place as Load does, without writing and
  // parsing its text: its top-level nodes, document type, XML declaration and declared encoding.
  // source is only read (no handle is taken on its nodes), so readers may go on using it. Throws
  // EDOMError when out of memory, leaving the content unchanged.
  void LoadCopy(const Document& source);

  // Writes the document to `path`: in the encoding its XML declaration names, else UTF-8; the
  // declaration is written only when the document has one. Empty elements are written as a
  // start and an end tag. Throws EDOMError when the file cannot be written.
  void Save(const std::string& path) const;
  // Save, for a caller that holds the document's XML() text as it stands (`xml`): the same
  // file, made from that text where it can be (one root element under a declaration naming no
  // encoding or ISO-8859-15) instead of written from the tree a second time.
  void SaveFromXML(const std::string& path, std::string_view xml) const;

  // The whole document's XML: its XML declaration without the encoding (as a wide string has
  // none) when it has one, then each top-level node, separated by CR LF. Empty elements are
  // written as a start and an end tag.
  std::string XML() const;

  bool HasXMLDeclaration() const;
  // The encoding that the XML declaration names; empty when none.
  std::string DeclaredEncoding() const;
  // Sets the encoding that the XML declaration names (empty: none), which Save writes in, as a
  // text loaded under such a declaration has it.
  void SetDeclaredEncoding(std::string_view encoding);

  // Removes the text nodes made only of white space, except under xml:space="preserve", as
  // parsing does.
  void DropWhiteSpaceText();
  // True when a text node of the tree is made only of white space (one that xml:space="preserve"
  // keeps included); told at once when no such node can exist.
  bool HoldsWhiteSpaceText() const;
  // True when the document's XML text, parsed again, gives this very tree once white space is
  // dropped as above (its declared encoding aside, which that text does not name): one root element
  // and no document type, no namespaces, no comments, processing instructions, CDATA sections or
  // entity references, no two text nodes side by side, and texts and attribute values of XML
  // characters only. An edit made on such a tree then spares the writing and parsing of its text.
  bool WritesBackAsParsed() const;
  // The file the content was loaded from; empty otherwise.
  std::string URL() const;

  // The document itself as a node: the parent of the top-level nodes.
  Node DocumentNode() const;
  // The root element; null when there is none.
  Node DocumentElement() const;

  // New nodes without a parent. CreateElement throws EDOMError for an invalid name.
  Node CreateElement(std::string_view name);
  Node CreateTextNode(std::string_view text);
  // A text node that XML and Save write as `markup` stands, unescaped: elements made only to be
  // written out (generated fields of a document about to be saved) cost one node this way
  // instead of two per field. `markup` must be well-formed XML content of XML characters, which
  // the caller builds; read back, the node is a text node whose text is `markup`, and
  // WritesBackAsParsed no longer holds while it is in the tree.
  Node CreateMarkup(std::string_view markup);
  Node CreateCDATASection(std::string_view text);
  // A copy of a node of any document (its subtree too when `deep`), owned by this one.
  Node ImportNode(const Node& node, bool deep);

  // The prefixes XPath expressions on this document may use. Replaces the previous set.
  void SetSelectionNamespaces(std::vector<NamespaceDeclaration> declarations);

  // For the files of this folder: the libxml2 document.
  _xmlDoc* Raw() const { return doc_; }

 private:
  friend class Node;
  friend class ChildNodeList;
  friend class StaticNodeList;

  // Child counts of the nodes whose child lists were read, kept up to date by the edits made
  // through Node, so that a live list answers its length without counting.
  struct ChildListState {
    int count;
    std::uint64_t stamp;  // changes at every edit of that child list
  };

  Document();
  ~Document() override;

  Node Wrap(_xmlNode* node) const;
  // Wraps and keeps a node just made; throws when libxml2 could not make it.
  Node Created(_xmlNode* node);
  // Takes charge of a node that has just lost its parent or was made without one: freed with
  // its subtree at once when no handle points into it, else when the last handle on it goes (or
  // with the document).
  void Detached(_xmlNode* top);
  // A kept top that got a parent again: its tree owns it now.
  void Attached(_xmlNode* node);
  // The last handle on the detached top `top` went.
  void Released(_xmlNode* top);
  // Frees the detached `top` and its subtree when nothing points into them; else marks it to
  // stay until the document dies.
  void FreeUnlessHeld(_xmlNode* top);
  const ChildListState& ChildList(_xmlNode* parent);
  void ChildAdded(_xmlNode* parent);
  void ChildRemoved(_xmlNode* parent);
  void ChildrenReplaced(_xmlNode* parent);
  // Takes the content of `parsed` in place of this document's: when `parsedNow`, the content of
  // a parse, whose text made only of white space goes; else a copy, which `whiteSpaceTextKept`
  // says may hold some.
  void Replace(_xmlDoc* parsed, bool parsedNow, bool whiteSpaceTextKept = false);
  // The name for a new element, from the document's dictionary; throws EDOMError for an invalid
  // name. A thread checks each name once.
  const unsigned char* ElementName(std::string_view name);
  detail::XPathEvaluator& XPath();

  _xmlDict* dict_;  // shared by every tree this document parses, so nodes move between them
  _xmlDoc* doc_;
  // The tops of the subtrees outside the tree that stay until the document dies. The others are
  // held by handles, which hold the document too, and are freed when their last handle goes.
  std::unordered_set<_xmlNode*> detached_;
  std::unordered_map<const _xmlNode*, ChildListState> childLists_;
  std::uint64_t editClock_ = 0;
  // False while no text node of this document, in its tree or outside it, can be made only of
  // white space: DropWhiteSpaceText then has nothing to look for.
  bool mayHoldWhiteSpaceText_ = false;
  // The names CreateElement interned lately, by their hash: a slot keeps the last name whose
  // hash falls on it, so that a document made for one request costs no allocation for them.
  struct NameSlot {
    std::size_t hash = 0;
    const unsigned char* name = nullptr;  // in the dictionary
  };
  std::array<NameSlot, 64> elementNames_{};
  std::unique_ptr<detail::XPathEvaluator> xpath_;
};

}  // namespace platform::xmldom
