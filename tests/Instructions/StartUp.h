#pragma once
// The start-up of the instruction tests' executable: the whole instruction set is registered
// once, as the program's start-up registers it, before any test runs.

#include "Source/Instructions/InstructionSet.h"

namespace zolt::testsupport {

inline void StartUp() { InstructionSet::RegisterInstructionClasses(); }

}  // namespace zolt::testsupport
