/*
 * Keeps a position in a list of XML nodes and reads, edits, loads and saves the document they
 * belong to. A cursor's state is the document, a node list, an index into it, the current node and
 * an end flag; MoveTo sets the last three together. Loading fills the document, InitSelection
 * picks the list and First settles on its first node. Methods that create or select nodes mostly
 * leave this cursor where it is and hand back a new one from Walk, which shares the document but
 * has its own position. An edit through one cursor is therefore an edit to the document of all
 * cursors sharing it.
 */
#include "Source/Core/XMLCursor.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "platform/os/Files.h"
#include "platform/os/SystemError.h"
#include "platform/xmldom/Stylesheet.h"

namespace zolt {

namespace xmldom = platform::xmldom;
using platform::automation::QueryInterface;

namespace {

// The node's position among its parent's children.
std::int32_t ChildIndex(const xmldom::Node& node) {
  std::int32_t index = 0;
  // Counts the earlier siblings: a third child has two before it, so its index is 2. The cost
  // grows with the position.
  for (xmldom::Node before = node.PreviousSibling(); before; before = before.PreviousSibling())
    ++index;
  return index;
}

// False for a node directly under the document node, such as the root element, and for a node
// without a parent. XML and PrettyXML use this to decide between the whole document and the node
// alone.
bool HasGrandparent(const xmldom::Node& node) {
  const xmldom::Node parent = node.Parent();
  return parent && parent.Parent();
}

// The nodes of another cursor's list, read once, so that copying them into a list they belong
// to cannot make the copy run on. An absent list counts as empty.
std::vector<xmldom::Node> NodesOf(const IXMLCursorInternal& cursor) {
  std::vector<xmldom::Node> nodes;
  const auto list = cursor.GetNodeList();
  if (!list) return nodes;
  // The length is read once, before anything is copied. Items that come back empty are skipped, so
  // the result may be shorter than this length.
  const int length = list->Length();
  nodes.reserve(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    if (xmldom::Node node = list->Item(i)) nodes.push_back(std::move(node));
  return nodes;
}

// Creates element `name`, inserts it under `parent` before `reference` (last when null), then
// gives it `text` when not empty.
xmldom::Node InsertElement(xmldom::Document& document, const xmldom::Node& parent,
                           std::string_view name, std::string_view text,
                           const xmldom::Node& reference) {
  // An empty reference covers both a plain append and an insertion next to a missing sibling, so
  // callers can pass NextSibling() or FirstChild() unchecked.
  if (!reference) return parent.AppendElement(name, text);
  xmldom::Node element = document.CreateElement(name);
  parent.InsertBefore(element, reference);
  if (!text.empty()) element.SetText(text);
  return element;
}

// Rebuilds each element and attribute under its own name with indentation and without the XML
// declaration. Text passes through XSLT's built-in rule; comments and processing instructions
// match no template here and drop out of the result.
constexpr std::string_view kPrettyXMLStyleSheet =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
    R"(<xsl:output method="xml" indent="yes" omit-xml-declaration="yes"/>)"
    R"(<xsl:template match="@*"><xsl:attribute name="{name()}"><xsl:value-of select="."/>)"
    R"(</xsl:attribute></xsl:template>)"
    R"(<xsl:template match="*"><xsl:element name="{name()}"><xsl:apply-templates select="@*"/>)"
    R"(<xsl:apply-templates/></xsl:element></xsl:template>)"
    R"(</xsl:stylesheet>)";

// Why the file at path cannot be read: 0 when it can (a failed load then lies in its content),
// ENOENT when no file is there (a folder is none either), else the errno of the failure.
int UnreadableReason(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    // No error here means that something exists at the path but is not a regular file, for example
    // a folder. That counts as missing, as does a path that leads through something that is not a
    // directory.
    const bool missing = !error || error == std::errc::no_such_file_or_directory ||
                         error == std::errc::not_a_directory;
    return missing ? ENOENT : error.value();
  }
  // The file exists, so only an attempt to open it shows whether it can be read, for instance when
  // permission is denied.
  platform::os::File file;
  return file.OpenForReading(path);
}

}  // namespace

// Takes over the two references only; Walk calls MoveTo afterwards to set the position.
TXMLCursor::TXMLCursor(DocumentRef document, NodeListRef list)
    : nodeList_(std::move(list)), FXMLDOMDocument(std::move(document)) {}

// Compares the document's reference count with the references this cursor can account for. With a
// current node and an unshared list, own is 1 + 1 + 1 = 3: a count of 3 means alone, while 4 means
// that somebody else holds the document too. A node passed as vouched is one the caller answers
// for, and adds one when it belongs to this document.
bool TXMLCursor::HoldsDocumentAlone(const platform::xmldom::Node* vouched) const {
  if (!FXMLDOMDocument) return false;
  // The references this cursor holds itself: the document, its current node, its node list.
  int own = 1;
  if (currentNode_.OwnerDocument()) ++own;
  if (nodeList_) {
    // Another holder of the list can reach the document through it without adding to the
    // document's own count, so a shared list already settles the answer.
    if (nodeList_->RefCount() != 1) return false;
    ++own;  // a list holds its document once
  }
  if (vouched && vouched->OwnerDocument().get() == FXMLDOMDocument.get()) ++own;
  const bool alone = FXMLDOMDocument->RefCount() == own;
  // Keeps this thread's later accesses to the document from moving ahead of the count read above,
  // on which the caller's decision rests.
  std::atomic_thread_fence(std::memory_order_acquire);
  return alone;
}

// The new cursor shares the document and the given list. An empty list yields a cursor at its end;
// in any other list an index out of range raises from MoveTo.
IXMLCursor::Ref TXMLCursor::Walk(NodeListRef list, std::int32_t index) const {
  platform::automation::Ref<TXMLCursor> cursor(new TXMLCursor(FXMLDOMDocument, std::move(list)));
  cursor->MoveTo(index);
  return cursor;
}

// Needs a document. Used after this cursor has built a new one, to stand on its first top-level
// node.
void TXMLCursor::WalkDocument() {
  nodeList_ = FXMLDOMDocument->DocumentNode().ChildNodes();
  First();
}

// --- Creating elements ---

IXMLCursor::Ref TXMLCursor::InternalAppendChild(std::string_view name, std::string_view text) {
  // Without a document, the element becomes the root of a new one. The document is stored only
  // after the insertion has succeeded, so a failure leaves this cursor without one.
  if (!FXMLDOMDocument) {
    DocumentRef document = XMLCursor::CreateDOMDocument();
    InsertElement(*document, document->DocumentNode(), name, text, {});
    FXMLDOMDocument = std::move(document);
    WalkDocument();
    // The returned cursor shares this cursor's list object, so HoldsDocumentAlone answers false
    // for as long as both keep it.
    return Walk(nodeList_, Count() - 1);
  }
  // Raised when there is no current node, as with an empty list. Running past the last node with
  // Next does not lead here, because Next keeps that node current.
  if (!currentNode_) throw Exception("TXMLCursor.AppendChild - EOF");
  InsertElement(*FXMLDOMDocument, currentNode_, name, text, {});
  NodeListRef children = currentNode_.ChildNodes();
  // The new element was appended, so it is the last child: with three children before, the length
  // is now 4 and the index 3.
  const int last = children->Length() - 1;
  return Walk(std::move(children), last);
}

IXMLCursor::Ref TXMLCursor::AppendChild(std::string_view name, std::string_view text) {
  return InternalAppendChild(name, text);
}

void TXMLCursor::AddChild(std::string_view name, std::string_view text) {
  // No cursor over the new element: making one costs more than the element.
  if (FXMLDOMDocument && currentNode_) {
    InsertElement(*FXMLDOMDocument, currentNode_, name, text, {});
    return;
  }
  // Reached without a document, where the element becomes the root of a new one, or without a
  // current node, where this raises.
  InternalAppendChild(name, text);
}

// Without a document the new element becomes the root. A cursor with no current node, or one whose
// node has no parent, changes nothing and returns null, unlike AppendChild, which raises without a
// current node.
IXMLCursor::Ref TXMLCursor::InsertSibling(std::string_view name, std::string_view text,
                                          bool after) {
  if (!FXMLDOMDocument) return InternalAppendChild(name, text);
  if (!currentNode_) return nullptr;
  const xmldom::Node parent = currentNode_.Parent();
  if (!parent) return nullptr;
  // After the last sibling, NextSibling() is empty and InsertElement appends, which is the right
  // place.
  const xmldom::Node element = InsertElement(*FXMLDOMDocument, parent, name, text,
                                             after ? currentNode_.NextSibling() : currentNode_);
  return Walk(parent.ChildNodes(), ChildIndex(element));
}

IXMLCursor::Ref TXMLCursor::InsertBefore(std::string_view name, std::string_view text) {
  return InsertSibling(name, text, false);
}

IXMLCursor::Ref TXMLCursor::InsertAfter(std::string_view name, std::string_view text) {
  return InsertSibling(name, text, true);
}

IXMLCursor::Ref TXMLCursor::PrependChild(std::string_view name, std::string_view text) {
  if (!FXMLDOMDocument) return InternalAppendChild(name, text);
  if (!currentNode_) return nullptr;
  // A node without children gives an empty reference, so the element is appended; either way it
  // ends up at index 0.
  InsertElement(*FXMLDOMDocument, currentNode_, name, text, currentNode_.FirstChild());
  return Walk(currentNode_.ChildNodes(), 0);
}

// --- Merging other cursors ---

void TXMLCursor::AppendXMLCursor(const Ref& cursor) {
  // A null result, for a cursor that does not offer the internal interface, makes the call do
  // nothing.
  const auto other = QueryInterface<IXMLCursorInternal>(cursor);
  if (!other) return;
  const std::vector<xmldom::Node> nodes = NodesOf(*other);
  if (nodes.empty()) return;
  if (!FXMLDOMDocument) {
    // An XML document has exactly one root element, so a new document can take over only a single
    // node.
    if (nodes.size() != 1)
      throw Exception(
          "TXMLCursor.AppendXMLCursor - Cannot add XMLCursor to current since it has more than "
          "one element.");
    DocumentRef document = XMLCursor::CreateDOMDocument();
    // A node belongs to the document that made it, so a deep copy is imported for this document
    // and the source stays unchanged.
    document->DocumentNode().AppendChild(document->ImportNode(nodes.front(), true));
    FXMLDOMDocument = std::move(document);
    WalkDocument();
    return;
  }
  if (!currentNode_) return;
  for (const xmldom::Node& node : nodes)
    currentNode_.AppendChild(FXMLDOMDocument->ImportNode(node, true));
}

void TXMLCursor::ReplaceWithXMLCursor(const Ref& cursor) {
  if (!FXMLDOMDocument) throw Exception("TXMLCursor.ReplaceWithXMLCursor - FXMLDOMDocument = nil");
  if (!currentNode_) return;
  const xmldom::Node parent = currentNode_.Parent();
  if (!parent) return;
  const auto other = QueryInterface<IXMLCursorInternal>(cursor);
  if (!other) return;
  // Inserting each copy before the current node keeps their order: replacing b in a, b, c with x,
  // y gives a, x, y, c. A source with no nodes simply removes b.
  for (const xmldom::Node& node : NodesOf(*other))
    parent.InsertBefore(FXMLDOMDocument->ImportNode(node, true), currentNode_);
  // The cursor now walks all children of the parent, whatever list it walked before, and First
  // puts it on the first of them, not on the first inserted node.
  nodeList_ = parent.ChildNodes();
  parent.RemoveChild(currentNode_);
  currentNode_ = {};
  First();
}

// --- Reading ---

std::string TXMLCursor::XML() const {
  if (!currentNode_) return {};
  // For a top-level node the whole document is written, including what stands beside the root
  // element.
  if (!HasGrandparent(currentNode_)) return FXMLDOMDocument->XML();
  return currentNode_.XML();
}

std::string TXMLCursor::ParentXML() const {
  if (!currentNode_) return {};
  const xmldom::Node parent = currentNode_.Parent();
  // For the root element the parent is the document node; a node without a parent falls back to
  // its own XML.
  return parent ? parent.XML() : XML();
}

std::int32_t TXMLCursor::Count() const { return nodeList_ ? nodeList_->Length() : 0; }

IXMLCursor::Ref TXMLCursor::RootCursor() const {
  if (!FXMLDOMDocument) return nullptr;
  return Walk(FXMLDOMDocument->DocumentNode().ChildNodes(), 0);
}

bool TXMLCursor::Eof() const { return eof_ || index_ == -1; }

std::string TXMLCursor::NodeName() const { return currentNode_ ? currentNode_.Name() : ""; }

// The text of the first match. A missing node and an empty one both give the empty text, so
// callers cannot tell them apart.
std::string TXMLCursor::GetValue(std::string_view xpath) const {
  if (!currentNode_) return {};
  if (xpath == ".") return currentNode_.Text();
  const xmldom::Node selected = currentNode_.SelectSingleNode(xpath);
  return selected ? selected.Text() : "";
}

std::string TXMLCursor::GetValues(std::string_view xpath) const { return GetValue(xpath); }

IXMLCursor::Ref TXMLCursor::Select(std::string_view xpath) const {
  // This empty cursor has no tie to the present document: appending to it starts a new document of
  // its own.
  if (!currentNode_) return platform::automation::MakeRef<TXMLCursor>();
  // For "*" the child list is taken directly, without evaluating an XPath expression. A selection
  // that matches nothing gives a cursor at its end, not null.
  NodeListRef list = xpath == "*" ? currentNode_.ChildNodes() : currentNode_.SelectNodes(xpath);
  return Walk(std::move(list), 0);
}

platform::automation::Ref<xmldom::Document> TXMLCursor::Document() const { return FXMLDOMDocument; }

xmldom::Node TXMLCursor::Node() const { return currentNode_; }

platform::automation::Ref<xmldom::NodeList> TXMLCursor::GetNodeList() const { return nodeList_; }

xmldom::Node TXMLCursor::GetNode() const { return currentNode_; }

// --- Writing values ---

void TXMLCursor::SetAttribute(std::string_view name, std::string_view value) {
  if (currentNode_) currentNode_.SetAttribute(name, value);
}

// Needs a current node. The name serves first as an XPath expression and then as an element name,
// so a path with several steps works only when it already matches something.
xmldom::Node TXMLCursor::FindOrCreate(std::string_view name) {
  if (xmldom::Node selected = currentNode_.SelectSingleNode(name)) return selected;
  return currentNode_.AppendElement(name, "");
}

void TXMLCursor::SetValue(std::string_view name, std::string_view value) {
  if (!currentNode_) return;
  // A name such as "@id" sets attribute id on the current node, creating it when absent, which a
  // mere selection could not do.
  if (!name.empty() && name.front() == '@') {
    SetAttribute(name.substr(1), value);
    return;
  }
  if (const xmldom::Node selected = currentNode_.SelectSingleNode(name))
    selected.SetText(value);
  else
    currentNode_.AppendElement(name, value);
}

void TXMLCursor::SetValues(std::string_view name, std::string_view value) { SetValue(name, value); }

void TXMLCursor::SetCDATA(std::string_view name, std::string_view value) {
  if (!currentNode_) return;
  const xmldom::Node node = FindOrCreate(name);
  // An existing first child keeps its kind and takes the new text; a CDATA section is created only
  // for a node without children.
  if (const xmldom::Node first = node.FirstChild())
    first.SetText(value);
  else
    node.AppendChild(FXMLDOMDocument->CreateCDATASection(value));
}

// --- Position ---

void TXMLCursor::MoveTo(std::int32_t index) {
  // The state is reset before the checks, so an empty list or a rejected index leaves the cursor
  // at its end with no current node.
  index_ = -1;
  eof_ = true;
  currentNode_ = {};
  const std::int32_t length = Count();
  // An empty list accepts any index without raising, which First (0) and Last (-1) rely on. With
  // three nodes, 0 to 2 are valid and 3 raises with "3/3".
  if (length == 0) return;
  if (index < 0 || index >= length)
    throw Exception("TXMLCursor.MoveTo - Index out of range: " + std::to_string(index) + "/" +
                    std::to_string(length));
  index_ = index;
  eof_ = false;
  currentNode_ = nodeList_->Item(index);
}

void TXMLCursor::First() { MoveTo(0); }

void TXMLCursor::Last() { MoveTo(Count() - 1); }

void TXMLCursor::Next() {
  // On the last of three nodes, Count() is 3 and index_ is 2, so only the end flag is set: the
  // index and the current node stay on the last node. In an empty list, 0 equals -1 + 1 and the
  // result is the same.
  if (Count() == index_ + 1 || !nodeList_) {
    eof_ = true;
    return;
  }
  ++index_;
  currentNode_ = nodeList_->Item(index_);
}

std::int32_t TXMLCursor::RecNo() const { return index_; }

void TXMLCursor::Delete() {
  if (!currentNode_) return;
  const xmldom::Node parent = currentNode_.Parent();
  if (!parent) return;
  parent.RemoveChild(currentNode_);
  if (!nodeList_) {
    index_ = -1;
    currentNode_ = {};
    eof_ = true;
    return;
  }
  // The length is read again after the removal. Where the list has shrunk, the index now names the
  // following node, so a loop that deletes must not call Next as well; deleting the last of three
  // moves the index from 2 to 1.
  const std::int32_t length = nodeList_->Length();
  if (index_ >= length) index_ = length - 1;
  currentNode_ = nodeList_->Item(index_);
}

// --- Loading and saving ---

void TXMLCursor::InitSelection() {
  const xmldom::Node root = FXMLDOMDocument->DocumentElement();
  if (!root) {
    // Without a root element there is no list, and the First that callers run next leaves the
    // cursor at its end.
    nodeList_ = nullptr;
    return;
  }
  // The root's namespace prefixes become usable in XPath expressions.
  auto declarations = root.NamespaceDeclarations();
  if (!declarations.empty()) FXMLDOMDocument->SetSelectionNamespaces(std::move(declarations));
  // Selects elements only, so the list holds the root and not the comments or processing
  // instructions around it.
  nodeList_ = FXMLDOMDocument->DocumentNode().SelectNodes("*");
}

void TXMLCursor::Load(std::string_view fileName) {
  const std::string path = XMLUtils::BackslashesToSlashes(fileName);
  try {
    // A document already held is loaded into again, so other cursors sharing it are affected too.
    if (!FXMLDOMDocument) FXMLDOMDocument = XMLCursor::CreateDOMDocument();
    XMLCursor::RaiseParseError(FXMLDOMDocument->Load(path));
    InitSelection();
    First();
  } catch (const Exception& e) {
    // The file is examined only after a failure, to choose the message: bad content, no such file,
    // or a file that cannot be read.
    const int reason = UnreadableReason(path);
    if (reason == 0)
      XMLUtils::Reraise(e, "TXMLCursor.Load FileName: \"" + std::string(fileName) + "\"");
    if (reason == ENOENT)
      XMLUtils::Reraise(e,
                        "TXMLCursor.Load FileName[" + std::string(fileName) + "] does not exists");
    XMLUtils::Reraise(e, "TXMLCursor.Load FileName[" + std::string(fileName) +
                             "] cannot be read: " + platform::os::SystemErrorMessage(reason));
  }
}

void TXMLCursor::LoadXML(std::string_view xml) {
  if (!FXMLDOMDocument) FXMLDOMDocument = XMLCursor::CreateDOMDocument();
  // A parse error raises here, before the list and position are touched. After a successful load
  // both must be renewed, because they still refer to the former content.
  XMLCursor::RaiseParseError(FXMLDOMDocument->LoadXML(xml));
  InitSelection();
  First();
}

void TXMLCursor::LoadCopy(const xmldom::Document& source) {
  if (!FXMLDOMDocument) FXMLDOMDocument = XMLCursor::CreateDOMDocument();
  FXMLDOMDocument->LoadCopy(source);
  InitSelection();
  First();
}

void TXMLCursor::Save(std::string_view fileName) { SaveTo(fileName, nullptr); }

void TXMLCursor::SaveFromXML(std::string_view fileName, std::string_view xml) {
  SaveTo(fileName, &xml);
}

void TXMLCursor::SaveTo(std::string_view fileName, const std::string_view* xml) {
  // Without a document nothing is written, even when the caller supplies the text itself.
  if (!FXMLDOMDocument) return;
  const std::string path = XMLUtils::BackslashesToSlashes(fileName);
  try {
    // The folder part runs through the last slash or colon: "out/a.xml" gives "out/", and a bare
    // file name gives an empty text. The folders must exist before the file can be written.
    const std::size_t separator = path.find_last_of("/:");
    XMLCursor::ForceDirectories(separator == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(path).substr(0, separator + 1));
    if (xml)
      FXMLDOMDocument->SaveFromXML(path, *xml);
    else
      FXMLDOMDocument->Save(path);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLCursor.Save FileName: \"" + std::string(fileName) + "\"");
  }
}

// --- Pretty XML ---

std::string TXMLCursor::PrettyXML() const {
  if (!currentNode_) return {};
  try {
    // Compiled once: a compiled style sheet is shared safely by every thread.
    static const auto styleSheet = platform::xmldom::Stylesheet::FromText(kPrettyXMLStyleSheet);
    // A top-level node is formatted as the whole document, as in XML(); a deeper one is formatted
    // alone with its subtree.
    return styleSheet->Transform(HasGrandparent(currentNode_) ? currentNode_
                                                              : FXMLDOMDocument->DocumentNode());
  } catch (const Exception& e) {
    throw Exception("TXMLCursor.PrettyXML - " + e.Message());
  }
}

}  // namespace zolt
