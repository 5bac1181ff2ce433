/*
 * Grows one string ahead of the text and tracks the used part separately.
 */
#include "Source/Core/StringBuilder.h"

#include <algorithm>
#include <cstring>

namespace zolt {

void TStringBuilder::Append(std::string_view text) {
  if (text.empty()) return;
  if (used_ + text.size() > buffer_.size()) {
    // With a capacity of 100, all of it used, appending 60 bytes gives s = 160 and a new capacity
    // of 200.
    const size_t s = buffer_.size() + text.size();
    buffer_.resize(s + s / 4);
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
}

void TStringBuilder::AppendPart(std::string_view text, size_t start, size_t count) {
  // These tests keep start - 1 from wrapping around at 0.
  if (count == 0 || start == 0 || start > text.size()) return;
  Append(text.substr(start - 1, count));
}

std::string TStringBuilder::GetString() {
  buffer_.resize(used_);
  return buffer_;
}

void TStringBuilder::SetCapacity(size_t n) { buffer_.resize(std::max(n, used_)); }

}  // namespace zolt
