/*
 * Packs an archive on a background thread into a side folder, then moves it into place on request,
 * or packs it afresh on the calling thread when that attempt failed, gave a message, never started
 * or could not be moved.
 */
#include "export/ArchiveAhead.h"

#include <utility>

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
    : archive_(std::move(archive)), fileSpecs_(std::move(fileSpecs)), folder_(archive_) {
  if (!folder_.Made()) return;  // made at its step instead
  thread_ = std::thread([this, fileSpecs = fileSpecs_] {
    bool spoke = false;
    try {
      PackArchive(folder_.Path(), fileSpecs, [&spoke](const std::string&) { spoke = true; });
      madeQuietly_ = !spoke;
    } catch (...) {
      // Made again at its step, which raises the error there.
    }
  });
}

TArchiveAhead::~TArchiveAhead() { Wait(); }

void TArchiveAhead::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TArchiveAhead::PutInPlace(const TZip::TMessageBox& messageBox) {
  Wait();
  // Wait has joined the thread, so madeQuietly_ is read without a race; it stays false if no
  // thread ran.
  const bool placed = madeQuietly_ && folder_.MoveTo(archive_);
  folder_.Remove();
  if (!placed) PackArchive(archive_, fileSpecs_, messageBox);
}

}  // namespace fennix
