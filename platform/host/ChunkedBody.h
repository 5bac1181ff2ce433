#pragma once
// The body of a request sent with Transfer-Encoding: chunked, decoded as its bytes arrive, in
// pieces split anywhere, for the HTTP server's engine. Chunk extensions and the trailer
// section are read and dropped. Memory stays within one size or trailer line whatever the
// body's size. One object per body, used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::host {

// Decodes a body sent with Transfer-Encoding: chunked, as its bytes arrive.
class TChunkedBody {
 public:
  struct TStep {
    size_t consumed = 0;
    bool done = false;
    bool failed = false;
  };
  // Decodes what it can of `input`, appending the body's bytes to `out`; consumed: the input
  // bytes used (the rest, after done, belongs to the next request). failed on a malformed size
  // line, a missing CRLF after a chunk, a size line or trailer line longer than 4 KiB, a bare
  // CR, or a size overflow. done once the last chunk and the trailer section are read. Line
  // ends may be CR LF or LF alone. Once done or failed, every later call says so again and
  // consumes nothing.
  TStep Decode(std::string_view input, std::string& out);

 private:
  enum class TState { SizeLine, Data, DataEnd, Trailer, Done, Failed };

  // Adds input's bytes from `at` up to a LF to line_; true once the line is whole (its line
  // end dropped). Fails the body on a line too long or a bare CR.
  bool ReadLine(std::string_view input, size_t& at);
  // Reads the chunk's size from its size line.
  void StartChunk();

  TState state_ = TState::SizeLine;
  uint64_t left_ = 0;   // bytes of the current chunk still to come
  std::string line_;    // the size or trailer line read so far
  bool endCr_ = false;  // the CR of the line end after a chunk's data has come
};

}  // namespace platform::host
