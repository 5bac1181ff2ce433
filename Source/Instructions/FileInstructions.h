#pragma once
// The file instructions of the XMLGram language: File loads, saves, deletes or updates a file;
// FileExtract and FileBatch are its deprecated forerunners, which warn when they are prepared.
//
// File (Method LOAD, SAVE, DELETE or UPDATE, any case):
// - LOAD to Destination CONTEXT sets the context value FieldName to the file's text (UTF-16LE
//   after FF FE, else Windows-1252; empty for a missing file), to XMLCURSOR holds the document
//   (or the nodes the Select XPath picks) under FieldName, to OUTPUT appends deep copies of them
//   under the output node; a missing file gives an empty document.
// - SAVE from Source CONTEXT writes the context value FieldName, trimmed (with Usage
//   CONTENTINDEX "&lt;" and "&gt;" then become blanks and accented letters plain ones), as
//   UTF-16LE after FF FE, or as Windows-1252 when Unicode is "false"; from XMLCURSOR the document
//   held under FieldName; from OUTPUT the output document.
// - DELETE removes the file; a missing file is no error, a failed deletion is traced as a
//   warning. UPDATE applies the Fragments (TXMLUpdater) to the file's document (an empty one
//   for a missing file), runs the children, then saves it.
// Every method runs the children after its work (UPDATE before its save). SAVE, UPDATE and
// FileBatch write a temporary file beside the target and rename it over, so a failed write
// keeps the old file. File names follow FilePaths.h (HashLevel and HashMod for File); Select
// takes macro values as XPath string literals.
//
// FileExtract appends what Select picks from the file's document under the output node;
// FileBatch sets, for each child of the node Select picks, the value of its name from the Input
// node (without one, the context) and saves the file. Both do nothing but run their children
// when FileName expands to nothing, and fail on a missing file.
//
// XML files are read through the XML cache (IXMLCollection::GetXMLCache) while Cached (Cache for
// FileBatch) is not "false": an entry is the file name, its last-write time as decimal text and
// the document, used until the time changes, and shared with every later user. ProcessImports
// (default on) resolves the documents' Import elements. When the application shares one cache
// among its collections, one lock (XMLApplication->XMLCacheLock) covers each look-up and store,
// the copies made from a cached document, and FileBatch's change and save of one; a request
// then holds a copy of a cached document as its XMLCURSOR, never the shared one.
//
// Errors: "TFile.DoProcess - Name=<name> - FieldName is undefined", "... - FileName is
// undefined", "... - Undefined Method <method>", "... - File name outside its folder"
// (TFileExtract, TFileBatch alike); loading failures add "TFile.GetDocument - <file>"
// ("TFileInstruction.GetDocument - <file>") and preparation failures
// "T<class>.PrepareFromDOMElement - Name=<name>" to the request's error trace. An instruction
// belongs to one gram of one collection and runs for one request at a time.

#include <functional>
#include <memory>
#include <string>

#include "Source/Instructions/FilePaths.h"
#include "Source/Server/App/XMLDocument.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

// The base of FileExtract and FileBatch.
class TFileInstruction : public TXMLInstruction {
 public:
  explicit TFileInstruction(std::string_view className) : TXMLInstruction(className) {}

  // The file's document, from the cache when it is up to date there; a missing or empty file
  // fails.
  void GetDocument(const std::string& fileName, IXMLCursor::Ref& document);

  bool Cached = true;
  bool ProcessImports = true;
  std::string FileName;
  std::string Select;
  // The document loaded last with its imports.
  std::unique_ptr<TXMLDocument> Document;

 protected:
  ~TFileInstruction() override = default;

  // The deprecation warning, the base preparation and the properties; switchName names the
  // cache switch.
  void PrepareFile(const IXMLCursor::Ref& node, const char* switchName,
                   const std::string& deprecation);
  // The expanded, resolved FileName; empty when it expands to nothing.
  std::string ResolvedFileName(IXMLContext* context);
  // One run: counts a fetch; with a file name, work gets the file's document and what Select
  // picks from it, under the shared cache's lock while there is one; then the children run.
  using TDocumentWork =
      std::function<void(const std::string& fileName, const IXMLCursor::Ref& document,
                         const IXMLCursor::Ref& selected)>;
  void RunOnDocument(IXMLContext* context, const IXMLCursor::Ref& input,
                     const IXMLCursor::Ref& output, const TDocumentWork& work);
};

class TFileExtract : public TFileInstruction {
 public:
  TFileExtract() : TFileInstruction("TFileExtract") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

 protected:
  ~TFileExtract() override = default;
};

class TFileBatch : public TFileInstruction {
 public:
  TFileBatch() : TFileInstruction("TFileBatch") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

 protected:
  ~TFileBatch() override = default;
};

class TFile : public TXMLInstruction {
 public:
  TFile() : TXMLInstruction("TFile") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The file's document, from the cache when it is up to date there; a missing file gives a new
  // empty document, which is not cached.
  void GetDocument(const std::string& fileName, IXMLCursor::Ref& document);

  std::string Method;
  std::string Source;
  std::string Destination;
  std::string Usage;
  std::string FieldName;
  std::string FileName;
  std::string Select;
  int HashMod = 100;
  int HashLevel = 0;
  bool Cached = true;
  bool ProcessImports = true;
  bool Unicode = true;
  IXMLCursor::Ref Fragments;

 protected:
  ~TFile() override = default;

 private:
  std::string ResolvedFileName(IXMLContext* context);
  void Save(IXMLContext* context, const IXMLCursor::Ref& output, const std::string& fileName);
  void Load(IXMLContext* context, const IXMLCursor::Ref& output, const std::string& fileName);
  void Update(IXMLContext* context, const IXMLCursor::Ref& input, const IXMLCursor::Ref& output,
              const std::string& fileName);
  void Delete(const std::string& fileName);
  // "TFile.DoProcess - Name=<name> - " + text.
  std::string RunMessage(const std::string& text) const;
};

}  // namespace zolt
