// XMLUpdate and Transform.

#include "Source/Server/Gram/XMLGramDocuments.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLUpdater.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

// The document a Source names; none for a missing cursor and an unknown word.
IXMLCursor::Ref SourceDocument(const std::string& source, const std::string& sourceField,
                               IXMLContext* context, const IXMLCursor::Ref& input,
                               const IXMLCursor::Ref& output) {
  if (source == "XMLCURSOR") return context->GetCursor(sourceField);
  if (source == "OUTPUT") return output;
  if (source == "INPUT") return input;
  if (source != "CONTEXT") return nullptr;
  IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  const std::string xml = context->GetValue(sourceField);
  if (!xml.empty()) document->LoadXML(xml);
  return document;
}

void TraceNoData(TXMLInstruction& instruction, const char* category) {
  if (!TraceDetailOn) return;
  const auto request = instruction.GetXMLRequest();
  TraceDetail(TraceLog.load(), request ? request->GetInstance() : nullptr, category, "Data is nil");
}

// Where a document comes from and where the result goes.
struct TEnds {
  std::string Source, SourceField, Destination, DestinationField;
};

// The four properties with their defaults: Source XMLCURSOR, SourceField the instruction's
// name, Destination destination (empty: the Source), DestinationField the SourceField.
TEnds ReadEnds(const IXMLCursor& node, const std::string& name, const char* destination) {
  const auto read = [&](const char* property) {
    return XMLInstruction::GetElementValue(node, property);
  };
  TEnds ends{WideUpperCase(read("Source")), read("SourceField"), WideUpperCase(read("Destination")),
             read("DestinationField")};
  if (ends.Source.empty()) ends.Source = "XMLCURSOR";
  if (ends.SourceField.empty()) ends.SourceField = name;
  if (ends.Destination.empty()) ends.Destination = *destination ? destination : ends.Source;
  if (ends.DestinationField.empty()) ends.DestinationField = ends.SourceField;
  return ends;
}

std::string RootPath() { return XMLApplication != nullptr ? XMLApplication->GetRootPath() : ""; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TXMLUpdate

void TXMLUpdate::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TXMLUpdate.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    Fragments = node->Select("Fragments");
    TEnds ends = ReadEnds(*node, Name, "");
    Source = std::move(ends.Source);
    SourceField = std::move(ends.SourceField);
    Destination = std::move(ends.Destination);
    DestinationField = std::move(ends.DestinationField);
  });
}

void TXMLUpdate::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                           const IXMLCursor::Ref& output) {
  const IXMLCursor::Ref document = SourceDocument(Source, SourceField, context, input, output);
  if (!document) {
    TraceNoData(*this, "XMLUpdate");
    return;
  }
  {
    TXMLUpdater updater;
    updater.Fragments = Fragments;
    updater.Target = document;
    updater.Update(context, input.get(), output.get());
  }
  if (Destination == "XMLCURSOR")
    context->SetCursor(DestinationField, document.get());
  else if (Destination == "CONTEXT")
    context->SetValue(DestinationField, document->XML());
  TXMLInstruction::DoProcess(context, input, output);
}

// ---------------------------------------------------------------------------------------------
// TTransform

void TTransform::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TTransform.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    FileName = XMLInstruction::GetElementValue(*node, "FileName");
    TEnds ends = ReadEnds(*node, Name, "CONTEXT");
    Source = std::move(ends.Source);
    SourceField = std::move(ends.SourceField);
    Destination = std::move(ends.Destination);
    DestinationField = std::move(ends.DestinationField);
  });
}

std::string TTransform::ResolveFileName() {
  const size_t macro = FileName.find("{$");
  if (macro == std::string::npos)
    return XMLUtils::IsRelativePath(FileName) ? XMLUtils::CombinePath(RootPath(), FileName)
                                              : XMLUtils::BackslashesToSlashes(FileName);
  const std::string expanded = Gram->GetXMLCollection()->ExpandParams(FileName);
  const std::string resolved = XMLUtils::IsRelativePath(expanded)
                                   ? XMLUtils::CombinePath(RootPath(), expanded)
                                   : XMLUtils::BackslashesToSlashes(expanded);
  // The folder the gram's author wrote before the first macro, when that part is absolute.
  const std::string written = XMLUtils::BackslashesToSlashes(FileName.substr(0, macro));
  const std::string folder =
      XMLUtils::IsRelativePath(written) ? RootPath() : written.substr(0, written.rfind('/') + 1);
  if (!XMLUtils::IsPathInside(resolved, folder))
    throw Exception("TTransform.DoProcess - Style sheet outside its folder: " + expanded);
  return resolved;
}

Ref<IXSLProc> TTransform::StyleSheet() {
  const std::string fileName = ResolveFileName();
  if (const auto kept = XSLProcs.find(fileName); kept != XSLProcs.end()) {
    if (kept->second->IsUpToDate()) return kept->second;
    XSLProcs.erase(kept);
  }
  Ref<IXSLProc> proc = MakeRef<TXSLProc>();
  proc->Load(fileName);
  XSLProcs.emplace(fileName, proc);
  return proc;
}

void TTransform::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                           const IXMLCursor::Ref& output) {
  const Ref<IXSLProc> proc = StyleSheet();
  const IXMLCursor::Ref document = SourceDocument(Source, SourceField, context, input, output);
  if (!document) {
    TraceNoData(*this, "Transform");
    return;
  }
  const std::string text = proc->Process(document);
  if (Destination == "XMLCURSOR") {
    const IXMLCursor::Ref result = MakeRef<TXMLCursor>();
    if (!text.empty()) result->LoadXML(text);
    context->SetCursor(DestinationField, result.get());
  } else if (Destination == "CONTEXT") {
    context->SetValue(DestinationField, text);
  }
  TXMLInstruction::DoProcess(context, input, output);
}

}  // namespace zolt
