#pragma once
// TZip: makes zip archives and adds files to them through the zip library. Opening an archive
// creates it when missing (an empty archive of 22 bytes) and reads its central directory; Add
// passes the file specifications to the library with maximum compression, relays the batch's
// progress to the events, and puts the archive's previous bytes back when the batch was
// cancelled.
//
// Single-threaded: use an object from one thread; events run inside Add, on its thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "export/ZipDlls.h"
#include "platform/automation/Exceptions.h"

namespace fennix {

ZOLT_EXCEPTION_CLASS(ZipException, zolt::Exception);

// One entry of the archive's central directory: the 46-byte central file header as stored,
// then what follows it.
struct TFileInfo {
  std::uint32_t signature = 0;
  std::uint16_t versionMadeBy = 0;
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t compressionMethod = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t fileNameLength = 0;
  std::uint16_t extraFieldLength = 0;
  std::uint16_t fileCommentLength = 0;
  std::uint16_t diskNumberStart = 0;
  std::uint16_t internalAttributes = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t relativeOffset = 0;  // of the entry's local header

  bool encrypted = false;   // bit 0 of the flags
  std::string fileName;     // UTF-8
  std::string extraField;   // raw bytes
  std::string fileComment;  // UTF-8
};

class TZip {
 public:
  // Add options (AddOptions).
  static constexpr std::uint8_t kAddFreshen = 1;  // replace older entries only (without update)
  static constexpr std::uint8_t kAddUpdate = 2;   // add new files, replace older entries
  static constexpr std::uint8_t kAddRecurse = 4;  // patterns match in sub-folders too
  // Entries keep their folder names; relative specifications are taken from AddFrom.
  static constexpr std::uint8_t kAddKeepFolderNames = 8;

  using TNotifyEvent = std::function<void(TZip& sender)>;
  using TZEDBeginFileEvent =
      std::function<void(TZip& sender, const std::string& fileName, std::int64_t fileSize,
                         std::int64_t batchCount, std::int64_t totalBytesInBatch)>;
  using TProgressEvent = std::function<void(TZip& sender, const std::string& fileName,
                                            std::int64_t bytesDone, std::int64_t totalBytes)>;
  using TZEDEndBatchEvent =
      std::function<void(TZip& sender, std::int64_t skippedCount, std::int64_t batchCount,
                         std::int64_t totalBytesInBatch)>;
  // Shows an information text to the operator.
  using TMessageBox = std::function<void(const std::string& text)>;

  // The temporary folder is the system's (the program's folder when the system has none);
  // add options kAddUpdate; messages go to standard error until SetMessageBox.
  TZip();

  // Opens the archive `name`, creating it as an empty archive when no such file exists, and
  // reads its directory; an empty name closes it. Raises ZipException when the file cannot be
  // created or is not a zip archive (the directory is then empty). Raises OnContentsChanged.
  void SetZipFileName(const std::string& name);
  const std::string& ZipFileName() const { return zipFileName_; }

  // What the next Add takes: paths, or a folder followed by a pattern such as "/tmp/AS24/*.*".
  std::vector<std::string>& FileSpecs() { return fileSpecs_; }

  std::uint8_t AddOptions() const { return addOptions_; }
  void SetAddOptions(std::uint8_t options) { addOptions_ = options; }
  // The folder that relative specifications are taken from; cleared by each Add.
  const std::string& AddFrom() const { return addFrom_; }
  void SetAddFrom(std::string folder) { addFrom_ = std::move(folder); }
  const std::string& TempFolder() const { return tempFolder_; }
  void SetTempFolder(std::string folder) { tempFolder_ = std::move(folder); }

  // Adds the files that FileSpecs names and returns how many the library wrote; the list is
  // cleared. Without an open archive, without specifications, or on an archive spread over
  // several disks, the operator is told why and 0 is returned. A cancelled Add leaves the
  // archive's bytes as they were and returns 0. Raises ZipException when the library fails.
  int Add();

  // Stops the running Add at the library's next callback, as the progress dialog's Cancel
  // button does.
  void Cancel() { cancel_ = true; }

  const std::vector<TFileInfo>& Directory() const { return directory_; }
  const std::string& Comment() const { return comment_; }  // UTF-8
  bool OemNames() const { return oemNames_; }
  // Where the end record lies in the file, or -1 when none was read.
  std::int64_t EndRecordPosition() const { return endRecordPosition_; }
  // Where the first entry's local header lies (data before the archive, such as a
  // self-extractor, moves it); 0 for an archive spread over disks.
  std::int64_t DataOffset() const { return dataOffset_; }

  void SetMessageBox(TMessageBox messageBox) { messageBox_ = std::move(messageBox); }
  TNotifyEvent OnContentsChanged;
  TZEDBeginFileEvent OnZEDBeginFileEvent;
  TProgressEvent OnZEDProgressEvent;
  TZEDEndBatchEvent OnZEDEndBatchEvent;

 private:
  struct EndRecord {
    std::uint16_t diskNumber = 0;
    std::uint16_t centralDirectoryDisk = 0;
    std::uint16_t entriesOnDisk = 0;
    std::uint16_t totalEntries = 0;
    std::uint32_t centralDirectorySize = 0;
    std::uint32_t centralDirectoryOffset = 0;
    std::uint16_t commentLength = 0;
  };

  void ReadDirectory();
  int ExecZip();
  int OnCallback(const ZipDlls::TCallbackRecord& record);
  bool MultiDisk() const { return endRecord_.diskNumber > 0; }

  std::string zipFileName_;
  std::string tempFolder_;
  bool oemNames_ = false;
  std::vector<TFileInfo> directory_;
  std::vector<std::string> fileSpecs_;
  EndRecord endRecord_;
  std::string comment_;
  std::int64_t endRecordPosition_ = -1;
  bool cancel_ = false;
  std::int64_t dataOffset_ = 0;
  std::string currentFileName_;
  std::int64_t batchFiles_ = 0;
  std::int64_t batchBytes_ = 0;
  std::int64_t bytesDone_ = 0;
  std::int64_t skipped_ = 0;
  std::string addFrom_;
  std::uint8_t addOptions_ = kAddUpdate;
  TMessageBox messageBox_;
};

}  // namespace fennix
