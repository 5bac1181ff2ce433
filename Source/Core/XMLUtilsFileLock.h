#pragma once
// Files that several processes share and change (the security file, the profiles): their
// stamp, and the lock file beside each ("<file>.lock"), held exclusively from the reading of the
// file to the save of a change, so that no process saves over another's change. A lock held past
// the deadline (a stuck process) fails the change rather than hold the request's collection for
// good.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/os/Files.h"

namespace zolt::XMLUtils {

inline constexpr int64_t kNoSharedFileStamp = std::numeric_limits<int64_t>::min();

// The file's stamp: its last-write time, told apart from another save within the same tick of
// the file clock (another process's) by the file's identity, which each save's rename changes;
// kNoSharedFileStamp without the file.
int64_t SharedFileStamp(const std::string& fileName);

class TSharedFileLock {
 public:
  // Holds sharedFile's lock file, waiting for it until deadline. Raises "Cannot lock file
  // <name>.lock: another process held it for <timeout> ms" (named without its folder: the
  // reason may reach a visitor) past the deadline, and "Cannot lock file <path> <reason>" when
  // the lock file cannot be made. An empty sharedFile locks nothing.
  TSharedFileLock(const std::string& sharedFile, std::chrono::steady_clock::time_point deadline,
                  std::chrono::milliseconds timeout);

 private:
  platform::os::File file_;
};

}  // namespace zolt::XMLUtils
