#pragma once
// What the operating system reports about the machine. Thread-safe.

namespace platform::os {

// The number of processors online (at least 1).
int ProcessorCount();

}  // namespace platform::os
