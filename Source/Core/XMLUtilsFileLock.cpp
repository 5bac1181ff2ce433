/*
 * Gives a shared file a stamp that tells one save from another, and an exclusive lock taken on a
 * companion file. The stamp is for comparing only: it has no order.
 */
#include "Source/Core/XMLUtilsFileLock.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "platform/os/SystemError.h"

namespace zolt::XMLUtils {

int64_t SharedFileStamp(const std::string& fileName) {
  platform::os::FileInfo info;
  if (platform::os::GetFileInfo(fileName, info) != 0) return kNoSharedFileStamp;
  const int64_t written = info.ModifiedSeconds * 1'000'000'000 + info.ModifiedNanoseconds;
  // Multiplying by an odd constant modulo 2^64 keeps different identities different, so two saves
  // with equal times still differ in their stamps.
  return written ^ static_cast<int64_t>(info.Identity * 0x9E3779B97F4A7C15ull);
}

TSharedFileLock::TSharedFileLock(const std::string& sharedFile,
                                 std::chrono::steady_clock::time_point deadline,
                                 std::chrono::milliseconds timeout) {
  if (sharedFile.empty()) return;
  const std::string name = sharedFile + ".lock";
  int error = file_.Create(name, false, true);
  if (error == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With the deadline already past the wait is zero, not negative: a free lock can still be
    // taken.
    error = file_.LockExclusive(std::max(left, std::chrono::milliseconds{0}));
  }
  if (error == ETIMEDOUT)
    throw std::runtime_error("Cannot lock file " + std::filesystem::path(name).filename().string() +
                             ": another process held it for " + std::to_string(timeout.count()) +
                             " ms");
  if (error != 0)
    throw std::runtime_error("Cannot lock file " + name + " " +
                             platform::os::SystemErrorMessage(error));
}

}  // namespace zolt::XMLUtils
