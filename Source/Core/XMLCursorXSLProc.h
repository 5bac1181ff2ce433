#pragma once
// TXSLProc: one XSL style sheet, loaded from a file (with the files it imports or includes) or
// from a text, that transforms the node of a cursor into text. The framework renders its HTML,
// text and PDF answers through it and keeps loaded processors in a cache that asks each one
// whether a file it was loaded from changed on disk.
//
// Part of the XMLCursor unit. Not thread-safe: a processor is used by one thread at a time.

#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLDispatch.h"
#include "platform/automation/Ref.h"
#include "platform/xmldom/Stylesheet.h"

namespace zolt {

// Scripts call its four methods by name (XMLDispatch.cpp).
class IXSLProc : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // True while no file it was loaded from changed its age (a deleted file has age -1), always
  // while XMLCursor::CheckFileAgeOn is off, and for a processor loaded from text.
  virtual bool IsUpToDate() = 0;
  // Loads the style sheet file and records it and every file it imports or includes, each
  // once, with its age. A failed load keeps the previous style sheet.
  virtual void Load(std::string_view fileName) = 0;
  // The transformation of the cursor's current node (of its whole document for a top-level
  // node, such as the root element); empty text for a null cursor or one of another kind.
  // Loads the stored file first when nothing is loaded yet.
  virtual std::string Process(const IXMLCursor::Ref& cursor) = 0;
  // The encoding that the style sheet's xsl:output names, in which its text is to be sent;
  // empty when it names none or nothing is loaded.
  virtual std::string OutputEncoding() = 0;
  // Loads a style sheet text; no file is recorded and its imports are not followed.
  virtual void LoadXML(std::string_view xsl) = 0;
};

// What the style-sheet cache and the administration read of a processor.
class IXSLProcInternal : public platform::automation::IInterface {
 public:
  // The loaded files: each item a file name with its file age as Data, the main file first.
  virtual TWideStrings& GetFiles() = 0;
};

class TXSLProc final : public platform::automation::TInterfacedObject<IXSLProc, IXSLProcInternal> {
 public:
  TXSLProc() = default;

  bool IsUpToDate() override;
  void Load(std::string_view fileName) override;
  std::string Process(const IXMLCursor::Ref& cursor) override;
  std::string OutputEncoding() override;
  void LoadXML(std::string_view xsl) override;
  TWideStrings& GetFiles() override { return files_; }

 private:
  // Records the files that the top-level xsl:import and xsl:include elements of document name,
  // resolved against the folder of the including file (the last of chain, the files from the
  // main one down to it), and follows their own imports.
  void ProcessImports(const platform::xmldom::Document& document, std::vector<std::string>& chain);

  std::string fileName_;
  TWideStrings files_;
  platform::automation::Ref<platform::xmldom::Stylesheet> template_;
};

}  // namespace zolt
