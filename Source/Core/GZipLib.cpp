/*
 * Reads and writes the gzip format through a caller's callback, with zlib doing only the raw
 * compression while this code handles headers, checksums and trailers. Opening writes or parses
 * the first header, the read and write calls move data through one fixed buffer, and closing a
 * writer flushes it and adds the trailer. TGZipStream carries the state between calls; its status_
 * decides whether a later call goes on, reports the end or fails. A writer must be closed with
 * gzcloseCallBack, since merely deleting the stream leaves the member unfinished.
 * GZipCompressStream runs the whole sequence over standard streams.
 */
#include "Source/Core/GZipLib.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <vector>

#include "platform/automation/Exceptions.h"

namespace zolt::GZipLib {

namespace {

constexpr int kBufferSize = 16384;
constexpr int kCopyBlock = 4096;
constexpr uint8_t kMagic0 = 0x1F, kMagic1 = 0x8B;
constexpr int kDeflated = 8;
// Header flag bits (RFC 1952).
constexpr int kHeaderCrc = 0x02, kExtraField = 0x04, kOrigName = 0x08, kComment = 0x10,
              kReserved = 0xE0;
// Lies outside 0 to 255, so it can't be mistaken for a data byte.
constexpr int kEndOfInput = -1;

}  // namespace

class TGZipStream {
 public:
  explicit TGZipStream(char mode) : mode_(mode), buffer_(kBufferSize) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    std::memset(&z_, 0, sizeof z_);
    crc_ = crc32(0L, Z_NULL, 0);
  }
  TGZipStream(const TGZipStream&) = delete;
  TGZipStream& operator=(const TGZipStream&) = delete;
  ~TGZipStream() { End(); }

  // Ends the zlib state once; returns zlib's result of ending it.
  int End() noexcept {
    // Also covers a stream whose zlib initialisation failed, and the destructor running after
    // gzcloseCallBack has already ended the state.
    if (!initialised_) return Z_OK;
    initialised_ = false;
    return mode_ == 'w' ? deflateEnd(&z_) : inflateEnd(&z_);
  }

  char mode_;
  z_stream z_;
  bool initialised_ = false;
  std::vector<uint8_t> buffer_;  // input buffer when reading, output buffer when writing
  // Outlives the call that set it: errors make later reads and writes return -1, and Z_STREAM_END
  // makes later reads return 0.
  int status_ = Z_OK;
  // Set when the callback has nothing more to give; one byte may still be left in the buffer after
  // PeekTwo.
  bool eof_ = false;
  // The input did not begin with the gzip magic, so reads copy it unchanged.
  bool transparent_ = false;
  // Runs over the uncompressed bytes, in both directions.
  uLong crc_;
  uLong memberOut_ = 0;  // bytes produced for the current member (reading)
  uint64_t totalOut_ = 0;
};

void TGZipStreamDeleter::operator()(TGZipStream* stream) const noexcept { delete stream; }

namespace {

// Refills the empty input buffer; sets the end-of-input flag on an empty refill.
void Refill(void* userData, TGZipCallBack callBack, TGZipStream& s) {
  // Overwrites the buffer from its start, so it may be called only when avail_in is 0.
  const int n = callBack(kGZipRead, userData, s.buffer_.data(), kBufferSize);
  s.z_.next_in = s.buffer_.data();
  s.z_.avail_in = n > 0 ? static_cast<uInt>(n) : 0;
  if (n <= 0) {
    s.eof_ = true;
    if (n < 0) s.status_ = Z_ERRNO;
  }
}

int GetByte(void* userData, TGZipCallBack callBack, TGZipStream& s) {
  if (s.eof_) return kEndOfInput;
  if (s.z_.avail_in == 0) {
    Refill(userData, callBack, s);
    if (s.z_.avail_in == 0) return kEndOfInput;
  }
  --s.z_.avail_in;
  return *s.z_.next_in++;
}

// Reads a 32-bit value, least significant byte first; the end of input is a data error.
uLong GetLong(void* userData, TGZipCallBack callBack, TGZipStream& s) {
  uLong value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int c = GetByte(userData, callBack, s);
    if (c == kEndOfInput) s.status_ = Z_DATA_ERROR;
    // The bytes 78 56 34 12 give 0x12345678. At the end of input c is -1 and adds 0xFF bits, so
    // the result counts only if the caller finds no error in status_.
    value |= static_cast<uLong>(c & 0xFF) << shift;
  }
  return value;
}

