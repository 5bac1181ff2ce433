#pragma once
// The operating system's message for an error code, as the platform's SysErrorMessage gives it.
// Thread-safe.

#include <string>

namespace platform::os {

// The message of errno value code; empty for 0 (no error reported).
std::string SystemErrorMessage(int code);

}  // namespace platform::os
