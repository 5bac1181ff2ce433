#pragma once
// The heads of a multipart body's parts, watched as the body arrives, for the HTTP server
// (HttpServer.h): the form parser reads a part's name and file name as zero-terminated text,
// so a NUL byte there would cut them unseen; here it is caught in the bytes themselves. A
// part's content (an uploaded file's bytes) may hold anything. Memory stays within a boundary's
// length whatever the body's size. One object per request, used by one thread at a time.

#include <string>
#include <string_view>

namespace platform::host {

class TMultipartHeads {
 public:
  // contentType: the request's Content-Type; its boundary parameter, quoted or not.
  explicit TMultipartHeads(std::string_view contentType);

  // The body's next bytes.
  void Read(std::string_view bytes);
  // Whether a part's head (its boundary line's end, its header lines) held a NUL byte so far.
  bool HeldNul() const { return heldNul_; }

 private:
  std::string delimiter_;  // CR LF "--" boundary
  std::string window_;     // what is left to look at: the end of the bytes read so far
  bool inHead_ = false;
  bool heldNul_ = false;
};

}  // namespace platform::host
