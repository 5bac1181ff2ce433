/*
 * Creates a uniquely named folder next to a target path, and renames or removes the file made
 * there; an empty folder_ turns MoveTo and Remove into no-ops.
 */
#include "export/FolderBeside.h"

#include <stdlib.h>

#include <utility>

#include "export/ExportText.h"
#include "platform/os/Files.h"

namespace fennix {

TFolderBeside::TFolderBeside(const std::string& beside) {
  const size_t slash = beside.rfind('/');
  std::string pattern =
      (slash == std::string::npos ? std::string(".") : beside.substr(0, slash)) + "/.ahead-XXXXXX";
  // mkdtemp writes the final name over the X's in `pattern`.
  if (!::mkdtemp(pattern.data())) return;
  folder_ = std::move(pattern);
  path_ = folder_ + "/" + ExportText::FileNameOf(beside);
}

bool TFolderBeside::MoveTo(const std::string& target) const {
  return Made() && platform::os::RenameFile(path_, target, true) == 0;
}

void TFolderBeside::Remove() {
  if (!Made()) return;
  (void)platform::os::RemoveFile(path_);
  (void)platform::os::RemoveFolder(folder_);
  // Makes a second Remove, such as the destructor's, harmless.
  folder_.clear();
}

}  // namespace fennix
