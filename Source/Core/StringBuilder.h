#pragma once
// Append-only text builders for texts assembled piece by piece.
//
// The buffer's length is the capacity; when an append of n characters does not fit, the
// capacity becomes s + s div 4 with s = old capacity + n, so joining many pieces costs one pass.
// TStringBuilder holds 8-bit text, TWideStringBuilder the program's UTF-8 text; both count in
// bytes, and a caller that appends part of a UTF-8 text passes a range that starts and ends on
// character boundaries. Not thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace zolt {

class TStringBuilder {
 public:
  // Appends text; an empty text does nothing.
  void Append(std::string_view text);
  // Appends count bytes of text from the 1-based position start; nothing when count is 0 or
  // start is 0 or beyond the end of text. The caller keeps start + count - 1 within text.
  void AppendPart(std::string_view text, size_t start, size_t count);
  // Cuts the buffer to the used length and returns it; appending may go on afterwards.
  std::string GetString();
  // Sets the buffer length to n (pre-sizing); never less than the used length.
  void SetCapacity(size_t n);

  size_t Capacity() const noexcept { return buffer_.size(); }
  size_t Length() const noexcept { return used_; }

 private:
  std::string buffer_;
  size_t used_ = 0;
};

using TWideStringBuilder = TStringBuilder;

}  // namespace zolt
