#pragma once
// TXMLDocument: an XML file loaded together with the files it imports.
//
// An Import element anywhere in a loaded file stands for nodes of another file: its child
// elements give HRef (the file, relative to the folder of the file holding the Import) and
// NodePath (an XPath from the imported file's top element; Select when NodePath is empty). The
// selected nodes replace the Import, in order, and Imports inside them are resolved from their
// own file's folder. An Import that selects nothing stays as it is. Files lists every file the
// document was built from, once each, in the order first read, with its last-write time
// (XMLUtils::FileAge64) in Data, so a cache can tell when to reload. An Import whose parent
// element is named in KeepImportsOf is left in place, unread.
//
// Errors: "File not found - FileName=<name>" for a missing main file; "Missing HRef value in
// <Import> element in file "<file>"." for an Import without HRef; `Import cycle: file "<HRef>"
// imports itself` when resolving an Import would repeat one already being resolved; the
// cursor's errors for a missing or malformed file or a bad XPath. Each is re-raised with the
// context lines "TXMLDocument.ParseToImport - FileName: ... HRef: ... NodePath: ..." of the
// Imports being resolved and "TXMLDocument.LoadXMLFile"; a failed load leaves the document
// partly resolved and callers discard it. A document belongs to one owner and one thread at a
// time.

#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "platform/automation/Ref.h"

namespace zolt {

class TXMLDocument {
 public:
  TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // Loads fileName and resolves its Imports; Files starts again with fileName.
  void LoadXMLFile(const std::string& fileName);
  // Resolves the Imports at and below the node node is on; fileName is the file that holds it.
  void ParseToImport(IXMLCursor& node, const std::string& fileName);

  // The file given to the last LoadXMLFile.
  std::string FileName;
  // Every file read, in order, each with its last-write time in Data. Names compare exactly.
  TWideStrings Files;
  // The loaded document on its top element; an empty cursor before the first load.
  platform::automation::Ref<IXMLCursor> Cursor;
  // Names of elements whose own Import children are data for their reader, not references to
  // resolve: they stay as written. Empty: every Import is resolved.
  std::vector<std::string> KeepImportsOf;

 private:
  // Resolves the node node is on; the number of nodes now standing in its place.
  int Resolve(IXMLCursor& node, const std::string& fileName);
  int ResolveImport(IXMLCursor& node, const std::string& fileName);
  bool IsKeptImport(const IXMLCursor& node) const;
  void AddFile(const std::string& fileName);

  // The Imports being resolved, outermost first, each as its file and path.
  std::vector<std::string> resolving_;
};

}  // namespace zolt
