// The collection's script hosts, hooks and dispatch adapters.

#include "Source/Server/Collection/XMLCollection.h"

namespace zolt {

namespace {

using platform::automation::IDispatch;
using platform::automation::Ref;

// The operations of the collection that this build does not offer yet raise this.
[[noreturn]] void NotAvailable(const char* operation) {
  throw Exception(std::string("TXMLCollection.") + operation + " - not available yet");
}

}  // namespace

void TXMLCollection::AddCode(std::string_view, std::string_view, std::string_view,
                             std::string_view) {
  NotAvailable("AddCode");
}
void TXMLCollection::InternalAddCode(std::string_view, std::string_view, std::string_view,
                                     std::string_view, std::string_view) {
  NotAvailable("InternalAddCode");
}
void TXMLCollection::ExecuteHooks(std::string_view, const IXMLCursor::Ref&,
                                  const IXMLCursor::Ref&) {
  NotAvailable("ExecuteHooks");
}
void TXMLCollection::ExecuteMethod(std::string_view, std::string_view, std::string_view,
                                   std::string_view, std::vector<platform::automation::TVariant>&) {
  NotAvailable("ExecuteMethod");
}
void TXMLCollection::ResetScripts() { NotAvailable("ResetScripts"); }
Ref<IDispatch> TXMLCollection::GetDispatchAdapter(std::string_view, const Ref<IDispatch>&) {
  NotAvailable("GetDispatchAdapter");
}
Ref<IDispatch> TXMLCollection::GetDispatchAdapterShared(std::string_view, const Ref<IDispatch>&) {
  NotAvailable("GetDispatchAdapterShared");
}
void TXMLCollection::InitializeDispatchShared() { NotAvailable("InitializeDispatchShared"); }
void TXMLCollection::ReleaseDispatchAdapters(int) { NotAvailable("ReleaseDispatchAdapters"); }

}  // namespace zolt
