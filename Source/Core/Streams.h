#pragma once
// TStream: a byte stream that lists can carry as an item's object (an upload list's data, a
// request's content). It owns the standard stream it wraps. Used by one thread at a time.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "Source/Core/Objects.h"

namespace zolt {

class TStream : public TObject {
 public:
  explicit TStream(std::unique_ptr<std::iostream> stream);
  ~TStream() override;

  // A stream over a copy of bytes, positioned at 0.
  static std::unique_ptr<TStream> FromBytes(std::string bytes);

  std::iostream& Stream() { return *stream_; }
  // The number of bytes in the stream; the position is kept.
  int64_t Size();
  // Moves the read and write positions.
  void SetPosition(int64_t position);

 private:
  std::unique_ptr<std::iostream> stream_;
};

}  // namespace zolt
