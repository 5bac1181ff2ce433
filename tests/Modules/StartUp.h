#pragma once
// The start-up of the module tests' executable: the instruction set and every module class are
// registered once, as the program's start-up registers them, before any test runs.

#include "Source/Modules/ModuleSet.h"

namespace zolt::testsupport {

inline void StartUp() { ModuleSet::RegisterModuleClasses(); }

}  // namespace zolt::testsupport
