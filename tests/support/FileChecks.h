#pragma once
// While alive, every check of a file's age or presence reads the disk, for tests that change a
// file between two calls on one thread (the checks otherwise take a thread's last look for a
// second).

#include "Source/Core/XMLUtilsFiles.h"

namespace zolt::testsupport {

class ScopedFileChecksEveryTime {
 public:
  ScopedFileChecksEveryTime() : saved_(XMLUtils::FileCheckMilliseconds.exchange(0)) {}
  ~ScopedFileChecksEveryTime() { XMLUtils::FileCheckMilliseconds = saved_; }
  ScopedFileChecksEveryTime(const ScopedFileChecksEveryTime&) = delete;
  ScopedFileChecksEveryTime& operator=(const ScopedFileChecksEveryTime&) = delete;

 private:
  int saved_;
};

}  // namespace zolt::testsupport
