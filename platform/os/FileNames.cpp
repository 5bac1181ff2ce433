/*
 * Finds the spelling on disk of a path whose letter case may differ, working from the left. Each
 * component is tried as written in the folder resolved so far, and the folder is listed only when
 * that fails.
 */
#include "platform/os/FileNames.h"

#include <filesystem>
#include <system_error>

#include "platform/os/Unicode.h"

namespace platform::os {
namespace {

namespace fs = std::filesystem;

// Does not follow links, so a dangling link exists too. An entry that cannot be examined counts as
// absent.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// The name in `folder` equal to `name` but for case, or empty when there is none.
std::string FindIgnoringCase(const fs::path& folder, const std::string& name) {
  const std::string wanted = UpperCase(name);
  std::string best;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end;
       !error && it != end; it.increment(error)) {
    const std::string candidate = it->path().filename().string();
    // Directory order is unspecified; keeping the smallest name makes the choice repeatable.
    if (UpperCase(candidate) == wanted && (best.empty() || candidate < best)) best = candidate;
  }
  return best;
}

}  // namespace

std::string ResolvePathCase(std::string_view path) {
  std::string resolved;
  size_t pos = 0;
  if (path.starts_with('/')) {
    resolved = "/";
    pos = 1;
  }
  bool matching = true;
  // With <= a path ending in a slash gets one last, empty component, and pos then passes the end.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string component(path.substr(pos, slash - pos));
    if (matching && !component.empty() && component != "." && component != "..") {
      if (!Exists(fs::path(resolved) / component)) {
        std::string found = FindIgnoringCase(fs::path(resolved), component);
        if (found.empty())
          matching = false;
        else
          component = std::move(found);
      }
    }
    resolved += component;
    if (slash < path.size()) resolved += '/';
    pos = slash + 1;
  }
  return resolved;
}

}  // namespace platform::os
