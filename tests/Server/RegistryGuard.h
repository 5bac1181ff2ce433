#pragma once
// Empty the instruction registry or the module-class registry for a test and put back what it
// held when the test ends.

#include <mutex>
#include <utility>

#include "Source/Server/ServerGlobals.h"

namespace zolt::testsupport {

class InstructionRegistryGuard {
 public:
  InstructionRegistryGuard() {
    const std::unique_lock<std::shared_mutex> hold(XMLInstructionRegistryLock);
    saved_ = std::exchange(XMLInstructionRegistry, TXMLInstructionRegistry());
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

class ModuleClassRegistryGuard {
 public:
  ModuleClassRegistryGuard() {
    const std::unique_lock<std::shared_mutex> hold(XMLModuleClassRegistryLock);
    saved_ = std::exchange(XMLModuleClassRegistry, {});
  }
  ~ModuleClassRegistryGuard() {
    const std::unique_lock<std::shared_mutex> hold(XMLModuleClassRegistryLock);
    XMLModuleClassRegistry = std::move(saved_);
  }
  ModuleClassRegistryGuard(const ModuleClassRegistryGuard&) = delete;
  ModuleClassRegistryGuard& operator=(const ModuleClassRegistryGuard&) = delete;

 private:
  std::vector<TModuleClassItem> saved_;
};

}  // namespace zolt::testsupport
