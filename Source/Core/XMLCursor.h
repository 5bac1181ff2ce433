#pragma once
// The XML cursor: the framework's handle on an XML document.
//
// A cursor holds one DOM document, a list of nodes of that document and a position in that
// list. Operations that select or create nodes return new cursors over the same document, so
// many cursors share one document; moving one never moves another, but edits made through one
// are seen by all (a child list is live, so an edit can shift what another cursor's index
// points at). The document lives as long as any cursor or caller holds it.
//
// Errors are thrown as zolt::Exception (or a class derived from it); the state changes made
// before an error stay. A cursor is used by one thread at a time; a cursor and its document may
// be handed from one thread to another.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "Source/Core/XMLDispatch.h"
#include "platform/automation/Exceptions.h"
#include "platform/automation/Ref.h"
#include "platform/xmldom/Document.h"
#include "platform/xmldom/Node.h"
#include "platform/xmldom/NodeList.h"
#include "platform/xmldom/ParseError.h"

namespace zolt {

// Scripts call these methods by name (XMLDispatch.h), Eof as "EOF"; Document and Node are the
// framework's own.
class IXMLCursor : public platform::automation::IDispatch {
 public:
  using Ref = platform::automation::Ref<IXMLCursor>;

  ZOLT_DISPATCH_FROM_TABLE

