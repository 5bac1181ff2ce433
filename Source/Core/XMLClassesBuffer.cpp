/*
 * Implements a growable byte buffer with two extents: the capacity, which is how many bytes exist,
 * and size_, which is how many of them count as data. Reads and in-place writes are checked
 * against the capacity, so they can touch bytes past size_, while the copying and appending calls
 * go through GrowTo and enlarge both. Text setters convert first, then make room and record the
 * length without its terminator. Range checks come before the bytes are touched, so a rejected
 * call leaves the buffer as it was.
 */
#include "Source/Core/XMLClassesBuffer.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "platform/os/CodePage.h"

namespace zolt {

void TBuffer::CheckRange(const char* method, int offset, int count) const {
  CheckRange(method, offset, count, Capacity());
}

void TBuffer::CheckRange(const char* method, int offset, int count, int limit) const {
  // The sum is taken in 64 bits because offset + count can overflow an int: INT32_MAX plus 1 must
  // compare as too large, not wrap negative and pass.
  if (offset < 0 || count < 0 || int64_t{offset} + count > limit)
    throw ERangeError(std::string("TBuffer.") + method + " - Offset=" + std::to_string(offset) +
                      " Count=" + std::to_string(count) + " lies outside the " +
                      std::to_string(limit) + " bytes of the buffer");
}

// Keeps length + terminator within int, so callers can add the two without overflow. With a
// terminator of 2 the longest accepted length is INT32_MAX - 2.
int TBuffer::CheckedLength(const char* method, size_t length, int terminator) const {
  if (length > static_cast<size_t>(INT32_MAX - terminator))
    throw ERangeError(std::string("TBuffer.") + method + " - Length=" + std::to_string(length) +
                      " is too large for a buffer");
  return static_cast<int>(length);
}

// Only ever raises the size: a write ending inside the current data leaves it alone. With size 4
// and capacity 8, an end of 12 makes both 12; bytes 8 to 11 start as zero, but bytes 4 to 7 keep
// whatever they held.
void TBuffer::GrowTo(int end) {
  if (end > Capacity()) bytes_.resize(static_cast<size_t>(end));
  size_ = std::max(size_, end);
}

void TBuffer::Fill(int count, uint8_t value) {
  // A count of 0 means the whole capacity, not nothing. size_ does not change.
  if (count == 0) count = Capacity();
  CheckRange("Fill", 0, count);
  std::memset(bytes_.data(), value, static_cast<size_t>(count));
}

void TBuffer::AppendBuffer(IBuffer& buffer) {
  // Read the source's size first: appending a buffer to itself doubles its data once.
  CopyBufferRange(buffer, 0, size_, buffer.GetSize());
}

void TBuffer::WriteBuffer(const void* source, int offset, int count) {
  // The limit is INT32_MAX rather than the capacity because this call may grow the buffer; it also
  // keeps offset + count below from overflowing.
  CheckRange("WriteBuffer", offset, count, INT32_MAX);
  GrowTo(offset + count);
  if (count > 0) std::memmove(bytes_.data() + offset, source, static_cast<size_t>(count));
}

void TBuffer::CopyBuffer(IBuffer& buffer) { CopyBufferRange(buffer, 0, 0, buffer.GetSize()); }

void TBuffer::CopyBufferRange(IBuffer& buffer, int sourceOffset, int destOffset, int count) {
  CheckRange("CopyBufferRange", sourceOffset, count, buffer.GetSize());
  CheckRange("CopyBufferRange", destOffset, count, INT32_MAX);
  GrowTo(destOffset + count);
  // The source's address is taken after growing, which may have moved this buffer's bytes.
  if (count > 0)
    std::memmove(bytes_.data() + destOffset, buffer.GetData() + sourceOffset,
                 static_cast<size_t>(count));
}

void TBuffer::ReadBytes(void* dest, int count) const {
  CheckRange("ReadBytes", 0, count);
  if (count > 0) std::memcpy(dest, bytes_.data(), static_cast<size_t>(count));
}

void TBuffer::WriteToStream(std::ostream& stream, int count) const {
  CheckRange("WriteToStream", 0, count);
  stream.write(reinterpret_cast<const char*>(bytes_.data()), count);
  if (!stream) throw EInOutError("Stream write error");
}

std::string TBuffer::AsAnsiString() const {
  return std::string(reinterpret_cast<const char*>(bytes_.data()), static_cast<size_t>(size_));
}

std::string TBuffer::GetStringAt(int position, int count) const {
  if (count == 0) count = Capacity();
  // The position must lie within the capacity (its very end is allowed and gives an empty string),
  // but count may run past it and is cut to the available bytes below.
  CheckRange("GetStringAt", position, 0);
  CheckRange("GetStringAt", 0, count, INT32_MAX);
  const size_t available = static_cast<size_t>(Capacity() - position);
  if (available == 0) return {};
  const auto* start = reinterpret_cast<const char*>(bytes_.data()) + position;
  // Stops at the first NUL or after length bytes, so unterminated data is never read past the
  // capacity.
  const size_t length = strnlen(start, std::min(available, static_cast<size_t>(count)));
  return std::string(start, length);
}

std::string TBuffer::AsWideString() const {
  // Clearing the low bit drops an odd last byte, which is half a UTF-16 unit: a size of 5 decodes
  // 4 bytes.
  return platform::os::ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes_.data()),
                                               static_cast<size_t>(size_ & ~1)),
                              platform::os::kUtf16LE);
}

