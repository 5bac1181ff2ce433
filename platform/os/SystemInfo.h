#pragma once
// What the operating system reports about the machine. Thread-safe.

namespace platform::os {

// The number of processors online (at least 1).
int ProcessorCount();

// The number of processors the calling thread may run on (at least 1): fewer than online when
// the process was started pinned to some of them.
int UsableProcessorCount();

}  // namespace platform::os
