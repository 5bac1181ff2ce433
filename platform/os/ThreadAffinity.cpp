/*
 * Translates between a 64-bit mask and the scheduler's cpu_set_t for the calling thread.
 */
#include "platform/os/ThreadAffinity.h"

#include <sched.h>

#include <cerrno>

namespace platform::os {

int SetCurrentThreadAffinity(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu)
    if ((mask >> cpu) & 1U) CPU_SET(cpu, &set);
  // Process id 0 names the calling thread.
  return sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : errno;
}

uint64_t CurrentThreadAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  uint64_t mask = 0;
  // Processors from 64 up have no bit here, so setting back a mask read this way excludes them.
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
  return mask;
}

}  // namespace platform::os
