#include "platform/os/SystemInfo.h"

#include <sched.h>
#include <unistd.h>

namespace platform::os {

int ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return ProcessorCount();
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : ProcessorCount();
}

}  // namespace platform::os
