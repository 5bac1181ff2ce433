#pragma once
// What the node and flow instructions share: the error line they leave in the request's error
// trace, the warning of the deprecated instructions, and the container values a nested service
// run writes under. Used on the thread of the request.

#include <string>
#include <string_view>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt::XMLGram {

// Runs body; a failure is logged on the instruction's request (when it has one) as prefix
// followed by the instruction's Name, and raised again.
template <class Body>
void LogFailure(TXMLInstruction& instruction, std::string_view prefix, Body&& body) {
  try {
    body();
  } catch (...) {
    if (const auto request = instruction.GetXMLRequest())
      request->LogError(std::string(prefix) + instruction.Name);
    throw;
  }
}

// With TraceWarningOn, a warning under the instruction's element name: "<gram>.<name>
// <element> instruction is deprecated and must be replaced by <replacement> instruction".
inline void TraceDeprecated(TXMLInstruction& instruction, std::string_view replacement) {
  if (!TraceWarningOn) return;
  const auto request = instruction.GetXMLRequest();
  const std::string gramName = instruction.Gram ? instruction.Gram->GetName() : std::string();
  TraceWarning(TraceLog.load(), request ? request->GetInstance() : nullptr, instruction.Operation,
               gramName + "." + instruction.Name + " " + instruction.Operation +
                   " instruction is deprecated and must be replaced by " +
                   std::string(replacement) + " instruction");
}

// Gives the context values ZOLT_ContainerName and ZOLT_SkipContainer, which tell a service run
// on a caller's output where to write, new values for a scope and puts back the values they had
// when it ends, also when the scope is left by an exception.
class TContainerScope {
 public:
  TContainerScope(IXMLContext& context, std::string_view containerName,
                  std::string_view skipContainer)
      : context_(context),
        containerName_(context.GetValue(kContainerName)),
        skipContainer_(context.GetValue(kSkipContainer)) {
    context_.SetValue(kContainerName, containerName);
    context_.SetValue(kSkipContainer, skipContainer);
  }
  ~TContainerScope() {
    try {
      context_.SetValue(kContainerName, containerName_);
      context_.SetValue(kSkipContainer, skipContainer_);
    } catch (...) {
      // Setting a value allocates at most; a destructor cannot raise.
    }
  }
  TContainerScope(const TContainerScope&) = delete;
  TContainerScope& operator=(const TContainerScope&) = delete;

 private:
  static constexpr const char* kContainerName = "ZOLT_ContainerName";
  static constexpr const char* kSkipContainer = "ZOLT_SkipContainer";
  IXMLContext& context_;
  const std::string containerName_;
  const std::string skipContainer_;
};

}  // namespace zolt::XMLGram
