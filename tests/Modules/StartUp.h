#pragma once
// The start-up of the module tests' executable: the instruction set and every module class are
// registered once, as the program's start-up registers them, before any test runs.

#include "Source/Instructions/InstructionSet.h"

namespace zolt::testsupport {

inline void StartUp() { InstructionSet::RegisterInstructionClasses(); }

}  // namespace zolt::testsupport
