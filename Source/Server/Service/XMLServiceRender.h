#pragma once
// What the service's rendering and its locales share: the init parameters they read and the
// style sheet a request names.

#include <string>
#include <string_view>

#include "Source/Core/XMLContext.h"

namespace zolt {

class TXMLService;

namespace XMLServiceRender {

// The application's init parameter name; empty without an application.
std::string InitParam(std::string_view name);

// The context value ZOLT_XSLFile, or the service's XSL when that is empty; not expanded. A
// ZOLT_XSLFile that resolves outside the service's XMLPath raises "XSL file name outside the
// module folder: <value>", since the request chooses it.
std::string StyleSheetName(TXMLService& service, IXMLContext* context);

}  // namespace XMLServiceRender

}  // namespace zolt
