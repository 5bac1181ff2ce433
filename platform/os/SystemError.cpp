#include "platform/os/SystemError.h"

#include <cstring>

namespace platform::os {

std::string SystemErrorMessage(int code) {
  if (code == 0) return {};
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not live in buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace platform::os
