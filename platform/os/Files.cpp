/*
 * Wraps the POSIX file and folder calls, reporting failure mostly as an errno value, with 0 for
 * success. A File owns one descriptor, with -1 for none; opening another file closes the one it
 * holds, and so does its destructor. The functions that take paths stand alone, except that
 * copying is built from GetFileInfo and two File objects. Reads and writes loop until the full
 * count is done, so callers need not handle short transfers.
 */
#include "platform/os/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>   // renameat2
#include <stdlib.h>  // mkostemp
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/automation/HandlePtr.h"

namespace platform::os {
namespace {

// The EIO fallback keeps a failure from being returned as 0. Call it straight after the failing
// call, before another can change errno.
int LastError() { return errno != 0 ? errno : EIO; }

}  // namespace

// The source is left with -1, so only one object closes the descriptor.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { Close(); }

// The old descriptor goes first, so a failed open leaves the object closed. O_CLOEXEC keeps the
// descriptor out of programs started by exec, and mode matters only when the flags can create a
// file.
int File::Open(const std::string& path, int flags, unsigned mode) {
  Close();
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  return fd_ < 0 ? LastError() : 0;
}

int File::OpenForReading(const std::string& path) { return Open(path, O_RDONLY, 0666); }
int File::OpenForAppending(const std::string& path) { return Open(path, O_RDWR | O_APPEND, 0666); }
int File::OpenPrivateForAppending(const std::string& path) {
  // The file must exist already, as O_CREAT is not given. O_NOFOLLOW refuses a link as the last
  // component, and O_NONBLOCK keeps the open from waiting on a pipe that has no reader.
  if (const int error = Open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK, 0)) return error;
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    // Saved first, because Close may overwrite errno.
    const int error = LastError();
    Close();
    return error;
  }
  // Tested on the open descriptor, so the file checked is the file written. No permission bit for
  // group or others may be set: 0600 passes, while 0640 leaves 040 and gives EPERM.
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    Close();
    return EPERM;
  }
  return 0;
}

int File::Create(const std::string& path, bool failIfExists, bool ownerOnly) {
  const int flags = O_RDWR | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC);
  if (const int error = Open(path, flags, ownerOnly ? 0600 : 0666)) return error;
  // An existing file keeps its mode through O_TRUNC; it is emptied before it is narrowed, so
  // nothing written from now on was ever readable by others.
  if (ownerOnly && fchmod(fd_, 0600) != 0) {
    const int error = LastError();
    Close();
    return error;
  }
  return 0;
}

// The path must end in XXXXXX; mkostemp overwrites those letters in place, so the caller reads the
// chosen name from the same string.
int File::CreateUnique(std::string& path) {
  Close();
  fd_ = mkostemp(path.data(), O_CLOEXEC);
  return fd_ < 0 ? LastError() : 0;
}

int File::Size(int64_t& size) const {
  struct stat s;
  if (fstat(fd_, &s) != 0) return LastError();
  size = s.st_size;
  return 0;
}

// Success with read below count means the end of the file was reached. After an error, read still
// tells how many bytes arrived before it.
int File::Read(void* buffer, size_t count, size_t& read) {
  read = 0;
  while (read < count) {
    const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + read, count - read);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    read += static_cast<size_t>(n);
  }
  return 0;
}

