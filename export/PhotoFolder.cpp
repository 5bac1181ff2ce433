#include "export/PhotoFolder.h"

#include <filesystem>
#include <system_error>

#include "platform/os/FileNames.h"
#include "platform/os/Unicode.h"

namespace fennix {
namespace {

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

TPhotoFolder::TPhotoFolder(std::string folder)
    : folder_(std::move(folder)),
      resolvedFolder_(platform::os::ResolvePathCase(folder_.empty() ? "/" : folder_)) {
  if (!resolvedFolder_.empty() && resolvedFolder_.back() == '/') resolvedFolder_.pop_back();
}

std::optional<std::string> TPhotoFolder::Find(const std::string& name) {
  const std::string asWritten = resolvedFolder_ + "/" + name;
  if (IsRegularFile(asWritten)) return asWritten;
  if (!listed_) {
    listed_ = true;
    std::error_code error;
    for (std::filesystem::directory_iterator
             it(resolvedFolder_.empty() ? "/" : resolvedFolder_, error),
         end;
         !error && it != end; it.increment(error)) {
      const std::string entry = it->path().filename().string();
      // The first in name order wins, as when a path is resolved without regard to case.
      auto [slot, added] = byUpperName_.try_emplace(platform::os::UpperCase(entry), entry);
      if (!added && entry < slot->second) slot->second = entry;
    }
  }
  const auto found = byUpperName_.find(platform::os::UpperCase(name));
  if (found == byUpperName_.end()) return std::nullopt;
  const std::string path = resolvedFolder_ + "/" + found->second;
  if (!IsRegularFile(path)) return std::nullopt;
  return path;
}

}  // namespace fennix
