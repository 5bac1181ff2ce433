#include "Source/Server/App/XMLApp.h"

namespace zolt {

TXMLApplication* XMLApplication = nullptr;

TXMLApplication::TXMLApplication()
    : Aliases(platform::automation::MakeRef<TXMLCursor>()),
      ConfigDocument(platform::automation::MakeRef<TXMLCursor>()),
      GlobalParams(platform::automation::MakeRef<TXMLHashMap>()),
      InitParams(platform::automation::MakeRef<TXMLHashMap>()) {}

TXMLApplication::~TXMLApplication() = default;

}  // namespace zolt
