#include "export/ArchiveAhead.h"

#include <stdlib.h>

#include <utility>

#include "export/ExportText.h"
#include "platform/os/Files.h"

namespace fennix {

void PackArchive(const std::string& archive, std::vector<std::string> fileSpecs,
                 const TZip::TMessageBox& messageBox) {
  TZip zip;
  zip.SetMessageBox(messageBox);
  zip.SetZipFileName(archive);
  zip.FileSpecs() = std::move(fileSpecs);
  zip.Add();
}

TArchiveAhead::TArchiveAhead(std::string archive, std::vector<std::string> fileSpecs)
    : archive_(std::move(archive)), fileSpecs_(std::move(fileSpecs)) {
  const size_t slash = archive_.rfind('/');
  std::string pattern =
      (slash == std::string::npos ? std::string(".") : archive_.substr(0, slash)) + "/.zip-XXXXXX";
  if (!::mkdtemp(pattern.data())) return;  // made at its step instead
  folder_ = std::move(pattern);
  madeAs_ = folder_ + "/" + ExportText::FileNameOf(archive_);
  thread_ = std::thread([this, fileSpecs = fileSpecs_] {
    bool spoke = false;
    try {
      PackArchive(madeAs_, fileSpecs, [&spoke](const std::string&) { spoke = true; });
      madeQuietly_ = !spoke;
    } catch (...) {
      // Made again at its step, which raises the error there.
    }
  });
}

TArchiveAhead::~TArchiveAhead() {
  Wait();
  RemoveFolder();
}

void TArchiveAhead::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TArchiveAhead::RemoveFolder() {
  if (folder_.empty()) return;
  (void)platform::os::RemoveFile(madeAs_);
  (void)platform::os::RemoveFolder(folder_);
  folder_.clear();
}

void TArchiveAhead::PutInPlace(const TZip::TMessageBox& messageBox) {
  Wait();
  const bool placed = madeQuietly_ && platform::os::RenameFile(madeAs_, archive_, true) == 0;
  RemoveFolder();
  if (!placed) PackArchive(archive_, fileSpecs_, messageBox);
}

}  // namespace fennix
