#pragma once
// Empties the instruction registry for a test (or, with keepRegistered, lets the test add to what
// it holds) and puts back what it held when the test ends.

#include <mutex>
#include <utility>

#include "Source/Server/ServerGlobals.h"

namespace zolt::testsupport {

class InstructionRegistryGuard {
 public:
  explicit InstructionRegistryGuard(bool keepRegistered = false) {
    const std::unique_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
    saved_ = keepRegistered ? XMLInstructionRegistry
                            : std::exchange(XMLInstructionRegistry, TXMLInstructionRegistry());
  }
  ~InstructionRegistryGuard() {
    const std::unique_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
    XMLInstructionRegistry = std::move(saved_);
  }
  InstructionRegistryGuard(const InstructionRegistryGuard&) = delete;
  InstructionRegistryGuard& operator=(const InstructionRegistryGuard&) = delete;

 private:
  TXMLInstructionRegistry saved_;
};

}  // namespace zolt::testsupport
