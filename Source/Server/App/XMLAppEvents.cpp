// The event map (event signatures with their ids and hooks) and the application's own events.

#include "Source/Core/WideStrings.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt {

namespace {

// Registers events by signature and offers the application's own events to their listeners.
// Signatures are keyed in upper case, so a lookup ignores case. Adding a known signature returns
// its existing record, which lets several configuration entries add hooks to one event. Raising an
// application event does not use those records: it asks the components first, then the handlers,
// and stops at the first that returns true.
constexpr std::string_view kApplicationEventSignatures[kApplicationEventCount] = {
    "XMLApplication.AfterDispatch",    "XMLApplication.BeforeDispatch",
    "XMLApplication.OnActionNotFound", "XMLApplication.OnCreate",
    "XMLApplication.OnDestroy",        "XMLApplication.OnEnqueueAsyncRequest",
    "XMLApplication.OnException",      "XMLApplication.OnInitialize"};

}  // namespace

std::string_view XMLApp::ApplicationEventSignature(TXMLApplicationEvent event) {
  // The enum value is the index, so the table must keep the order of the enumerators.
  return kApplicationEventSignatures[static_cast<size_t>(event)];
}

const TXMLEventRecord* TXMLApplication::FindEvent(std::string_view EventSignature) const {
  const auto found = eventIndex_.find(WideUpperCase(EventSignature));
  return found == eventIndex_.end() ? nullptr : found->second;
}

int TXMLApplication::GetEventID(std::string_view EventSignature) const {
  const TXMLEventRecord* record = FindEvent(EventSignature);
  return record ? record->ID : 0;
}

TXMLEventRecord& TXMLApplication::AddEvent(std::string_view signature) {
  std::string key = WideUpperCase(signature);
  if (const auto found = eventIndex_.find(key); found != eventIndex_.end()) return *found->second;
  auto record = std::make_unique<TXMLEventRecord>();
  // IDs count from 1, which leaves 0 for GetEventID to report an unknown signature.
  record->ID = static_cast<int>(events_.size()) + 1;
  record->Signature = std::string(signature);
  // The index only points to the record; events_ owns it, and moving the unique_ptr keeps its
  // address.
  eventIndex_.emplace(std::move(key), record.get());
  events_.push_back(std::move(record));
  return *events_.back();
}

bool TXMLApplication::RaiseApplicationEvent(
    TXMLApplicationEvent event,
    const std::function<bool(TCustomXMLApplicationEvents& component)>& component,
    const std::function<bool(const std::string& moduleName, const TMethod& handler)>& handler)
    const {
  for (TCustomXMLApplicationEvents* each : ApplicationEventComponents())
    if (component(*each)) return true;
  for (const auto& [moduleName, method] : ApplicationEventHandlers(event))
    if (handler(moduleName, method)) return true;
  return false;
}

}  // namespace zolt
