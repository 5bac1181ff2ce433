/*
 * Runs one batch of additions from backup to clean-up and keeps the object's view of the open
 * archive current. SetZipFileName resets that state and has ReadDirectory fill it. Add wraps
 * ExecZip, which checks the preconditions, turns the options into library parameters and re-reads
 * the directory after files were written. While the library works it calls OnCallback, which
 * updates the batch counters, raises the events and signals a cancel through its return value. The
 * same cancel_ flag then tells Add to copy the backup over the archive.
 */
#include "export/Zip.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace fennix {
namespace fs = std::filesystem;
namespace {

// An empty archive: the end record alone, with its signature and zeros.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

std::string DefaultTempFolder() {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  // When the link cannot be read either, the result is an empty string and backups go to the
  // current directory.
  if (error || folder.empty()) folder = fs::read_symlink("/proc/self/exe", error).parent_path();
  return folder.string();
}

// An empty specification counts as relative; testing for it first keeps front() off an empty
// string.
bool IsRelative(const std::string& spec) {
  return spec.empty() || (spec.front() != '/' && spec.front() != '\\');
}

// A copy of the archive in a new unique file of the temporary folder, deleted with the object.
class Backup {
 public:
  Backup(const std::string& archive, const std::string& folder) : archive_(archive) {
    std::error_code error;
    // path_ stays empty here, which Restore takes to mean that no archive existed.
    if (!fs::is_regular_file(archive, error)) return;
    std::string name = (fs::path(folder) / "zzzXXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw ZipException("Unable to create a backup of \n\"" + archive + "\"");
    ::close(fd);
    path_ = name;
    if (!fs::copy_file(archive, path_, fs::copy_options::overwrite_existing, error)) {
      // The destructor does not run when the constructor throws, so the temporary file is deleted
      // here.
      Remove();
      throw ZipException("Unable to create a backup of \n\"" + archive + "\"");
    }
  }
  ~Backup() { Remove(); }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  // Puts the saved bytes back over the archive.
  void Restore() {
    std::error_code error;
    if (path_.empty()) {
      fs::remove(archive_, error);  // there was no archive before
    } else if (!fs::copy_file(path_, archive_, fs::copy_options::overwrite_existing, error)) {
      throw ZipException("Unable to restore \n\"" + archive_ + "\"");
    }
  }

 private:
  void Remove() {
    std::error_code error;
    if (!path_.empty()) fs::remove(path_, error);
    path_.clear();
  }

  std::string archive_;
  std::string path_;
};

}  // namespace

TZip::TZip()
    : tempFolder_(DefaultTempFolder()),
      messageBox_([](const std::string& text) { std::cerr << text << std::endl; }) {}

void TZip::SetZipFileName(const std::string& name) {
  oemNames_ = false;
  endRecord_ = {};
  comment_.clear();
  endRecordPosition_ = -1;
  dataOffset_ = 0;
  directory_.clear();
  zipFileName_ = name;
  if (!name.empty()) {
    std::error_code error;
    if (!fs::exists(name, error)) {
      std::ofstream out(name, std::ios::binary);
      out.write(kEmptyArchive, sizeof kEmptyArchive);
      // Closing flushes the buffer, so a failed write shows in the stream's state before it is
      // tested.
      out.close();
      if (!out) throw ZipException("Unable to create \n\"" + name + "\"");
    }
    ReadDirectory();
  }
  if (OnContentsChanged) OnContentsChanged(*this);
}

int TZip::Add() {
  Backup backup(zipFileName_, tempFolder_);
  int count = 0;
  try {
    count = ExecZip();
  } catch (...) {
    addFrom_.clear();
    throw;
  }
  if (cancel_) backup.Restore();
  addFrom_.clear();
  return count;
}

int TZip::ExecZip() {
  if (zipFileName_.empty()) {
    messageBox_(
        "A Zip file must be openned or created before\nAdding, Deleting or Extracting files.");
    return 0;
  }
  if (fileSpecs_.empty()) {
    messageBox_("No files have been selected.");
    return 0;
  }
  if (MultiDisk()) {
    messageBox_(
        "Cannot Add, Delete or Extract from a multiple disk Zip file...\nMerge this Zip file "
        "onto the hard disk before retrying.");
    return 0;
  }
  if (ZipDlls::GetZipDllVersion() < ZipDlls::kRequiredZipDllVersion) {
    throw ZipException("Error - invalid version of ZipDll.dll or UnzDll.dll");
  }

  // A Cancel made before this point does not stop the batch.
  cancel_ = false;
  const bool keepFolderNames = addOptions_ & kAddKeepFolderNames;
  if (keepFolderNames && !addFrom_.empty()) {
    for (std::string& spec : fileSpecs_) {
      // With addFrom_ "/tmp/in", "a.txt" becomes "/tmp/in/a.txt", while "/b.txt" stays as it is.
      if (IsRelative(spec)) spec = addFrom_ + "/" + spec;
    }
  }
  ZipDlls::TZipParams params;
  params.archiveName = zipFileName_;
  params.fileSpecs = fileSpecs_;
  params.addFrom = addFrom_;
  params.level = 9;
  params.recurse = addOptions_ & kAddRecurse;
  // kAddUpdate alone (2) drops folder names; adding kAddRecurse (6) or kAddKeepFolderNames (10)
  // keeps them.
  params.dropFolderNames = !params.recurse && !keepFolderNames;
  params.update = addOptions_ & kAddUpdate;
  // Update wins when both bits are set.
  params.freshen = !params.update && (addOptions_ & kAddFreshen);
  params.callback = [this](const ZipDlls::TCallbackRecord& record) { return OnCallback(record); };
  // Cleared before the library runs, so a failed batch also leaves the list empty; the early
  // returns above keep it.
  fileSpecs_.clear();

  int count = 0;
  try {
    count = ZipDlls::ZipDllExec(params);
  } catch (const ZipDlls::EZipDllError& e) {
    throw ZipException(e.Message());
  }
  if (count > 0) {
    ReadDirectory();
    if (OnContentsChanged) OnContentsChanged(*this);
  }
  return count;
}

int TZip::OnCallback(const ZipDlls::TCallbackRecord& record) {
  if (cancel_) return -1;
  using Action = ZipDlls::TCallbackAction;
  switch (record.action) {
    case Action::BeginFile:
      currentFileName_ = record.text;
      if (OnZEDBeginFileEvent) {
        OnZEDBeginFileEvent(*this, currentFileName_, record.number, batchFiles_, batchBytes_);
      }
      break;
    case Action::Progress:
      bytesDone_ += record.number;
      if (OnZEDProgressEvent) OnZEDProgressEvent(*this, currentFileName_, bytesDone_, batchBytes_);
      break;
    case Action::EndBatch:
      if (OnZEDEndBatchEvent) OnZEDEndBatchEvent(*this, skipped_, batchFiles_, batchBytes_);
      break;
    case Action::TotalFiles:
      batchFiles_ = record.number;
      break;
    case Action::TotalBytes:
      batchBytes_ = record.number;
      // The total restarts the counts, so it has to arrive before the batch's first Progress or
      // Skipped record. After a total of 300, Progress records of 100 and 200 report 100 and then
      // 300.
      bytesDone_ = 0;
      skipped_ = 0;
      break;
    case Action::Skipped:
      ++skipped_;
      break;
  }
  // Tested again because a handler called above may have called Cancel.
  return cancel_ ? -1 : 0;
}

}  // namespace fennix
