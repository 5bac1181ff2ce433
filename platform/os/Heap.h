#pragma once
// Settings of the process heap (glibc's allocator).

namespace platform::os {

// Makes freed small blocks go straight back to the heap's free lists rather than into the fast
// bins, which the allocator must later consolidate in one long pass: a program that frees XML
// trees of millions of nodes frees them several times faster. Call once at program start,
// before any other thread exists.
void UseHeapForLargeTrees();

}  // namespace platform::os
