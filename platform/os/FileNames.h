#pragma once
// File names compared without regard to case, as the system compares them, over a file system
// that tells case apart. Thread-safe; the answers reflect the folders at the time of the call.

#include <string>
#include <string_view>

namespace platform::os {

// The path of the existing entry that `path` names when letter case is ignored: each component
// is kept when it exists as written, else replaced by the folder's entry whose name differs
// from it only by case (the first in name order when there are several). From the first
// component that matches nothing on, the rest of `path` is kept as written, so the result also
// serves to create a file that does not exist yet.
std::string ResolvePathCase(std::string_view path);

}  // namespace platform::os
