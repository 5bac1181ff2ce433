/*
 * Wraps a standard stream, clearing its error state before each seek.
 */
#include "Source/Core/Streams.h"

#include <sstream>

namespace zolt {

TStream::TStream(std::unique_ptr<std::iostream> stream) : stream_(std::move(stream)) {}

TStream::~TStream() = default;

std::unique_ptr<TStream> TStream::FromBytes(std::string bytes) {
  return std::make_unique<TStream>(std::make_unique<std::stringstream>(
      std::move(bytes), std::ios::in | std::ios::out | std::ios::binary));
}

int64_t TStream::Size() {
  // A stream read to its end has its state flags set, and tellg would then return -1 instead of
  // the position to restore.
  stream_->clear();
  const std::streampos position = stream_->tellg();
  stream_->seekg(0, std::ios::end);
  const std::streampos end = stream_->tellg();
  stream_->seekg(position);
  // A stream that cannot seek reports -1, which becomes 0.
  return end < 0 ? 0 : static_cast<int64_t>(end);
}

void TStream::SetPosition(int64_t position) {
  stream_->clear();
  stream_->seekg(position);
  stream_->seekp(position);
}

}  // namespace zolt
