#pragma once
// Empties the instruction registry or the module-class registry for a test (or, with
// keepRegistered, lets the test add to what it holds) and puts back what it held when the test
// ends.

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "Source/Server/ServerGlobals.h"

namespace zolt::testsupport {

template <auto& Registry, auto& Lock>
class RegistryGuard {
 public:
  explicit RegistryGuard(bool keepRegistered = false) {
    const std::unique_lock<std::shared_mutex> hold(Lock);
    saved_ = keepRegistered ? Registry : std::exchange(Registry, {});
  }
  ~RegistryGuard() {
    const std::unique_lock<std::shared_mutex> hold(Lock);
    Registry = std::move(saved_);
  }
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;

 private:
  std::remove_reference_t<decltype(Registry)> saved_;
};

using InstructionRegistryGuard = RegistryGuard<XMLInstructionRegistry, XMLInstructionRegistryLock>;
using ModuleClassRegistryGuard = RegistryGuard<XMLModuleClassRegistry, XMLModuleClassRegistryLock>;

}  // namespace zolt::testsupport
