#include "platform/os/Heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform::os {

void UseHeapForLargeTrees() { mallopt(M_MXFAST, 0); }

void ReturnFreedHeap() { malloc_trim(0); }

void ReturnPagesOf(void* block, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + page - 1) / page * page, end = (start + size) / page * page;
  // Advice only: where it fails, the pages stay as they are.
  if (first < end) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace platform::os
