#pragma once
// A zip archive made ahead: the files that an export packs are complete some steps before the
// step that packs them, and deflating at maximum compression takes as long as those steps. The
// archive is made meanwhile on a thread of its own, in a folder of its own beside the archive,
// and put in place at the step that packs it. Its bytes are those that TZip makes at that step:
// the entries hold the files' names, times and bytes, not the archive's name or folder. Where
// making it ahead does not go without a word (an error, a message for the operator), it is made
// again at that step as TZip makes it, which then reports what it reports.
//
// Used from one thread; the thread it starts only reads the files and writes in its own folder.

#include <string>
#include <thread>
#include <vector>

#include "export/FolderBeside.h"
#include "export/Zip.h"

namespace fennix {

class TArchiveAhead {
 public:
  // Starts making `archive` of `fileSpecs` (as TZip::FileSpecs takes them).
  TArchiveAhead(std::string archive, std::vector<std::string> fileSpecs);
  // Waits for the thread and deletes what was not put in place.
  ~TArchiveAhead();
  TArchiveAhead(const TArchiveAhead&) = delete;
  TArchiveAhead& operator=(const TArchiveAhead&) = delete;

  // The archive in place of `archive`, as TZip::Add with maximum compression leaves it, its
  // messages shown with `messageBox` and its errors raised.
  void PutInPlace(const TZip::TMessageBox& messageBox);

 private:
  void Wait();

  std::string archive_;
  std::vector<std::string> fileSpecs_;
  TFolderBeside folder_;      // where it is made
  bool madeQuietly_ = false;  // made without an error or a message
  std::thread thread_;
};

// Packs `fileSpecs` into `archive` with TZip, its messages going to `messageBox`.
void PackArchive(const std::string& archive, std::vector<std::string> fileSpecs,
                 const TZip::TMessageBox& messageBox);

}  // namespace fennix
