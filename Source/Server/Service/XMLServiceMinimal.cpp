// Minimal forms of the input, output and rendering operations that a run needs, so that the
// service links and runs before their own units exist: the input document from the XML text of
// InputDoc or ZOLT_InputDoc, the "document" output (or the caller's container) and its XML
// text as content. Each definition here goes when its own unit defines the operation.

#include "Source/Server/Service/XMLService.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

IXMLCursor::Ref TXMLService::CreateInputDoc() {
  const Ref<IXMLContext> context = GetXMLRequest()->Context();
  std::string text = context->GetValue("InputDoc");
  if (text.empty()) text = context->GetValue("ZOLT_InputDoc");
  if (text.empty()) return nullptr;
  const IXMLCursor::Ref doc = MakeRef<TXMLCursor>();
  doc->LoadXML(text);
  return doc;
}

IXMLCursor::Ref TXMLService::PreXSLProcessing(const IXMLCursor::Ref& inputDoc) { return inputDoc; }

void TXMLService::CreateOutputDoc(const IXMLCursor::Ref& outputDoc, IXMLCursor::Ref& document,
                                  IXMLCursor::Ref& container, bool& callerOutput) {
  const Ref<IXMLContext> context = GetXMLRequest()->Context();
  if (outputDoc) {
    callerOutput = true;
    if (context->GetValue("ZOLT_SkipContainer") == "1") {
      container = outputDoc;
    } else {
      std::string name = context->GetValue("ZOLT_ContainerName");
      container = outputDoc->AppendChild(name.empty() ? "document" : name, "");
    }
    document = container;
    return;
  }
  callerOutput = context->GetValue("ZOLT_StandardParams") == "0";
  document = MakeRef<TXMLCursor>();
  document->LoadXML("<?xml version=\"1.0\"?><document></document>");
  container = document;
}

void TXMLService::AppendZOLT_Params(const IXMLCursor::Ref&) {}

void TXMLService::AddAliases(const IXMLCursor::Ref&) {}

void TXMLService::AddSession(const IXMLCursor::Ref& document) {
  if (const IXMLCursor::Ref session = GetXMLRequest()->Session())
    if (!session->Eof()) document->AppendXMLCursor(session);
}

void TXMLService::AddLocales(const IXMLCursor::Ref&) {}

void TXMLService::CreateContent(IXMLContext* context, std::string& content) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  IXMLCursor::Ref doc;
  CreateDocument(nullptr, nullptr, doc);
  if (!doc || context->GetValue("ZOLT_SkipContent") == "1") return;
  request->SetContentType("text/xml");
  content = doc->XML();
}

}  // namespace zolt
