#include "export/PhotoFolder.h"

#include <filesystem>
#include <system_error>

#include "platform/os/FileNames.h"
#include "platform/os/Unicode.h"

namespace fennix {

TPhotoFolder::TPhotoFolder(std::string folder)
    : folder_(std::move(folder)),
      resolvedFolder_(platform::os::ResolvePathCase(folder_.empty() ? "/" : folder_)) {
  if (!resolvedFolder_.empty() && resolvedFolder_.back() == '/') resolvedFolder_.pop_back();
}

void TPhotoFolder::List() {
  listed_ = true;
  std::error_code error;
  for (std::filesystem::directory_iterator
           it(resolvedFolder_.empty() ? "/" : resolvedFolder_, error),
       end;
       !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    std::error_code typeError;
    // The entry's type comes with the listing; only a symbolic link is followed to its target.
    isRegularFile_[entry] = it->is_regular_file(typeError) && !typeError;
    // The first in name order wins, as when a path is resolved without regard to case.
    auto [slot, added] = byUpperName_.try_emplace(platform::os::UpperCase(entry), entry);
    if (!added && entry < slot->second) slot->second = entry;
  }
}

std::optional<std::string> TPhotoFolder::Find(const std::string& name) {
  if (!listed_) List();
  const auto asWritten = isRegularFile_.find(name);
  if (asWritten != isRegularFile_.end() && asWritten->second) return resolvedFolder_ + "/" + name;
  const auto found = byUpperName_.find(platform::os::UpperCase(name));
  if (found == byUpperName_.end() || !isRegularFile_[found->second]) return std::nullopt;
  return resolvedFolder_ + "/" + found->second;
}

}  // namespace fennix
