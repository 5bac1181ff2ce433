#pragma once
// What the dispatch units share: their trace lines (category "TXMLApplication", each level
// tested before the text is built) and the convention of a named operation: its name on the
// request's call stack while it runs (CallStackOn), and the same name handed to the request's
// LogError when an error passes through it, which is then raised again unchanged.

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt::XMLAppDispatch {

inline constexpr std::string_view kCategory = "TXMLApplication";

// A trace line at level (1 error ... 4 detail) under category, for request (none: without
// request), written only while the level's switch is set.
inline void TraceAt(int level, IXMLRequest2* request, std::string_view text,
                    std::string_view category) {
  const std::atomic<bool>* switches[] = {&TraceErrorOn, &TraceWarningOn, &TraceInfoOn,
                                         &TraceDetailOn};
  if (level < 1 || level > 4 || !*switches[level - 1]) return;
  if (TTraceLog* log = TraceLog)
    log->WriteLine(XMLInstruction::Traced(request), level, category, text);
}
inline void Error(IXMLRequest2* r, std::string_view text, std::string_view c = kCategory) {
  TraceAt(1, r, text, c);
}
inline void Warning(IXMLRequest2* r, std::string_view text, std::string_view c = kCategory) {
  TraceAt(2, r, text, c);
}
inline void Info(IXMLRequest2* r, std::string_view text, std::string_view c = kCategory) {
  TraceAt(3, r, text, c);
}
inline void Detail(IXMLRequest2* r, std::string_view text, std::string_view c = kCategory) {
  TraceAt(4, r, text, c);
}

// A debugger step of the scope, while the request's debugger is on: a "Step" item named name
// with its dump, closed when the scope ends. Items opened through it for each listener called
// are "Event" items.
class TDebugStep {
 public:
  TDebugStep(IXMLRequest2* request, std::string_view name, std::string_view className = "Step")
      : request_(Open(request, name, className)), item_(request_) {}
  TDebugStep(const TDebugStep&) = delete;
  TDebugStep& operator=(const TDebugStep&) = delete;

  // An "Event" item named name for the scope of the returned guard.
  [[nodiscard]] XMLInstruction::TDebugItem Event(std::string_view name) const {
    if (request_ != nullptr) request_->DebugStack("Event", "", name, false, true);
    return XMLInstruction::TDebugItem(request_);
  }

 private:
  static IXMLRequest2* Open(IXMLRequest2* request, std::string_view name,
                            std::string_view className) {
    if (request == nullptr || !request->GetDebug()) return nullptr;
    request->DebugStack(className, "", name, false, false);
    request->DebugDump(nullptr, name, nullptr, nullptr);
    return request;
  }

  IXMLRequest2* request_;
  XMLInstruction::TDebugItem item_;
};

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
