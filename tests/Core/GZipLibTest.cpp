/*
 * Tests the callback-driven gzip streams by running them against in-memory ends whose read size
 * and write capacity can be limited. Data goes through Compress and Decompress, and zlib's own
 * reader serves as an independent judge of the output. Damaged streams, misuse and short writes
 * are checked by the result codes: 0 for a regular end, -1 for a data or I/O error and -2 for a
 * call that does not fit the stream. The last tests cover GZipCompressStream, which reports
 * failures as exceptions instead.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Source/Core/GZipLib.h"
#include "platform/automation/Exceptions.h"
#include "tests/Core/ZlibReference.h"

namespace zolt::GZipLib {
namespace {

// In-memory ends of a gzip stream: a source that hands out at most `chunk` bytes per read and a
// sink that accepts at most `writeLimit` bytes in total.
struct TMemoryPipe {
  std::string input;
  size_t position = 0;
  // SIZE_MAX means no limit; 1 forces the reader to assemble even the header byte by byte.
  size_t chunk = SIZE_MAX;
  std::string output;
  size_t writeLimit = SIZE_MAX;
};

// Serves both directions and returns the bytes really moved. Fewer than count on a write is how a
// full sink shows itself; 0 on a read means the input is used up.
int PipeCallBack(int mode, void* userData, void* buffer, int count) {
  auto& pipe = *static_cast<TMemoryPipe*>(userData);
  if (mode == kGZipWrite) {
    // The output never grows past writeLimit, so the subtraction cannot wrap. With a limit of
    // 20000, 16384 bytes stored and 16384 more offered, 3616 are taken.
    const size_t n = std::min<size_t>(count, pipe.writeLimit - pipe.output.size());
    pipe.output.append(static_cast<const char*>(buffer), n);
    return static_cast<int>(n);
  }
  const size_t n =
      std::min({static_cast<size_t>(count), pipe.chunk, pipe.input.size() - pipe.position});
  std::memcpy(buffer, pipe.input.data() + pipe.position, n);
  pipe.position += n;
  return static_cast<int>(n);
}

// The output is complete only after the close, which writes what is still buffered and the
// trailer. EXPECT is used because the ASSERT macros need a function that returns void.
std::string Compress(const std::string& data, std::string_view mode = "w3", uint8_t flags = 0) {
  TMemoryPipe pipe;
  PGZipStream gz = gzopenCallBack(&pipe, PipeCallBack, mode, flags);
  EXPECT_TRUE(gz);
  EXPECT_EQ(
      gzwriteCallBack(&pipe, PipeCallBack, gz.get(), data.data(), static_cast<int>(data.size())),
      static_cast<int>(data.size()));
  EXPECT_EQ(gzcloseCallBack(&pipe, PipeCallBack, std::move(gz)), 0);
  return pipe.output;
}

struct TReadResult {
  std::string data;
  int last = 0;  // the result of the final gzreadCallBack
};

// Reads until a result of 0 or below, keeping the data that came before an error and the final
// result for the caller to judge. The result of the close is not checked, since damaged streams
// are read through here too and their close may fail.
TReadResult Decompress(const std::string& gzip, size_t chunk = SIZE_MAX, int block = 1000) {
  TMemoryPipe pipe;
  pipe.input = gzip;
  pipe.chunk = chunk;
  PGZipStream gz = gzopenCallBack(&pipe, PipeCallBack, "r", 0);
  EXPECT_TRUE(gz);
  TReadResult result;
  std::vector<char> buffer(block);
  while ((result.last = gzreadCallBack(&pipe, PipeCallBack, gz.get(), buffer.data(), block)) > 0)
    result.data.append(buffer.data(), result.last);
  gzcloseCallBack(&pipe, PipeCallBack, std::move(gz));
  return result;
}

// The fixed seed gives the same bytes on every run, and mt19937's sequence is set by the C++
// standard. Such bytes hardly compress, so they also serve to fill output buffers.
std::string RandomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s.push_back(static_cast<char>(v));
  return s;
}

uint32_t LittleEndian32(const std::string& s, size_t offset) {
  uint32_t v = 0;
  // Starts at the highest byte, so 05 00 00 00 gives 5. The cast to uint8_t keeps bytes from 0x80
  // up from being sign-extended into the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[offset + i]);
  return v;
}

TEST(GZipFraming, EmptyInputIsHeaderEndBlockAndZeroTrailer) {
  const std::string expected = Bytes({0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x00,  // header
                                      0x03, 0x00,  // final empty deflate block
                                      0,    0,    0,    0,    0, 0, 0, 0});  // CRC 0, length 0
  EXPECT_EQ(Compress(""), expected);
}

TEST(GZipFraming, ShortInputCarriesFlagsCrcAndLength) {
  const std::string gz = Compress("hello", "w9", 0x08);
  // A 10-byte header and an 8-byte trailer are the least a stream can have. The test stops here on
  // shorter output, because the offsets below would wrap.
  ASSERT_GE(gz.size(), 18u);
  EXPECT_EQ(gz.substr(0, 10), Bytes({0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(LittleEndian32(gz, gz.size() - 8), 0x3610A686u);  // CRC-32 of "hello"
  EXPECT_EQ(LittleEndian32(gz, gz.size() - 4), 5u);
}

TEST(GZipFraming, OutputIsReadableByZlibAndBack) {
  // One byte, a long run and incompressible data larger than the internal buffer. Reading with
  // zlib as well catches a mistake that the writer and the reader share.
  for (const std::string& data : {std::string("x"), std::string(100000, 'a'), RandomBytes(70000)}) {
    const std::string gz = Compress(data);
    EXPECT_EQ(testsupport::Gunzip(gz), data);
    EXPECT_EQ(Decompress(gz).data, data);
  }
}

TEST(GZipFraming, ModeSelectsLevelAndStrategy) {
  const std::string text = std::string(20000, 'a') + RandomBytes(2000) + std::string(20000, 'b');
  const std::string stored = Compress(text, "w0");
  const std::string best = Compress(text, "7w9");  // the direction may come anywhere
  const std::string huffman = Compress(text, "wh");
  // Level 0 stores the text as it is, so the framing makes the result larger than the input.
  EXPECT_GT(stored.size(), text.size());
  // Huffman coding alone spends at least one bit on each byte, so the 40000 bytes of the two runs
  // need at least 5000 bytes; matching repeats shrinks them to far less.
  EXPECT_LT(best.size(), huffman.size());
  for (const std::string* gz : {&stored, &best, &huffman})
    EXPECT_EQ(testsupport::Gunzip(*gz), text);
}

TEST(GZipReading, SingleByteCallbacksAndAnyBlockSize) {
  const std::string data = RandomBytes(5000) + std::string(50000, 'z');
  const std::string gz = Compress(data);
  // One input byte per callback splits every header and trailer field, and a block of 7 stops the
  // output in the middle of the data. The next line has a block larger than the whole 55000 bytes.
  EXPECT_EQ(Decompress(gz, 1, 7).data, data);
  EXPECT_EQ(Decompress(gz, 3, 65536).data, data);
}

TEST(GZipReading, ConcatenatedMembersReadAsOneStream) {
  // The empty member in the middle yields no data, yet must not be taken for the end of the
  // stream.
  const std::string gz = Compress("first part, ") + Compress("") + Compress("second part");
  const TReadResult result = Decompress(gz, 5, 4);
  EXPECT_EQ(result.data, "first part, second part");
  EXPECT_EQ(result.last, 0);
}

TEST(GZipReading, PlainDataPassesThroughUnchanged) {
  for (const std::string& plain : {std::string("x"), std::string("\x1F"),
                                   std::string("plain text, not gzip"), RandomBytes(40000, 3)}) {
    std::string data = plain;
    // Random data that happened to start with 0x1F could look like gzip, so its first byte is
    // replaced. The lone 0x1F is kept on purpose: it is half a signature and must come through as
    // plain data.
    if (data.size() > 1 && static_cast<uint8_t>(data[0]) == 0x1F) data[0] = 'p';
    for (const size_t chunk : {size_t{1}, SIZE_MAX}) {
      const TReadResult result = Decompress(data, chunk, 333);
      EXPECT_EQ(result.data, data);
      EXPECT_EQ(result.last, 0);
    }
  }
}

TEST(GZipReading, EmptyInputIsAnEmptyStream) {
  const TReadResult result = Decompress("");
  EXPECT_EQ(result.data, "");
  EXPECT_EQ(result.last, 0);
}

TEST(GZipReading, OptionalHeaderFieldsAreSkipped) {
  // An extra field of 300 bytes, a name, a comment and a header CRC before the deflate data.
  const std::string member = Compress("payload");
  // All four optional parts are announced, and they must follow in the order extra field, name,
  // comment, header CRC.
  std::string header = Bytes({0x1F, 0x8B, 0x08, 0x04 | 0x08 | 0x10 | 0x02, 1, 2, 3, 4, 0, 3});
  // The length goes low byte first: 300 is 0x012C, so 0x2C and then 0x01.
  header += Bytes({300 & 0xFF, 300 >> 8}) + std::string(300, '\x1F');
  header += std::string("name.txt") + '\0' + std::string("a comment") + '\0';
  // The CRC covers every header byte before it, so it is taken before its own two bytes are
  // appended; only its low 16 bits are stored.
  const uLong headerCrc =
      crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  header += Bytes({static_cast<int>(headerCrc & 0xFF), static_cast<int>((headerCrc >> 8) & 0xFF)});
  // Dropping the plain 10-byte header leaves the deflate data and the trailer, which stays valid
  // because it covers only the payload.
  const std::string gz = header + member.substr(10);
  EXPECT_EQ(Decompress(gz, 17).data, "payload");
  EXPECT_EQ(testsupport::Gunzip(gz), "payload");
}

TEST(GZipReading, CorruptStreamsReportAnError) {
  const std::string good = Compress(std::string(3000, 'q') + "tail");
  std::string badCrc = good;
  // The trailer's last 8 bytes are the CRC and then the length, so this hits the lowest CRC byte,
  // and the change below hits the highest length byte.
  badCrc[badCrc.size() - 8] ^= 0x01;
  std::string badLength = good;
  badLength[badLength.size() - 1] ^= 0x40;
  struct Case {
    const char* name;
    std::string gzip;
  };
  // Cutting 3 bytes leaves 5 of the trailer's 8; cutting 12 removes the trailer and the last 4
  // bytes of deflate data. The changed headers keep the two signature bytes, so the input counts
  // as damaged gzip and not as plain data.
  for (const Case& c : std::vector<Case>{
           {"bad CRC", badCrc},
           {"bad length", badLength},
           {"trailer cut short", good.substr(0, good.size() - 3)},
           {"deflate data cut short", good.substr(0, good.size() - 12)},
           {"header cut short", good.substr(0, 6)},
           {"reserved flag bits", Bytes({0x1F, 0x8B, 8, 0x20, 0, 0, 0, 0, 0, 0}) + good.substr(10)},
           {"method other than deflate",
            Bytes({0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 0}) + good.substr(10)},
           {"garbage deflate data", good.substr(0, 10) + std::string(40, '\xFF')},
       }) {
    SCOPED_TRACE(c.name);
    // Only the final result is compared, since data decoded before the damage may already have
    // been delivered.
    EXPECT_EQ(Decompress(c.gzip).last, -1);
  }
}

TEST(GZipReading, ErrorComesAfterTheGoodDataAndStays) {
  std::string gz = Compress("0123456789");
  gz[gz.size() - 5] ^= 0x10;  // CRC
  TMemoryPipe pipe;
  pipe.input = gz;
  PGZipStream stream = gzopenCallBack(&pipe, PipeCallBack, "r", 0);
  char buffer[64];
  // The buffer has room to spare, but the wrong CRC does not hold back the 10 good bytes; the
  // error waits for the next call and then repeats.
  EXPECT_EQ(gzreadCallBack(&pipe, PipeCallBack, stream.get(), buffer, sizeof buffer), 10);
  EXPECT_EQ(gzreadCallBack(&pipe, PipeCallBack, stream.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(gzreadCallBack(&pipe, PipeCallBack, stream.get(), buffer, sizeof buffer), -1);
  EXPECT_LT(gzcloseCallBack(&pipe, PipeCallBack, std::move(stream)), 0);
}

TEST(GZipStreams, MisuseIsReportedByResults) {
  TMemoryPipe pipe;
  char byte = 0;
  EXPECT_FALSE(gzopenCallBack(nullptr, PipeCallBack, "w", 0));
  // A mode needs a direction: the empty one and "9f", which has neither r nor w, open nothing.
  EXPECT_FALSE(gzopenCallBack(&pipe, PipeCallBack, "", 0));
  EXPECT_FALSE(gzopenCallBack(&pipe, PipeCallBack, "9f", 0));
  EXPECT_EQ(gzreadCallBack(&pipe, PipeCallBack, nullptr, &byte, 1), -2);
  EXPECT_EQ(gzwriteCallBack(&pipe, PipeCallBack, nullptr, &byte, 1), -2);
  EXPECT_EQ(gzcloseCallBack(&pipe, PipeCallBack, nullptr), -2);
  PGZipStream writer = gzopenCallBack(&pipe, PipeCallBack, "w", 0);
  // A stream works only in the direction it was opened for; the other one gives -2, the same as a
  // null stream.
  EXPECT_EQ(gzreadCallBack(&pipe, PipeCallBack, writer.get(), &byte, 1), -2);
  pipe.input = Compress("a");
  PGZipStream reader = gzopenCallBack(&pipe, PipeCallBack, "r", 0);
  EXPECT_EQ(gzwriteCallBack(&pipe, PipeCallBack, reader.get(), &byte, 1), -2);
}

TEST(GZipStreams, ShortWriteIsAnIoError) {
  // Incompressible data fills the 16 KiB output buffer while writing.
  const std::string data = RandomBytes(100000);
  TMemoryPipe pipe;
  // The first full 16384-byte buffer fits and the second does not, so the failure already shows in
  // the write.
  pipe.writeLimit = 20000;
  PGZipStream gz = gzopenCallBack(&pipe, PipeCallBack, "w0", 0);
  EXPECT_EQ(
      gzwriteCallBack(&pipe, PipeCallBack, gz.get(), data.data(), static_cast<int>(data.size())),
      -1);
  // The error stays: even 10 bytes, which would fit in the buffer, are refused.
  EXPECT_EQ(gzwriteCallBack(&pipe, PipeCallBack, gz.get(), data.data(), 10), -1);
  EXPECT_EQ(gzcloseCallBack(&pipe, PipeCallBack, std::move(gz)), -1);
}

TEST(GZipStreams, ShortWriteOfTheTrailerFailsTheClose) {
  const std::string gz = Compress("abc");
  TMemoryPipe pipe;
  // Two bytes short of the complete stream, so only the trailer is cut. The mode below must match
  // the default of Compress for this size to hold.
  pipe.writeLimit = gz.size() - 2;
  PGZipStream stream = gzopenCallBack(&pipe, PipeCallBack, "w3", 0);
  // The write succeeds because these three bytes are only buffered; the sink's limit is met at the
  // close.
  EXPECT_EQ(gzwriteCallBack(&pipe, PipeCallBack, stream.get(), "abc", 3), 3);
  EXPECT_EQ(gzcloseCallBack(&pipe, PipeCallBack, std::move(stream)), -1);
}

TEST(GZipStreams, CallbackExceptionsPassThrough) {
  auto throwing = [](int, void*, void*, int) -> int { throw std::runtime_error("link down"); };
  int dummy = 0;
  // Opening for reading already calls the callback, so the exception comes out of the open. The
  // dummy only supplies user data that is not null, as null would be refused first.
  EXPECT_THROW(gzopenCallBack(&dummy, throwing, "r", 0), std::runtime_error);
}

// A streambuf that refuses writes beyond a limit, as a full disk or a closed connection would.
class TLimitedBuf : public std::stringbuf {
 public:
  explicit TLimitedBuf(std::streamsize limit) : limit_(limit) {}

 protected:
  // Once the limit is used up it accepts 0 bytes. With a limit of 30000 and 16384 written, 13616
  // of another 16384 go in. Only block writes are counted; single characters put through sputc do
  // not pass here.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize accepted = std::min(n, limit_ - written_);
    written_ += accepted;
    return std::stringbuf::xsputn(s, accepted);
  }

 private:
  std::streamsize limit_, written_ = 0;
};

TEST(GZipCompressStream, CompressesFromTheCurrentPosition) {
  std::istringstream source("skip:the rest");
  // Skips the five characters of "skip:", which must then be absent from the result.
  source.seekg(5);
  std::stringstream dest;
  GZipCompressStream(source, dest, '9');
  EXPECT_EQ(testsupport::Gunzip(dest.str()), "the rest");
}

TEST(GZipCompressStream, ShortWritesRaiseTheWriteOrTheCloseMessage) {
  struct Case {
    std::string data;
    std::streamsize limit;
    const char* message;
  };
  // The large case overruns its limit while data is still being written. The small one stays
  // buffered until the close, where the 10-byte header and 8-byte trailer alone exceed 12 bytes.
  for (const Case& c : std::vector<Case>{
           {RandomBytes(200000), 30000, "GZipCompressStream - gzwriteCallBack"},
           {"small", 12, "GZipCompressStream - gzCloseCallBack"},
       }) {
    std::istringstream source(c.data);
    TLimitedBuf limited(c.limit);
    std::iostream dest(&limited);
    try {
      GZipCompressStream(source, dest, '0');
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const Exception& e) {
      // The message tells which stage failed, so an error raised at the wrong stage fails the test
      // too.
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace zolt::GZipLib
