#pragma once
// The context line that an instruction's nested operation adds to the request's error trace
// on its way out, for the service instructions.

#include <string>
#include <utility>

#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt::InstructionErrors {

// Runs body; a failure adds line() to the error trace of instruction's request (none between
// requests) and passes on unchanged. line is called only on failure.
template <class Line, class Body>
decltype(auto) WithErrorLine(const TXMLInstruction& instruction, Line&& line, Body&& body) {
  try {
    return body();
  } catch (...) {
    if (const auto request = instruction.GetXMLRequest()) request->LogError(line());
    throw;
  }
}

}  // namespace zolt::InstructionErrors
