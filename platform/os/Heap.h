#pragma once
// Settings of the process heap (glibc's allocator).

namespace platform::os {

// Makes freed small blocks go straight back to the heap's free lists rather than into the fast
// bins, which the allocator must later consolidate in one long pass: a program that frees XML
// trees of millions of nodes frees them several times faster. Call once at program start,
// before any other thread exists.
void UseHeapForLargeTrees();

// Gives the pages of the heap's free blocks back to the system. The allocator keeps what a
// program freed in the middle of its heap; a program that drops a large part of a tree and then
// builds something as large (a document's text, which gets fresh pages of its own) would
// otherwise hold both at once.
void ReturnFreedHeap();

}  // namespace platform::os