// Makes at least two bytes available unless the input ends first. The bytes left over are moved
// to the front of the buffer so that none is lost between two refills.
void PeekTwo(void* userData, TGZipCallBack callBack, TGZipStream& s) {
  while (s.z_.avail_in < 2 && !s.eof_) {
    if (s.z_.avail_in > 0) std::memmove(s.buffer_.data(), s.z_.next_in, s.z_.avail_in);
    // With one byte left over, 16383 bytes of room remain behind it.
    const int room = kBufferSize - static_cast<int>(s.z_.avail_in);
    const int n = callBack(kGZipRead, userData, s.buffer_.data() + s.z_.avail_in, room);
    s.z_.next_in = s.buffer_.data();
    if (n <= 0) {
      s.eof_ = true;
      if (n < 0) s.status_ = Z_ERRNO;
    } else {
      s.z_.avail_in += static_cast<uInt>(n);
    }
  }
}

// Checks a member header. firstMember: input without the magic is passed through as it is;
// after a member such input is ignored and ends the stream.
void CheckHeader(void* userData, TGZipCallBack callBack, TGZipStream& s, bool firstMember) {
  PeekTwo(userData, callBack, s);
  // A failed read must not be taken for input that lacks the magic.
  if (s.status_ == Z_ERRNO) return;
  if (s.z_.avail_in < 2 || s.z_.next_in[0] != kMagic0 || s.z_.next_in[1] != kMagic1) {
    // Empty input is not passed through but ends the stream at once, so the first read returns 0.
    // A single byte at the start is passed through.
    const bool inputRemains = s.z_.avail_in > 0;
    s.transparent_ = firstMember && inputRemains;
    s.status_ = s.transparent_ ? Z_OK : Z_STREAM_END;
    return;
  }
  s.z_.next_in += 2;
  s.z_.avail_in -= 2;
  const int method = GetByte(userData, callBack, s);
  const int flags = GetByte(userData, callBack, s);
  if (method != kDeflated || flags == kEndOfInput || (flags & kReserved) != 0) {
    s.status_ = Z_DATA_ERROR;
    return;
  }
  for (int i = 0; i < 6; ++i) GetByte(userData, callBack, s);  // time, extra flags, system
  if (flags & kExtraField) {
    const int low = GetByte(userData, callBack, s);
    const int high = GetByte(userData, callBack, s);
    // Low byte first: 0x05 then 0x01 means 261 bytes to skip. The loop below also stops at the end
    // of input, so a length larger than the data can't keep it running.
    int length = (low & 0xFF) | ((high & 0xFF) << 8);
    while (length-- > 0 && GetByte(userData, callBack, s) != kEndOfInput) {
    }
  }
  // The name is stored before the comment, each ended by a zero byte, so the order of this list
  // matters.
  for (const int field : {kOrigName, kComment}) {
    if (flags & field) {
      int c;
      while ((c = GetByte(userData, callBack, s)) != 0 && c != kEndOfInput) {
      }
    }
  }
  // These two bytes must be consumed so that inflate starts on the first byte of compressed data.
  if (flags & kHeaderCrc) {
    GetByte(userData, callBack, s);
    GetByte(userData, callBack, s);
  }
  // Set only by a refill that came back empty. A header that ends exactly with the buffered bytes
  // therefore passes, while one that lacks a byte is a data error.
  s.status_ = s.eof_ ? Z_DATA_ERROR : Z_OK;
}

bool WriteAll(void* userData, TGZipCallBack callBack, const uint8_t* bytes, int count) {
  // A short write counts as failure. The cast is needed because the callback takes one non-const
  // pointer for both directions.
  return callBack(kGZipWrite, userData, const_cast<uint8_t*>(bytes), count) == count;
}

bool PutLong(void* userData, TGZipCallBack callBack, uLong value) {
  std::array<uint8_t, 4> bytes{};
  // Least significant byte first, the order GetLong reads: 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return WriteAll(userData, callBack, bytes.data(), 4);
}

