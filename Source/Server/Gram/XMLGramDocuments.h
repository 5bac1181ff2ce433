#pragma once
// The whole-document instructions of the XMLGram language.
//
// Both take a document from Source (upper-cased, default XMLCURSOR): XMLCURSOR the cursor held
// in the context under SourceField, CONTEXT a new document parsed from the context value
// SourceField (an empty value gives a cursor without document), OUTPUT or INPUT the node
// itself, any other word none; SourceField defaults to the instruction's Name. Without a
// document the run ends ("Data is nil" traced) and no child runs; otherwise the children run
// after the work.
//
// XMLUpdate applies its Fragments (TXMLUpdater) to the document in place, then stores it by
// Destination (default: the Source) under DestinationField (default: SourceField): XMLCURSOR
// holds the document in the context, CONTEXT its XML text; other words store nothing more.
//
// Transform runs the style sheet FileName ({$Name} macros expanded per run; a relative name is
// taken from the application's root folder) over the document and stores the text by
// Destination (default CONTEXT) under DestinationField: CONTEXT as the value, XMLCURSOR as a
// new document parsed from it; other words drop it. One loaded style sheet is kept per
// expanded name and reloaded once one of its files changed. A FileName with macros must
// resolve inside the application's root folder, or inside the folder written before the first
// macro when that part is absolute: "TTransform.DoProcess - Style sheet outside its folder:
// <name>". A style sheet that fails to load is not kept.
//
// Errors: preparation failures are logged on the request as "TXMLUpdate.PrepareFromDOMElement -
// Name=<name>" ("TTransform.PrepareFromDOMElement - Name=<name>") and raised again; a run's
// failures pass to the gram. Both belong to one gram and run on the thread of its request.

#include <map>
#include <string>

#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TXMLUpdate : public TXMLInstruction {
 public:
  TXMLUpdate() : TXMLInstruction("TXMLUpdate") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  std::string Destination;
  std::string DestinationField;
  IXMLCursor::Ref Fragments;
  std::string Source;
  std::string SourceField;

 protected:
  ~TXMLUpdate() override = default;
};

class TTransform : public TXMLInstruction {
 public:
  TTransform() : TXMLInstruction("TTransform") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  std::string Destination;
  std::string DestinationField;
  std::string FileName;
  std::string Source;
  std::string SourceField;
  // The loaded style sheets by expanded file name.
  std::map<std::string, platform::automation::Ref<IXSLProc>> XSLProcs;

 protected:
  ~TTransform() override = default;

 private:
  // The style sheet for this run, loaded when none is kept for its name or the kept one is out
  // of date.
  platform::automation::Ref<IXSLProc> StyleSheet();
  // FileName expanded and resolved; raises when a macro value leads outside its folder.
  std::string ResolveFileName();
};

}  // namespace zolt
