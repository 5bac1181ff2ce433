#pragma once
// Files and folders as the framework's file routines use them, over POSIX: an open file owned
// by an RAII guard, entry information, renames, copies, removals and folder listings.
//
// Every operation that can fail returns 0 or the errno value of its failure; the caller words
// the message (SystemErrorMessage). Thread-safe: nothing is shared between calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::os {

// One open file; closed when the guard goes. Movable, not copyable.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing file for reading.
  int OpenForReading(const std::string& path);
  // Opens an existing file for reading and writing; every write goes to the end.
  int OpenForAppending(const std::string& path);
  // Opens an existing file for writing at its end only when it is private to this process's
  // user: never created, a symbolic link as last part never followed, a FIFO or device never
  // waited on. EPERM when the entry is not a regular file, belongs to another user or grants
  // any permission to group or others (the file is then not kept open).
  int OpenPrivateForAppending(const std::string& path);
  // Creates the file for reading and writing (mode 0666 less the umask; with ownerOnly 0600,
  // also for an existing file). An existing file is emptied, or with failIfExists makes it fail
  // with EEXIST.
  int Create(const std::string& path, bool failIfExists = false, bool ownerOnly = false);
  // Creates a new file readable and writable by its owner only, under a name no other file
  // has: path ends with "XXXXXX", which is replaced by the characters that make it unique.
  int CreateUnique(std::string& path);

  bool IsOpen() const noexcept { return fd_ >= 0; }
  // Whether `path` names this open file still (it may have been moved or replaced).
  bool IsAt(const std::string& path) const;
  int Size(int64_t& size) const;
  // Reads up to count bytes; read is the number read (0 at the end of the file).
  int Read(void* buffer, size_t count, size_t& read);
  // Writes all count bytes.
  int Write(const void* data, size_t count);
  // Empties the file; the next write starts it.
  int Empty();
  // Sets the last-write time.
  int SetModified(int64_t seconds, int32_t nanoseconds);
  // Waits until what was written to the file is on the disk.
  int Sync();
  // Waits up to wait for the exclusive lock on the file, which other processes' File guards
  // share (ETIMEDOUT when it did not come); it goes when the file is closed.
  int LockExclusive(std::chrono::milliseconds wait);
  // Closes the file, reporting a failure of the last writes to reach the disk.
  int Close();

 private:
  int Open(const std::string& path, int flags, unsigned mode);
  int fd_ = -1;
};

struct FileInfo {
  bool IsFolder = false;
  int64_t Size = 0;
  int64_t ModifiedSeconds = 0;      // last write, seconds since 1970-01-01 UTC
  int32_t ModifiedNanoseconds = 0;  // and the nanoseconds within that second
  // Which file the entry names: a file renamed over it has another, even within one tick of
  // the clock that dates the writes.
  uint64_t Identity = 0;
};

// Information on the entry at path (a symbolic link is followed).
int GetFileInfo(const std::string& path, FileInfo& info);

// Renames from to to. With replace false an existing to makes it fail with EEXIST. Fails with
// EXDEV when the two lie on different file systems.
int RenameFile(const std::string& from, const std::string& to, bool replace);

// Copies the bytes, permissions and last-write time of from to to. With failIfExists an
// existing to makes it fail with EEXIST; otherwise it is overwritten. A failed copy removes
// what it wrote.
int CopyFileContents(const std::string& from, const std::string& to, bool failIfExists);

// Removes a file (or a symbolic link itself).
int RemoveFile(const std::string& path);
// Removes an empty folder.
int RemoveFolder(const std::string& path);
// Creates the folder and every missing parent, those it creates with mode (less the umask);
// folders that exist keep theirs.
int MakeFolders(const std::string& path, unsigned mode = 0777);

struct FolderEntry {
  std::string Name;
  bool IsFolder = false;  // a folder, or a symbolic link to one
  bool IsLink = false;    // a symbolic link
};

// The entries of a folder in name order, without "." and "..".
int ListFolder(const std::string& path, std::vector<FolderEntry>& entries);

// True when name matches a file-name mask of '*' and '?' wildcards, without regard to case;
// "*.*" matches every name.
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace platform::os
