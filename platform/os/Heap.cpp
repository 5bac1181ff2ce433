#include "platform/os/Heap.h"

#include <malloc.h>

namespace platform::os {

void UseHeapForLargeTrees() { mallopt(M_MXFAST, 0); }

void ReturnFreedHeap() { malloc_trim(0); }

}  // namespace platform::os
