#pragma once
// The running program's own file, standing in for the platform's module file name.
// Thread-safe.

#include <string>

namespace platform::os {

// The absolute path of the running program's file, read from /proc/self/exe. Throws
// zolt::EInOutError when it cannot be read.
std::string ProgramFileName();

// The folder of the running program's file, ending with '/'.
std::string ProgramFolder();

}  // namespace platform::os