int File::Write(const void* data, size_t count) {
  size_t written = 0;
  while (written < count) {
    const ssize_t n = ::write(fd_, static_cast<const char*>(data) + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    written += static_cast<size_t>(n);
  }
  return 0;
}

int File::SetModified(int64_t seconds, int32_t nanoseconds) {
  // The first entry is the access time, which UTIME_OMIT leaves unchanged.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  return futimens(fd_, times) != 0 ? LastError() : 0;
}

// Compares device and inode, so it turns false once the path has been removed or names another
// file, as after a log has been rotated.
bool File::IsAt(const std::string& path) const {
  struct stat open, named;
  return fd_ >= 0 && fstat(fd_, &open) == 0 && stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int File::Empty() {
  // Truncating does not move the file offset; without the seek, a later write at the old offset
  // would leave a gap of zero bytes.
  return ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0 ? LastError() : 0;
}

int File::Sync() { return fsync(fd_) != 0 ? LastError() : 0; }

int File::LockExclusive(std::chrono::milliseconds wait) {
  // flock has no time-out of its own: it is asked again, at growing intervals, until the wait
  // is over.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, the last one cut to end at the deadline,
  // after which the lock is tried once more. A wait of zero makes a single attempt.
  std::chrono::milliseconds pause{1};
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LastError();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
  return 0;
}

int File::Close() {
  if (fd_ < 0) return 0;
  // The descriptor is forgotten before the result is known, so a failed close is never repeated on
  // a number that may by then belong to another file.
  const int result = ::close(std::exchange(fd_, -1));
  return result != 0 ? LastError() : 0;
}

int GetFileInfo(const std::string& path, FileInfo& info) {
  struct stat s;
  if (stat(path.c_str(), &s) != 0) return LastError();
  info.IsFolder = S_ISDIR(s.st_mode);
  info.Size = s.st_size;
  info.ModifiedSeconds = s.st_mtim.tv_sec;
  info.ModifiedNanoseconds = static_cast<int32_t>(s.st_mtim.tv_nsec);
  info.Identity = static_cast<uint64_t>(s.st_ino);
  return 0;
}

int RenameFile(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) != 0 ? LastError() : 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Any other error is the real answer, such as EEXIST for a taken name.
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without the no-replace rename: check, then rename.
  if (access(to.c_str(), F_OK) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) != 0 ? LastError() : 0;
}

int CopyFileContents(const std::string& from, const std::string& to, bool failIfExists) {
  FileInfo info;
  if (const int error = GetFileInfo(from, info)) return error;
  if (info.IsFolder) return EISDIR;
  File source, target;
  if (const int error = source.OpenForReading(from)) return error;
  if (const int error = target.Create(to, failIfExists)) return error;
  int error = 0;
  char buffer[65536];
  // The initial 1 only lets the loop start; the empty read at the end of the file writes nothing
  // and stops it.
  for (size_t read = 1; error == 0 && read > 0;) {
    error = source.Read(buffer, sizeof buffer, read);
    if (error == 0) error = target.Write(buffer, read);
  }
  // Comes after the last write, which would set the time anew.
  if (error == 0) error = target.SetModified(info.ModifiedSeconds, info.ModifiedNanoseconds);
  // Closing can report a late write failure, so its result counts unless an earlier error is
  // already held.
  if (const int closed = target.Close(); error == 0) error = closed;
  if (error != 0) ::unlink(to.c_str());
  return error;
}

int RemoveFile(const std::string& path) {
  struct stat s;
  // lstat looks at the entry itself, so a link to a folder is removed as a link.
  if (lstat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) return EISDIR;
  return ::unlink(path.c_str()) != 0 ? LastError() : 0;
}

int RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) != 0 ? LastError() : 0; }

int MakeFolders(const std::string& path, unsigned mode) {
  // Creates each prefix in turn: "/a/b" gives "/a", then the whole path when no slash is left.
  // EEXIST is accepted on the way, so the check at the end is what catches a plain file in the
  // last place.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return LastError();
    if (slash == std::string::npos) break;
  }
  FileInfo info;
  if (const int error = GetFileInfo(path, info)) return error;
  return info.IsFolder ? 0 : ENOTDIR;
}

int ListFolder(const std::string& path, std::vector<FolderEntry>& entries) {
  entries.clear();
  automation::HandlePtr<DIR, closedir> dir(opendir(path.c_str()));
  if (!dir) return LastError();
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return LastError();
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat s;
    const std::string full = path + "/" + name;
    FolderEntry item{name, false, false};
    // An entry that vanished since it was read stays in the list with both flags false.
    if (lstat(full.c_str(), &s) == 0) {
      item.IsLink = S_ISLNK(s.st_mode);
      // The second stat reuses s, so IsLink has to be taken before it. A link to a folder sets
      // both flags, a dangling one only IsLink.
      item.IsFolder =
          S_ISDIR(s.st_mode) || (item.IsLink && stat(full.c_str(), &s) == 0 && S_ISDIR(s.st_mode));
    }
    entries.push_back(std::move(item));
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
  return 0;
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  // fnmatch would demand a dot for "*.*", whereas here it also matches a name such as README.
  if (mask == "*.*" || mask == "*") return true;
  return fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

}  // namespace platform::os
