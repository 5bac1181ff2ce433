#pragma once
// Settings of the process heap (glibc's allocator).

#include <cstddef>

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

// Gives the whole pages inside a block of `size` bytes at `block` back to the system, for a
// block about to be freed: unlike ReturnFreedHeap, it costs nothing for the rest of the heap.
// The block's bytes read as zero afterwards.
void ReturnPagesOf(void* block, std::size_t size);

}  // namespace platform::os
