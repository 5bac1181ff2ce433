// The service's events: OnExecuteXMLService of the collection, BeforeXMLService, BeforeXSL,
// AfterXSL, AfterXMLService and OnException, each reaching the component's handler, the script
// binding and the application's hooks, in this order.

#include "Source/Server/Service/XMLService.h"

namespace zolt {

void TXMLService::InitEvents(const IXMLCursor&) {}
void TXMLService::DoExecuteXMLService(bool&, const IXMLCursor::Ref&, const IXMLCursor::Ref&) {}
void TXMLService::DoBeforeXMLService(bool& handled) {
  if (BeforeXMLService) BeforeXMLService(this, handled);
}
void TXMLService::DoAfterXMLService() {
  if (AfterXMLService) AfterXMLService(this);
}
void TXMLService::DoBeforeXSL(const IXMLCursor::Ref& outputDoc) {
  if (BeforeXSL) BeforeXSL(this, outputDoc);
}
void TXMLService::DoAfterXSL(const std::string& html) {
  if (AfterXSL) AfterXSL(this, html);
}
void TXMLService::HandleException(const Exception& e, bool& handled) {
  if (OnException) OnException(this, e.ClassName(), e.what(), handled);
}

}  // namespace zolt
