#pragma once
// What the service's units share: the context line a failing step leaves in the request's error
// trace, and the application's init parameters. Used on the thread of the service's request.

#include <string>
#include <string_view>
#include <utility>

#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt::XMLService {

// The InitParams value name of the application; empty without an application.
inline std::string InitParam(std::string_view name) {
  if (XMLApplication == nullptr || XMLApplication->GetInitParams() == nullptr) return {};
  return XMLApplication->GetInitParams()->GetValue(name);
}

// Runs body and returns its result; a failure is logged on the service's current request (when
// there is one) as prefix + detail and raised again.
template <class Body>
auto WithContextLine(TXMLService& service, std::string_view prefix, std::string_view detail,
                     Body&& body) -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    if (IXMLCollection2* collection = service.XMLCollection())
      if (const auto request = collection->GetXMLRequest())
        request->LogError(std::string(prefix) + std::string(detail));
    throw;
  }
}

}  // namespace zolt::XMLService