struct TParsedMode {
  char direction = 0;
  int level = Z_DEFAULT_COMPRESSION;
  int strategy = Z_DEFAULT_STRATEGY;
};

// Characters may come in any order and a later one replaces an earlier one of its kind; others,
// such as 'b', are ignored. "w9" gives direction 'w' and level 9. Without 'r' or 'w' the direction
// stays 0 and opening fails.
TParsedMode ParseMode(std::string_view mode) {
  TParsedMode parsed;
  for (const char c : mode) {
    if (c >= '0' && c <= '9')
      parsed.level = c - '0';
    else if (c == 'f')
      parsed.strategy = Z_FILTERED;
    else if (c == 'h')
      parsed.strategy = Z_HUFFMAN_ONLY;
    else if (c == 'r' || c == 'w')
      parsed.direction = c;
  }
  return parsed;
}

// Runs deflate with Z_FINISH until all output is written. Returns Z_OK or the failure status.
int FinishDeflate(void* userData, TGZipCallBack callBack, TGZipStream& s) {
  s.z_.avail_in = 0;
  bool done = false;
  for (;;) {
    // Output not yet written, including what earlier writes left behind: with avail_out at 16000,
    // 384 bytes are pending.
    const int pending = kBufferSize - static_cast<int>(s.z_.avail_out);
    if (pending != 0) {
      if (!WriteAll(userData, callBack, s.buffer_.data(), pending)) return s.status_ = Z_ERRNO;
      s.z_.next_out = s.buffer_.data();
      s.z_.avail_out = kBufferSize;
    }
    // Tested after the write above, so the output of the last deflate call is written before the
    // loop ends.
    if (done) break;
    s.status_ = deflate(&s.z_, Z_FINISH);
    // A second finish with nothing left to write is no error.
    if (pending == 0 && s.status_ == Z_BUF_ERROR) s.status_ = Z_OK;
    // Space left in the buffer means deflate had no more to put there; a full buffer may hide more
    // output and needs another round.
    done = s.z_.avail_out != 0 || s.status_ == Z_STREAM_END;
    if (s.status_ != Z_OK && s.status_ != Z_STREAM_END) break;
  }
  return s.status_ == Z_STREAM_END ? Z_OK : s.status_;
}

}  // namespace

PGZipStream gzopenCallBack(void* userData, TGZipCallBack callBack, std::string_view mode,
                           uint8_t flags) {
  if (userData == nullptr || callBack == nullptr || mode.empty()) return nullptr;
  const TParsedMode parsed = ParseMode(mode);
  if (parsed.direction == 0) return nullptr;
  PGZipStream s(new TGZipStream(parsed.direction));
  if (parsed.direction == 'w') {
    // Negative window bits select raw deflate data without zlib's own header and trailer, which
    // would not belong in a gzip member.
    if (deflateInit2(&s->z_, parsed.level, Z_DEFLATED, -MAX_WBITS, 8, parsed.strategy) != Z_OK)
      return nullptr;
    s->initialised_ = true;
    s->z_.next_out = s->buffer_.data();
    s->z_.avail_out = kBufferSize;
    // Magic, method, flags, four bytes of time, extra flags and system. No optional field is
    // written after them, so flags must not announce one; GZipCompressStream passes 0.
    const std::array<uint8_t, 10> header{kMagic0, kMagic1, kDeflated, flags, 0, 0, 0, 0, 0, 0};
    // A failed header write still returns a stream; the error shows on the first write and on
    // close.
    if (!WriteAll(userData, callBack, header.data(), static_cast<int>(header.size())))
      s->status_ = Z_ERRNO;
  } else {
    if (inflateInit2(&s->z_, -MAX_WBITS) != Z_OK) return nullptr;
    s->initialised_ = true;
    s->z_.next_in = s->buffer_.data();
    s->z_.avail_in = 0;
    // Opening for reading already calls the callback. A bad header also yields a stream, whose
    // first read returns -1.
    CheckHeader(userData, callBack, *s, true);
  }
  return s;
}

