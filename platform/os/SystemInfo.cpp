/*
 * Counts the online processors through sysconf, with 1 as the fallback.
 */
#include "platform/os/SystemInfo.h"

#include <unistd.h>

namespace platform::os {

int ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace platform::os
