#pragma once
// The start-up of the server tests' executable: the instruction set is registered once, as the
// program's start-up registers it, before any test runs.

#include "Source/Server/Gram/XMLGram.h"

namespace zolt::testsupport {

inline void StartUp() { XMLGram::RegisterInstructionClasses(); }

}  // namespace zolt::testsupport
