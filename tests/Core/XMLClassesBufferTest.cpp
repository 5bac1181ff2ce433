/*
 * Checks TBuffer, a byte buffer that keeps a data size apart from its capacity. Reads and setters
 * at an offset are held against the capacity, while AsAnsiString returns just the bytes of the
 * data size, so several tests set a capacity and never a size. A call that breaks a bound raises
 * ERangeError and must leave the stored bytes alone. Each test starts from the fixture's new
 * buffer and makes further ones where a copy needs a source.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "Source/Core/XMLClassesBuffer.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

class BufferTest : public ::testing::Test {
 protected:
  Ref<TBuffer> buffer = MakeRef<TBuffer>();
};

TEST_F(BufferTest, WriteGrowsToTheExactEnd) {
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Bytes 5 to 14 are written, so the size becomes 5 + 10 = 15 and the capacity grows no further
  // than that.
  buffer->WriteBuffer(bytes, 5, 10);
  EXPECT_EQ(buffer->GetSize(), 15);
  EXPECT_EQ(buffer->GetStringAt(0, 0), "");  // the gap is zero
  EXPECT_EQ(buffer->GetByte(14), 10);
  EXPECT_THROW(buffer->GetByte(15), ERangeError);  // capacity is exactly 15
  buffer->WriteBuffer(bytes, 0, 2);                // inside: the size stays
  EXPECT_EQ(buffer->GetSize(), 15);
}

TEST_F(BufferTest, MultiByteValuesAreLittleEndian) {
  buffer->SetCapacity(8);
  buffer->SetDWord(0, 0x01020304);
  EXPECT_EQ(buffer->GetByte(0), 4);
  EXPECT_EQ(buffer->GetByte(3), 1);
  buffer->SetWord(5, 0xABCD);  // unaligned
  EXPECT_EQ(buffer->GetByte(5), 0xCD);
  EXPECT_EQ(buffer->GetWord(5), 0xABCD);
  EXPECT_EQ(buffer->GetDWord(0), 0x01020304u);
  // Bytes 4 to 7 hold 00 CD AB 00, which read lowest byte first give 0x00ABCD00.
  EXPECT_EQ(buffer->GetDWord(4), 0x00ABCD00u);
}

TEST_F(BufferTest, OutOfRangeAccessRaisesAndWritesNothing) {
  buffer->SetCapacity(4);
  buffer->SetDWord(0, 0x11111111);
  uint8_t out[8] = {};
  // The capacity is 4, and each call breaks a bound in its own way: a double word at 1 would need
  // bytes 1 to 4, for example, and 4 is already outside.
  const std::vector<std::function<void()>> faults{
      [&] { buffer->GetDWord(1); },       [&] { buffer->SetWord(3, 1); },
      [&] { buffer->SetByte(-1, 1); },    [&] { buffer->GetWord(4); },
      [&] { buffer->Fill(5, 0); },        [&] { buffer->ReadBytes(out, 5); },
      [&] { buffer->SetSize(5); },        [&] { buffer->SetData(out, 8); },
      [&] { buffer->GetStringAt(5, 1); }, [&] { buffer->WriteBuffer(out, -1, 1); },
      [&] { buffer->SetCapacity(-1); },
  };
  for (size_t i = 0; i < faults.size(); ++i) EXPECT_THROW(faults[i](), ERangeError) << i;
  EXPECT_EQ(buffer->GetDWord(0), 0x11111111u);
  try {
    buffer->GetDWord(2);
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(),
              "TBuffer.GetDWord - Offset=2 Count=4 lies outside the 4 bytes of the buffer");
  }
}

TEST_F(BufferTest, CopiesBetweenBuffersAndWithinOne) {
  auto source = MakeRef<TBuffer>();
  source->SetAnsiString("abcdef");
  buffer->CopyBuffer(*source);
  EXPECT_EQ(buffer->AsAnsiString(), "abcdef");
  buffer->AppendBuffer(*buffer);  // itself: the data once more
  EXPECT_EQ(buffer->AsAnsiString(), "abcdefabcdef");
  // Six bytes move from offset 0 to 2 in the same memory. A forward copy byte by byte would
  // overwrite "cdef" before reading it and repeat "ab" instead.
  buffer->CopyBufferRange(*buffer, 0, 2, 6);  // overlapping move
  EXPECT_EQ(buffer->AsAnsiString(), "ababcdefcdef");
  EXPECT_THROW(buffer->CopyBufferRange(*source, 4, 0, 3), ERangeError);  // past the source's data
  auto shorter = MakeRef<TBuffer>();
  shorter->SetAnsiString("XY");
  buffer->CopyBuffer(*shorter);  // a larger size is kept
  EXPECT_EQ(buffer->AsAnsiString(), "XYabcdefcdef");
}

TEST_F(BufferTest, StringConversions) {
  buffer->SetWideString("\xC3\xA9t\xC3\xA9", true);
  // Three UTF-16 units take 6 bytes. The terminator at offset 6 lies outside the size but inside
  // the capacity.
  EXPECT_EQ(buffer->GetSize(), 6);
  EXPECT_EQ(buffer->GetWord(6), 0);  // the terminator
  EXPECT_EQ(buffer->GetByte(0), 0xE9);
  EXPECT_EQ(buffer->AsWideString(), "\xC3\xA9t\xC3\xA9");
  buffer->SetWideString("\xC3\xA9\xE2\x86\x92", false);  // system code page, '?' for the arrow
  EXPECT_EQ(buffer->GetSize(), 2);
  EXPECT_EQ(buffer->AsAnsiString(), "\xE9?");
  EXPECT_EQ(buffer->GetByte(2), 0);

  auto bytes = MakeRef<TBuffer>();
  bytes->SetAnsiString(std::string("ab\0cd", 5));
  EXPECT_EQ(bytes->AsAnsiString(), std::string("ab\0cd", 5));  // zero bytes included
  EXPECT_EQ(bytes->GetStringAt(0, 0), "ab");
  EXPECT_EQ(bytes->GetStringAt(3, 0), "cd");
  EXPECT_EQ(bytes->GetStringAt(3, 1), "c");
  // An offset equal to the capacity gives an empty string; one beyond it raises.
  EXPECT_EQ(bytes->GetStringAt(6, 0), "");  // at the end of the allocation
  auto full = MakeRef<TBuffer>();
  full->SetCapacity(3);
  full->Fill(0, 'z');
  EXPECT_EQ(full->GetStringAt(1, 0), "zz");  // no zero byte: stops at the allocation's end
}

TEST_F(BufferTest, StreamsAndSizes) {
  std::istringstream in("hello world");
  buffer->SetCapacity(5);
  buffer->ReadFromStream(in, 5);
  EXPECT_EQ(buffer->AsAnsiString(), "hello");
  buffer->SetCapacity(20);
  // Six characters are left in the stream, so the size becomes 6, not 20.
  buffer->ReadFromStream(in, 20);  // fewer bytes than asked
  EXPECT_EQ(buffer->AsAnsiString(), " world");
  std::ostringstream out;
  buffer->WriteToStream(out, 3);
  EXPECT_EQ(out.str(), " wo");
  buffer->SetCapacity(2);  // the data cannot outlast its bytes
  EXPECT_EQ(buffer->GetSize(), 2);
  EXPECT_EQ(buffer->AsAnsiString(), " w");
}

}  // namespace
}  // namespace zolt
