#pragma once
// IBuffer / TBuffer: a growable block of bytes with 8-, 16- and 32-bit access (least
// significant byte first, no alignment), string conversions and stream transfer. Network
// clients read data into buffers and build their packets in them.
//
// Every index, count and offset is checked: one that lies outside the allocated bytes (or, for
// a source buffer, outside its data) raises ERangeError instead of reading or writing past the
// block. The growing writes (WriteBuffer, CopyBufferRange, SetAnsiString, SetWideString) grow
// the allocation to the exact end of what they write. A buffer is used by one thread at a time;
// its reference count is thread-safe.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Exceptions.h"
#include "platform/automation/Ref.h"

namespace zolt {

// An index, count or size outside a buffer.
ZOLT_EXCEPTION_CLASS(ERangeError, Exception);

class IBuffer : public platform::automation::IInterface {
 public:
  // Sets the first count bytes to value; count 0 means the whole capacity.
  virtual void Fill(int count, uint8_t value) = 0;
  // The address of the bytes (null while nothing is allocated).
  virtual uint8_t* GetData() = 0;
  // The number of bytes that hold data.
  virtual int GetSize() const = 0;
  // WriteBuffer of all of buffer's data at offset GetSize().
  virtual void AppendBuffer(IBuffer& buffer) = 0;
  // Copies count bytes from source to offset, growing the capacity to exactly offset + count
  // when it is smaller; the size becomes offset + count when that is larger.
  virtual void WriteBuffer(const void* source, int offset, int count) = 0;
  // CopyBufferRange of all of buffer's data from 0 to 0 (a larger size is kept).
  virtual void CopyBuffer(IBuffer& buffer) = 0;
  // Copies count bytes of buffer's data from sourceOffset to destOffset, growing as
  // WriteBuffer does. The buffer may be this one.
  virtual void CopyBufferRange(IBuffer& buffer, int sourceOffset, int destOffset, int count) = 0;
  // Copies the first count bytes out to dest.
  virtual void ReadBytes(void* dest, int count) const = 0;
  // Writes the first count bytes to stream; a failing stream raises EInOutError.
  virtual void WriteToStream(std::ostream& stream, int count) const = 0;
  // The data bytes as an 8-bit string (zero bytes included).
  virtual std::string AsAnsiString() const = 0;
  // The bytes from position up to the first zero byte or the end of the allocation, cut to
  // count bytes (count 0 means the capacity), as an 8-bit string.
  virtual std::string GetStringAt(int position, int count) const = 0;
  // The first GetSize() div 2 UTF-16LE code units of the data, as text.
  virtual std::string AsWideString() const = 0;
  virtual uint8_t GetByte(int index) const = 0;
  virtual uint16_t GetWord(int index) const = 0;
  virtual uint32_t GetDWord(int index) const = 0;
  // Sets the size (0..capacity); nothing is allocated or moved.
  virtual void SetSize(int value) = 0;
  // Copies count (0..capacity) bytes from source to offset 0; the size becomes count.
  virtual void SetData(const void* source, int count) = 0;
  // Reads up to count (0..capacity) bytes from stream to offset 0; the size becomes the number
  // read.
  virtual void ReadFromStream(std::istream& stream, int count) = 0;
  // The bytes of an 8-bit text at offset 0 (no terminator); the size becomes its length and
  // the capacity at least its length + 1.
  virtual void SetAnsiString(std::string_view text) = 0;
  // asWide: the text's UTF-16LE code units and a 2-byte zero terminator, the size twice the
  // unit count. Otherwise the text in the system code page and a zero byte, the size its
  // length. The capacity grows to exactly what is written when it is smaller.
  virtual void SetWideString(std::string_view text, bool asWide) = 0;
  virtual void SetByte(int index, uint8_t value) = 0;
  // Reallocates to exactly newCapacity bytes, keeping the leading bytes (new bytes are zero).
  virtual void SetCapacity(int newCapacity) = 0;
  virtual void SetDWord(int index, uint32_t value) = 0;
  virtual void SetWord(int index, uint16_t value) = 0;
};

class TBuffer : public platform::automation::TInterfacedObject<IBuffer> {
 public:
  void Fill(int count, uint8_t value) override;
  uint8_t* GetData() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  int GetSize() const override { return size_; }
  void AppendBuffer(IBuffer& buffer) override;
  void WriteBuffer(const void* source, int offset, int count) override;
  void CopyBuffer(IBuffer& buffer) override;
  void CopyBufferRange(IBuffer& buffer, int sourceOffset, int destOffset, int count) override;
  void ReadBytes(void* dest, int count) const override;
  void WriteToStream(std::ostream& stream, int count) const override;
  std::string AsAnsiString() const override;
  std::string GetStringAt(int position, int count) const override;
  std::string AsWideString() const override;
  uint8_t GetByte(int index) const override;
  uint16_t GetWord(int index) const override;
  uint32_t GetDWord(int index) const override;
  void SetSize(int value) override;
  void SetData(const void* source, int count) override;
  void ReadFromStream(std::istream& stream, int count) override;
  void SetAnsiString(std::string_view text) override;
  void SetWideString(std::string_view text, bool asWide) override;
  void SetByte(int index, uint8_t value) override;
  void SetCapacity(int newCapacity) override;
  void SetDWord(int index, uint32_t value) override;
  void SetWord(int index, uint16_t value) override;

 private:
  int Capacity() const { return static_cast<int>(bytes_.size()); }
  // Raises ERangeError unless offset..offset+count-1 lies within the allocated bytes.
  void CheckRange(const char* method, int offset, int count) const;
  void CheckRange(const char* method, int offset, int count, int limit) const;
  // length as a buffer size, leaving room for a terminator of that many bytes.
  int CheckedLength(const char* method, size_t length, int terminator) const;
  // Grows the allocation to exactly end bytes when it is smaller and the size to end when that
  // is larger.
  void GrowTo(int end);
  uint32_t ReadLittleEndian(const char* method, int index, int width) const;
  void WriteLittleEndian(const char* method, int index, int width, uint32_t value);

  std::vector<uint8_t> bytes_;  // its length is the capacity
  int size_ = 0;
};

}  // namespace zolt