  // Appends element `name` (with `text` as its text when not empty) as the last child of the
  // current node; returns a cursor over the current node's children on the new element. On a
  // cursor without document the element becomes the root of a new document, and this cursor
  // walks the document's children from the first. Throws "TXMLCursor.AppendChild - EOF" when
  // the cursor has a document but no current node.
  virtual Ref AppendChild(std::string_view name, std::string_view text) = 0;
  // Appends deep copies of `cursor`'s nodes to the current node. On a cursor without document,
  // `cursor` must hold exactly one node, which becomes the root of a new document.
  virtual void AppendXMLCursor(const Ref& cursor) = 0;
  // The XML of the current node's parent (of the current node when it has none).
  virtual std::string ParentXML() const = 0;
  virtual std::int32_t Count() const = 0;
  // Removes the current node; the cursor lands on the node that followed it in its list.
  virtual void Delete() = 0;
  // A cursor over the document's top-level nodes, on the first; null without document.
  virtual Ref RootCursor() const = 0;
  // True past the last node or without a position. (The system's name EOF is a C macro.)
  virtual bool Eof() const = 0;
  virtual void First() = 0;
  virtual std::string NodeName() const = 0;
  // The text of the first node `xpath` selects from the current node ("." is the current node
  // itself); empty when nothing is selected or there is no current node.
  virtual std::string GetValue(std::string_view xpath) const = 0;
  // New element `name` before / after the current node; returns a cursor over the parent's
  // children on it, or null without a current node or parent.
  virtual Ref InsertBefore(std::string_view name, std::string_view text) = 0;
  virtual Ref InsertAfter(std::string_view name, std::string_view text) = 0;
  virtual void Last() = 0;
  // Load the file or the text into the document (in place when there is one: every cursor on it
  // sees the new content) and move to its root element. A failed Load puts above the parse
  // error "TXMLCursor.Load FileName[<name>] does not exists" when no file is there, "... cannot
  // be read: <reason>" when it cannot be opened, else "TXMLCursor.Load FileName: \"<name>\"".
  virtual void Load(std::string_view fileName) = 0;
  virtual void LoadXML(std::string_view xml) = 0;
  // Throws "TXMLCursor.MoveTo - Index out of range: i/n" for an index outside a non-empty list;
  // the cursor is at EOF afterwards.
  virtual void MoveTo(std::int32_t index) = 0;
  virtual void Next() = 0;
  virtual std::int32_t RecNo() const = 0;
  // Replaces the current node by deep copies of `cursor`'s nodes; the cursor then walks the
  // parent's children from the first.
  virtual void ReplaceWithXMLCursor(const Ref& cursor) = 0;
  // Saves the document, creating missing folders; nothing without a document.
  virtual void Save(std::string_view fileName) = 0;
  // Save, for a caller that holds the document's XML() text as it stands (`xml`): the same
  // file, converted from that text where it can be instead of written from the tree again.
  virtual void SaveFromXML(std::string_view fileName, std::string_view xml) = 0;
  // A cursor over the nodes `xpath` selects from the current node ("*" is all its child nodes).
  virtual Ref Select(std::string_view xpath) const = 0;
  virtual void SetAttribute(std::string_view name, std::string_view value) = 0;
  // Sets the text of the node `name` selects ("@attr" sets an attribute); a plain element name
  // that selects nothing creates that element.
  virtual void SetValue(std::string_view name, std::string_view value) = 0;
  // As SetValue, but new content goes into a CDATA section.
  virtual void SetCDATA(std::string_view name, std::string_view value) = 0;
  // The current node's XML; the whole document's for a top-level node.
  virtual std::string XML() const = 0;
  virtual platform::automation::Ref<platform::xmldom::Document> Document() const = 0;
  virtual platform::xmldom::Node Node() const = 0;
  virtual std::string GetValues(std::string_view xpath) const = 0;
  virtual void SetValues(std::string_view name, std::string_view value) = 0;
  // The current node (the whole document for a top-level node) indented, without comments and
  // processing instructions.
  virtual std::string PrettyXML() const = 0;
  // New element `name` as the first child of the current node; a cursor over its children on it.
  virtual Ref PrependChild(std::string_view name, std::string_view text) = 0;
  virtual void AddChild(std::string_view name, std::string_view text) = 0;
};

// What other units read from a cursor to reach its DOM objects directly.
class IXMLCursorInternal : public platform::automation::IInterface {
 public:
  // The cursor's node list; null for an empty cursor.
  virtual platform::automation::Ref<platform::xmldom::NodeList> GetNodeList() const = 0;
  // The cursor's current node; null without one.
  virtual platform::xmldom::Node GetNode() const = 0;
};

class TXMLCursor final
    : public platform::automation::TInterfacedObject<IXMLCursor, IXMLCursorInternal> {
 public:
  // An empty cursor: no document, no list, at EOF.
  TXMLCursor() = default;

  Ref AppendChild(std::string_view name, std::string_view text) override;
  void AppendXMLCursor(const Ref& cursor) override;
  std::string ParentXML() const override;
  std::int32_t Count() const override;
  void Delete() override;
  Ref RootCursor() const override;
  bool Eof() const override;
  void First() override;
  std::string NodeName() const override;
  std::string GetValue(std::string_view xpath) const override;
  Ref InsertBefore(std::string_view name, std::string_view text) override;
  Ref InsertAfter(std::string_view name, std::string_view text) override;
  void Last() override;
  void Load(std::string_view fileName) override;
  void LoadXML(std::string_view xml) override;
  void MoveTo(std::int32_t index) override;
  void Next() override;
  std::int32_t RecNo() const override;
  void ReplaceWithXMLCursor(const Ref& cursor) override;
  void Save(std::string_view fileName) override;
  void SaveFromXML(std::string_view fileName, std::string_view xml) override;
  Ref Select(std::string_view xpath) const override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetValue(std::string_view name, std::string_view value) override;
  void SetCDATA(std::string_view name, std::string_view value) override;
  std::string XML() const override;
  platform::automation::Ref<platform::xmldom::Document> Document() const override;
  platform::xmldom::Node Node() const override;
  std::string GetValues(std::string_view xpath) const override;
  void SetValues(std::string_view name, std::string_view value) override;
  std::string PrettyXML() const override;
  Ref PrependChild(std::string_view name, std::string_view text) override;
  void AddChild(std::string_view name, std::string_view text) override;

  platform::automation::Ref<platform::xmldom::NodeList> GetNodeList() const override;
  platform::xmldom::Node GetNode() const override;

  // As LoadXML (source's XML) would, but copying source's tree without writing and parsing its
  // text; source is only read.
  void LoadCopy(const platform::xmldom::Document& source);

  // Whether nothing but this cursor holds its document: no other cursor, node, node list or
  // document reference, except `vouched` (null, or a node handle of this document whose holder
  // takes what the caller does to the document). A document held by nothing else may be changed
  // in place by the one thread that holds the cursor's only reference. Reads the counts with
  // acquire ordering, so that what a former holder did before it let go happens before.
  bool HoldsDocumentAlone(const platform::xmldom::Node* vouched = nullptr) const;

 private:
  using DocumentRef = platform::automation::Ref<platform::xmldom::Document>;
  using NodeListRef = platform::automation::Ref<platform::xmldom::NodeList>;

  TXMLCursor(DocumentRef document, NodeListRef list);
  // A new cursor on this document walking `list`, moved to `index`.
  Ref Walk(NodeListRef list, std::int32_t index) const;
  // The creating path shared by the element-creating operations without a document.
  Ref InternalAppendChild(std::string_view name, std::string_view text);
  // InsertBefore (after false) and InsertAfter: a new element beside the current node, walked
  // from its parent's children.
  Ref InsertSibling(std::string_view name, std::string_view text, bool after);
  // Makes this cursor walk the document's top-level nodes from the first.
  void WalkDocument();
  // Save, from the document's text `xml` when it is given.
  void SaveTo(std::string_view fileName, const std::string_view* xml);
  void InitSelection();
  // The node SetValue and SetCDATA write to: selected by `name`, or created as a child.
  platform::xmldom::Node FindOrCreate(std::string_view name);

  platform::xmldom::Node currentNode_;
  NodeListRef nodeList_;
  bool eof_ = true;
  std::int32_t index_ = -1;
  DocumentRef FXMLDOMDocument;
};

// Unit-level switches and routines, shared with the XSL processor and read by other units.
namespace XMLCursor {

// While on, cached files are compared with their age on disk and reloaded when changed.
inline std::atomic<bool> CheckFileAgeOn{true};
// While on, the framework's timing code books timing statistics.
inline std::atomic<bool> TimingStatsOn{true};

// A new empty DOM document, as every cursor makes them.
platform::automation::Ref<platform::xmldom::Document> CreateDOMDocument();

// "Error <code> on line <line>, char <pos> in \"<url>\"\r\n<source text>\r\n<reason>".
std::string ParseErrorMessage(const platform::xmldom::ParseError& error);
// Throws zolt::Exception with ParseErrorMessage when the error's code is not 0.
void RaiseParseError(const platform::xmldom::ParseError& error);
// text with the source line that each parse error in it quotes (as ParseErrorMessage writes it)
// left out; its code, line, char, file and reason stay.
std::string WithoutParseErrorSource(std::string_view text);

// Creates `folder` and its missing parents. '\' is read as '/'; one trailing separator is
// ignored; the folder part of a path ends at its last '/' or ':'. Throws "Cannot Create Blank
// Directory" for an empty folder; a folder that cannot be created is not reported here (the
// write that follows fails instead).
void ForceDirectories(std::string_view folder);

}  // namespace XMLCursor

}  // namespace zolt