int gzreadCallBack(void* userData, TGZipCallBack callBack, TGZipStream* stream, void* buffer,
                   int count) {
  // -2 stands for a wrong call, -1 for a failed stream and 0 for the end of the data.
  if (stream == nullptr || stream->mode_ != 'r' || count < 0) return -2;
  TGZipStream& s = *stream;
  if (s.status_ == Z_DATA_ERROR || s.status_ == Z_ERRNO) return -1;
  if (s.status_ == Z_STREAM_END || count == 0) return 0;
  auto* out = static_cast<Bytef*>(buffer);

  if (s.transparent_) {
    // Bytes fetched while looking for the magic go out first, then the callback fills the caller's
    // buffer directly. With 40 bytes buffered and 100 wanted, it is asked for 60. It is called
    // once at most, so a short count does not mean the end.
    const int fromBuffer = std::min(static_cast<int>(s.z_.avail_in), count);
    std::memcpy(out, s.z_.next_in, static_cast<size_t>(fromBuffer));
    s.z_.next_in += fromBuffer;
    s.z_.avail_in -= static_cast<uInt>(fromBuffer);
    int delivered = fromBuffer;
    if (delivered < count && !s.eof_) {
      const int n = callBack(kGZipRead, userData, out + delivered, count - delivered);
      if (n > 0)
        delivered += n;
      else
        s.eof_ = true;
    }
    s.totalOut_ += static_cast<uint64_t>(delivered);
    return delivered;
  }

  Bytef* start = out;  // the bytes not yet folded into the CRC start here
  s.z_.next_out = out;
  s.z_.avail_out = static_cast<uInt>(count);
  while (s.z_.avail_out != 0) {
    if (s.z_.avail_in == 0 && !s.eof_) {
      Refill(userData, callBack, s);
      if (s.status_ == Z_ERRNO) break;
    }
    const uInt before = s.z_.avail_out;
    // Also called when the input has ended, because inflate may still hold output that did not fit
    // before.
    s.status_ = inflate(&s.z_, Z_NO_FLUSH);
    s.memberOut_ += before - s.z_.avail_out;
    if (s.status_ == Z_STREAM_END) {
      // Each member has its own checksum, so it is completed here before the comparison. Moving
      // start keeps these bytes from being counted again after the loop.
      s.crc_ = crc32(s.crc_, start, static_cast<uInt>(s.z_.next_out - start));
      start = s.z_.next_out;
      // inflate stops right behind the compressed data, so the next eight bytes are the trailer:
      // checksum first, then length.
      const uLong crc = GetLong(userData, callBack, s);
      const uLong length = GetLong(userData, callBack, s);
      // The trailer holds the length modulo 2^32, hence the mask: a member of 4294967301 bytes
      // stores 5.
      if (s.status_ != Z_DATA_ERROR && (crc != s.crc_ || length != (s.memberOut_ & 0xFFFFFFFFUL))) {
        s.status_ = Z_DATA_ERROR;
      }
      if (s.status_ != Z_DATA_ERROR) {
        // Members may follow one another and are delivered as one run of data. Z_OK here means
        // another header was read; Z_STREAM_END ends the loop below.
        CheckHeader(userData, callBack, s, false);
        if (s.status_ == Z_OK) {
          // Resets the decoder but leaves next_in and avail_in alone, so buffered bytes of the
          // next member are kept.
          inflateReset(&s.z_);
          s.crc_ = crc32(0L, Z_NULL, 0);
          s.memberOut_ = 0;
        }
      }
    }
    if (s.status_ == Z_BUF_ERROR)  // inflate needs more input: the member was cut short at the end
      s.status_ = s.eof_ ? Z_DATA_ERROR : Z_OK;
    else if (s.status_ < 0 && s.status_ != Z_ERRNO)
      s.status_ = Z_DATA_ERROR;
    if (s.status_ != Z_OK) break;
  }
  // Adds the output of a member that is still open, so the checksum continues correctly in the
  // next call; the length is 0 if the member just ended.
  s.crc_ = crc32(s.crc_, start, static_cast<uInt>(s.z_.next_out - start));
  const int produced = count - static_cast<int>(s.z_.avail_out);
  s.totalOut_ += static_cast<uint64_t>(produced);
  // Whatever was produced before an error is delivered now; the error shows on the next call.
  if (produced == 0 && (s.status_ == Z_DATA_ERROR || s.status_ == Z_ERRNO)) return -1;
  return produced;
}

