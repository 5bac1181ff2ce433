/*
 * Feeds an istream from a file descriptor through a 64 KiB buffer. The constructor opens the file
 * and records its size; underflow refills the buffer, and seeks move the descriptor and drop what
 * was buffered. Both share one kernel offset, so after stream reads Descriptor() can stand ahead
 * of the stream's own position.
 */
#include "platform/host/FileContentStream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::host {
namespace {

int OpenForReading(const std::string& fileName) {
  int fd;
  do fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

TFileContentStream::TBuffer::~TBuffer() {
  if (fd_ >= 0) ::close(fd_);
}

TFileContentStream::TBuffer::int_type TFileContentStream::TBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0) return traits_type::eof();
  ssize_t got;
  do got = ::read(fd_, data_, sizeof data_);
  while (got < 0 && errno == EINTR);
  // A read error ends the stream just as the end of the file does.
  if (got <= 0) return traits_type::eof();
  setg(data_, data_, data_ + got);
  return traits_type::to_int_type(*gptr());
}

TFileContentStream::TBuffer::pos_type TFileContentStream::TBuffer::seekoff(
    off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  if (fd_ < 0 || !(which & std::ios_base::in)) return pos_type(off_type(-1));
  // The descriptor stands past what the buffer still holds.
  const off_type unread = egptr() - gptr();
  off_type target;
  if (dir == std::ios_base::cur) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return pos_type(off_type(-1));
    // With 65536 bytes read and 100 of them taken, unread is 65436, so offset 0 gives 100.
    target = at - unread + offset;
  } else if (dir == std::ios_base::end) {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return pos_type(off_type(-1));
    target = end + offset;
  } else {
    target = offset;
  }
  if (target < 0 || ::lseek(fd_, target, SEEK_SET) < 0) return pos_type(off_type(-1));
  // The empty get area makes the next read call underflow, which fetches from the new offset.
  setg(data_, data_, data_);
  return pos_type(target);
}

TFileContentStream::TBuffer::pos_type TFileContentStream::TBuffer::seekpos(
    pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

TFileContentStream::TFileContentStream(const std::string& fileName)
    : std::istream(nullptr), buffer_(OpenForReading(fileName)) {
  // The base is built before buffer_, so it starts with a null buffer and badbit set; rdbuf clears
  // that state and must therefore precede setstate.
  rdbuf(&buffer_);
  struct stat info {};
  if (buffer_.Descriptor() < 0 || ::fstat(buffer_.Descriptor(), &info) != 0 ||
      S_ISDIR(info.st_mode))
    setstate(std::ios_base::failbit);
  else
    size_ = static_cast<uint64_t>(info.st_size);
}

TFileContentStream::~TFileContentStream() = default;

}  // namespace platform::host
