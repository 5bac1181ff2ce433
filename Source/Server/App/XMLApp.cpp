#include "Source/Server/App/XMLApp.h"

namespace zolt {

TXMLApplication* XMLApplication = nullptr;

TXMLApplication::TXMLApplication()
    : Aliases(platform::automation::MakeRef<TXMLCursor>()),
      ConfigDocument(platform::automation::MakeRef<TXMLCursor>()),
      GlobalParams(platform::automation::MakeRef<TXMLHashMap>()),
      InitParams(platform::automation::MakeRef<TXMLHashMap>()),
      events_(platform::automation::MakeRef<TXMLHashMap>()) {}

TXMLApplication::~TXMLApplication() = default;

int TXMLApplication::GetEventID(std::string_view signature) const {
  return static_cast<int>(events_->GetFlags(signature));
}

int TXMLApplication::AddEvent(std::string_view signature) {
  if (const int id = GetEventID(signature)) return id;
  const int id = events_->Count() + 1;
  events_->SetValueAndFlags(signature, "", static_cast<TContextFlags>(id));
  return id;
}

}  // namespace zolt
