// Minimal forms of the rendering operations that a run needs, so that the service links and
// runs before their own units exist: the output document's XML text as content, and the style
// sheet loaded from its file without a cache. Each definition here goes when its own unit
// defines the operation.

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

void TXMLService::AddLocales(const IXMLCursor::Ref&) {}

Ref<IXSLProc> TXMLService::GetXSLProc(const std::string& fileName, IXMLContext*) {
  const std::string path = XMLUtils::ExpandPath(fileName, XMLPath);
  if (!XMLUtils::FileExists(path)) throw Exception("XSL file not found \"" + path + "\".");
  const Ref<IXSLProc> processor = MakeRef<TXSLProc>();
  processor->Load(path);
  return processor;
}

void TXMLService::CreateContent(IXMLContext* context, std::string& content) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  IXMLCursor::Ref doc;
  CreateDocument(nullptr, nullptr, doc);
  if (!doc || context->GetValue("ZOLT_SkipContent") == "1") return;
  request->SetContentType("text/xml");
  content = doc->XML();
}

}  // namespace zolt
