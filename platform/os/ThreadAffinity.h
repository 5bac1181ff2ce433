#pragma once
// Processor affinity of threads, standing in for the platform's thread affinity masks.

#include <cstdint>

namespace platform::os {

// Lets the calling thread run only on the processors whose bits are set in mask (bit n:
// processor n). 0 on success, else the error number (EINVAL for a mask without an online
// processor); the affinity is then unchanged.
int SetCurrentThreadAffinity(uint64_t mask);

// The calling thread's affinity as such a mask (processors 0 to 63); 0 when it cannot be read.
uint64_t CurrentThreadAffinity();

}  // namespace platform::os
