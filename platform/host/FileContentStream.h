#pragma once
// A content stream over an open file: the file that a request streams to its client. It reads
// like any std::istream, and it keeps the file's descriptor, so that the HTTP server can hand
// the file to the kernel (sendfile) instead of copying it through the stream.
//
// Opening never throws: is_open() says whether the file could be read, as for std::ifstream.
// The stream owns its descriptor and closes it when it goes. Used by one thread at a time.

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

namespace platform::host {

class TFileContentStream : public std::istream {
 public:
  explicit TFileContentStream(const std::string& fileName);
  ~TFileContentStream() override;
  TFileContentStream(const TFileContentStream&) = delete;
  TFileContentStream& operator=(const TFileContentStream&) = delete;

  bool is_open() const { return buffer_.Descriptor() >= 0; }
  // The open file's descriptor; -1 when the file could not be opened.
  int Descriptor() const { return buffer_.Descriptor(); }
  // The file's size in bytes when it was opened.
  uint64_t Size() const { return size_; }

 private:
  class TBuffer : public std::streambuf {
   public:
    explicit TBuffer(int fd) : fd_(fd) {}
    ~TBuffer() override;
    int Descriptor() const { return fd_; }

   protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

   private:
    int fd_;
    char data_[64 * 1024];
  };

  TBuffer buffer_;
  uint64_t size_ = 0;
};

}  // namespace platform::host
