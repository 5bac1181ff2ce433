#pragma once
// The zip library that the zip component drives, over libzip: one call adds the files named by
// a list of specifications to an archive (created when missing), with maximum compression, and
// reports the batch to a callback that can stop it. A file larger than a piece (PieceDeflate.h)
// is deflated in pieces on several threads before libzip writes it; smaller ones libzip
// deflates as it writes.
//
// The call is atomic for the archive: libzip writes the new archive beside the old one and
// replaces it only when everything was written, so a failed or stopped call leaves the archive
// as it was. Thread-safe for calls on different archives; the callback runs on the caller's
// thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/automation/Exceptions.h"

namespace platform::zipdll {

// The library could not read a file it was given or write the archive.
ZOLT_EXCEPTION_CLASS(EZipDllError, zolt::Exception);

// What a callback reports, in the order of a batch: the file count, the byte count, then per
// file its beginning and its progress, skipped files, and last the end of the batch.
enum class Action : int {
  BeginFile = 1,   // text: the entry's name; number: the file's size
  Progress = 2,    // number: bytes read from the file since the last report
  EndBatch = 3,    // the batch was written
  TotalFiles = 5,  // number: files the batch will write
  TotalBytes = 6,  // number: their bytes in all
  Skipped = 11,    // text: the specification or file; number: a SkipReason
};

enum SkipReason : int {
  kNothingMatched = 1,  // a specification named no file
  kSameName = 2,        // a second file for an entry name already in the batch
};

struct CallbackRecord {
  Action action;
  std::int64_t number = 0;
  std::string text;
};

// Returns -1 to stop the batch, 0 to go on.
using Callback = std::function<int(const CallbackRecord&)>;

struct ExecParams {
  std::string archiveName;
  // Paths of files or folders, or a folder followed by a name pattern with * and ? (matched
  // without regard to case; "*.*" also matches names without a dot). A folder stands for all
  // its files. '\' is read as '/'.
  std::vector<std::string> fileSpecs;
  // The folder that relative specifications are taken from; empty for the current folder.
  std::string addFrom;
  int level = 9;                // deflate level, 0 to 9
  bool dropFolderNames = true;  // entries carry bare file names
  bool recurse = false;         // patterns match in sub-folders too
  bool update = true;           // add new files, replace entries older than their file
  bool freshen = false;         // (without update) replace older entries only, add nothing
  Callback callback;
};

// The version of this library's interface; the zip component needs 160 or above.
int GetZipDllVersion();

// Adds the files of `params` to the archive and returns how many were written (0 when nothing
// needed writing or the callback stopped the batch). Raises EZipDllError when a file cannot be
// read or the archive cannot be opened or written; the archive then stays as it was.
int ZipDllExec(const ExecParams& params);

}  // namespace platform::zipdll
