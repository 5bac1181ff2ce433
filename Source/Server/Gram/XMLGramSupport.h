#pragma once
// What the node and flow instructions share: the error line they leave in the request's error
// trace, and the warning of the deprecated instructions. Used on the thread of the request.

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

}  // namespace zolt::XMLGram
