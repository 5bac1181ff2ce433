#pragma once
// What the dispatch units share: their trace lines (category "TXMLApplication", each level
// tested before the text is built) and the convention of a named operation: its name on the
// request's call stack while it runs (CallStackOn), and the same name handed to the request's
// LogError when an error passes through it, which is then raised again unchanged.

#include <string>
#include <string_view>
#include <utility>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt::XMLAppDispatch {

inline constexpr std::string_view kCategory = "TXMLApplication";

// A trace line of the level's switch under category, for request (none: without request).
template <class Text>
void Detail(IXMLRequest2* request, Text&& text, std::string_view category = kCategory) {
  if (TraceDetailOn) TraceDetail(TraceLog, XMLInstruction::Traced(request), category, text);
}
template <class Text>
void Info(IXMLRequest2* request, Text&& text, std::string_view category = kCategory) {
  if (TraceInfoOn) TraceInfo(TraceLog, XMLInstruction::Traced(request), category, text);
}
template <class Text>
void Warning(IXMLRequest2* request, Text&& text, std::string_view category = kCategory) {
  if (TraceWarningOn) TraceWarning(TraceLog, XMLInstruction::Traced(request), category, text);
}
template <class Text>
void Error(IXMLRequest2* request, Text&& text, std::string_view category = kCategory) {
  if (TraceErrorOn) TraceError(TraceLog, XMLInstruction::Traced(request), category, text);
}

// Runs body as the operation name of request (none: no call stack, no error list).
template <class Body>
decltype(auto) Named(IXMLRequest* request, std::string_view name, Body&& body) {
  const XMLInstruction::TStackLine line(request, [name] { return std::string(name); });
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    if (request != nullptr) request->LogError(name);
    throw;
  }
}

// The message of what was caught, for error traces.
inline std::string MessageOf(const std::exception& e) { return e.what(); }

}  // namespace zolt::XMLAppDispatch