int gzwriteCallBack(void* userData, TGZipCallBack callBack, TGZipStream* stream, const void* buffer,
                    int count) {
  if (stream == nullptr || stream->mode_ != 'w' || count < 0) return -2;
  TGZipStream& s = *stream;
  if (s.status_ != Z_OK) return -1;
  s.z_.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  s.z_.avail_in = static_cast<uInt>(count);
  while (s.z_.avail_in != 0) {
    // The buffer is written out only when full, so compressed bytes may stay in it after a
    // successful return until a later write or the close.
    if (s.z_.avail_out == 0) {
      if (!WriteAll(userData, callBack, s.buffer_.data(), kBufferSize)) {
        s.status_ = Z_ERRNO;
        break;
      }
      s.z_.next_out = s.buffer_.data();
      s.z_.avail_out = kBufferSize;
    }
    s.status_ = deflate(&s.z_, Z_NO_FLUSH);
    if (s.status_ != Z_OK) break;
  }
  const int consumed = count - static_cast<int>(s.z_.avail_in);
  // Only the bytes deflate accepted are counted. A failure returns -1 even if part of the input
  // was consumed.
  s.crc_ = crc32(s.crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(consumed));
  return s.status_ == Z_OK ? consumed : -1;
}

// Takes ownership, so the stream is destroyed on return whatever the result.
int gzcloseCallBack(void* userData, TGZipCallBack callBack, PGZipStream stream) {
  if (!stream) return -2;
  TGZipStream& s = *stream;
  // The trailer may only follow completely flushed data; a stream that has already failed gets
  // neither.
  if (s.mode_ == 'w' && s.status_ == Z_OK && FinishDeflate(userData, callBack, s) == Z_OK) {
    // A short trailer would leave a truncated member behind a success.
    if (!PutLong(userData, callBack, s.crc_) ||
        !PutLong(userData, callBack, s.z_.total_in & 0xFFFFFFFFUL))
      s.status_ = Z_ERRNO;
  }
  // Ended here rather than in the destructor so that zlib's result can be returned. An earlier
  // error takes precedence over it, while Z_STREAM_END is positive and does not count as one.
  const int ended = s.End();
  if (s.status_ < 0) return s.status_;
  return ended;
}

int GZipStreamCallBack(int callbackMode, void* userData, void* buffer, int count) {
  // userData must have been passed as a std::streambuf pointer, as from rdbuf(); a pointer to the
  // stream object itself would be misread.
  auto* streamBuf = static_cast<std::streambuf*>(userData);
  if (streamBuf == nullptr || count <= 0) return 0;
  const std::streamsize n = callbackMode == kGZipWrite
                                ? streamBuf->sputn(static_cast<const char*>(buffer), count)
                                : streamBuf->sgetn(static_cast<char*>(buffer), count);
  return static_cast<int>(n);
}

void GZipCompressStream(std::istream& source, std::iostream& dest, char level) {
  const char mode[] = {'w', level, '\0'};
  // Overwrites dest from its beginning; content beyond the new data is not cut off.
  dest.seekp(0);
  PGZipStream gz = gzopenCallBack(dest.rdbuf(), GZipStreamCallBack, mode, 0);
  if (!gz) throw Exception("GZipCompressStream - Cannot open gzip");
  std::array<char, kCopyBlock> block{};
  for (;;) {
    source.read(block.data(), kCopyBlock);
    // The last, partial read sets the source's fail state, so the byte count steers the loop: 5000
    // bytes arrive as 4096, 904 and 0. An empty source still gives a complete member.
    const int n = static_cast<int>(source.gcount());
    if (n == 0) break;
    if (gzwriteCallBack(dest.rdbuf(), GZipStreamCallBack, gz.get(), block.data(), n) < 0) {
      // status_ is no longer Z_OK, so this close writes no trailer, and dest keeps the partial
      // output.
      gzcloseCallBack(dest.rdbuf(), GZipStreamCallBack, std::move(gz));
      throw Exception("GZipCompressStream - gzwriteCallBack");
    }
  }
  // The last compressed bytes and the trailer are written here, so success is known only after
  // this call.
  if (gzcloseCallBack(dest.rdbuf(), GZipStreamCallBack, std::move(gz)) < 0)
    throw Exception("GZipCompressStream - gzCloseCallBack");
}

}  // namespace zolt::GZipLib