uint32_t TBuffer::ReadLittleEndian(const char* method, int index, int width) const {
  CheckRange(method, index, width);
  uint32_t value = 0;
  // Goes from the highest byte down: bytes 34 12 (hex) give 0x12, then 0x1234.
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes_[static_cast<size_t>(index + i)];
  return value;
}

void TBuffer::WriteLittleEndian(const char* method, int index, int width, uint32_t value) {
  CheckRange(method, index, width);
  // Emits the lowest byte first, the reverse of ReadLittleEndian; size_ stays as it is even when
  // the bytes lie beyond it.
  for (int i = 0; i < width; ++i, value >>= 8)
    bytes_[static_cast<size_t>(index + i)] = static_cast<uint8_t>(value);
}

uint8_t TBuffer::GetByte(int index) const {
  return static_cast<uint8_t>(ReadLittleEndian("GetByte", index, 1));
}

uint16_t TBuffer::GetWord(int index) const {
  return static_cast<uint16_t>(ReadLittleEndian("GetWord", index, 2));
}

uint32_t TBuffer::GetDWord(int index) const { return ReadLittleEndian("GetDWord", index, 4); }

void TBuffer::SetByte(int index, uint8_t value) { WriteLittleEndian("SetByte", index, 1, value); }
void TBuffer::SetWord(int index, uint16_t value) { WriteLittleEndian("SetWord", index, 2, value); }
void TBuffer::SetDWord(int index, uint32_t value) {
  WriteLittleEndian("SetDWord", index, 4, value);
}

void TBuffer::SetSize(int value) {
  // Moves the end of the data within the existing capacity; it neither allocates nor clears bytes.
  CheckRange("SetSize", 0, value);
  size_ = value;
}

void TBuffer::SetData(const void* source, int count) {
  // Unlike WriteBuffer this never grows, so the capacity must be set beforehand.
  CheckRange("SetData", 0, count);
  if (count > 0) std::memmove(bytes_.data(), source, static_cast<size_t>(count));
  size_ = count;
}

void TBuffer::ReadFromStream(std::istream& stream, int count) {
  CheckRange("ReadFromStream", 0, count);
  stream.read(reinterpret_cast<char*>(bytes_.data()), count);
  if (stream.bad()) throw EInOutError("Stream read error");
  // A stream that ends early is not an error; size_ becomes the number of bytes that arrived.
  size_ = static_cast<int>(stream.gcount());
}

void TBuffer::SetAnsiString(std::string_view text) {
  const int length = CheckedLength("SetAnsiString", text.size(), 1);
  if (Capacity() < length + 1) bytes_.resize(static_cast<size_t>(length) + 1);
  std::memcpy(bytes_.data(), text.data(), text.size());
  size_ = length;
}

void TBuffer::SetWideString(std::string_view text, bool asWide) {
  std::string bytes;
  int terminator;
  if (asWide) {
    bytes = platform::os::FromUtf8(text, platform::os::kUtf16LE);
    terminator = 2;
  } else {
    bytes = platform::os::Utf8ToAnsi(text);
    terminator = 1;
  }
  const int length = CheckedLength("SetWideString", bytes.size(), terminator);
  if (Capacity() < length + terminator) bytes_.resize(static_cast<size_t>(length + terminator));
  std::memcpy(bytes_.data(), bytes.data(), bytes.size());
  // Reused storage may hold old bytes here, so the terminator is written explicitly. Four bytes of
  // UTF-16 need a capacity of 6, yet size_ becomes 4.
  std::memset(bytes_.data() + length, 0, static_cast<size_t>(terminator));
  size_ = length;
}

void TBuffer::SetCapacity(int newCapacity) {
  CheckRange("SetCapacity", 0, newCapacity, INT32_MAX);
  if (newCapacity == Capacity()) return;
  const bool shrinking = newCapacity < Capacity();
  bytes_.resize(static_cast<size_t>(newCapacity));
  // resize alone keeps the allocation, so shrinking asks for the spare memory back.
  if (shrinking) bytes_.shrink_to_fit();
  // The data cannot outlast the bytes that hold it.
  size_ = std::min(size_, newCapacity);
}

}  // namespace zolt
