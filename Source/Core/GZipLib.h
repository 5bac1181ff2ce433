#pragma once
// Gzip streams (RFC 1952) whose compressed bytes flow through a caller's callback instead of a
// file: responses are compressed into memory, the HTTP client compresses uploads and decodes
// downloads straight from the connection. zlib does the raw deflate/inflate and the CRC-32; the
// framing (header, trailer, concatenated members, pass-through of plain data) is done here.
//
// A stream object belongs to one caller at a time; there is no shared state. Failures are
// reported by results only (-2 misuse, -1 data or I/O error, other negative zlib codes); an
// exception raised by the callback passes through unchanged.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string_view>

namespace zolt::GZipLib {

// CallbackMode values of TGZipCallBack.
inline constexpr int kGZipRead = 0;
inline constexpr int kGZipWrite = 1;

// Reads (mode kGZipRead) up to count bytes into buffer, or writes (kGZipWrite) count bytes of
// buffer; returns the number of bytes read or written. A read returning 0 is the end of input.
using TGZipCallBack = int (*)(int callbackMode, void* userData, void* buffer, int count);

// The state of one gzip stream; made by gzopenCallBack, destroyed by gzcloseCallBack (or, without
// the trailer, by dropping the pointer).
class TGZipStream;
struct TGZipStreamDeleter {
  void operator()(TGZipStream* stream) const noexcept;
};
using PGZipStream = std::unique_ptr<TGZipStream, TGZipStreamDeleter>;

// Opens a stream. mode: a digit sets the level (last wins; zlib's default without one), 'f' the
// filtered and 'h' the Huffman-only strategy, 'r' or 'w' the direction (last wins). Writing
// sends the 10-byte header with flags through the callback; reading checks the header of the
// input (data that does not start with the gzip magic is passed through as it is). No userData,
// no direction or a failed zlib initialisation gives null.
PGZipStream gzopenCallBack(void* userData, TGZipCallBack callBack, std::string_view mode,
                           uint8_t flags);

// Reads up to count decompressed bytes; returns the count produced (fewer at the end, 0 after
// it), -1 once the data is corrupt (a bad header, deflate data, trailer CRC or length, or input
// that ends inside a member) or the input failed, -2 for a stream not open for reading.
// Concatenated members read as one stream.
int gzreadCallBack(void* userData, TGZipCallBack callBack, TGZipStream* stream, void* buffer,
                   int count);

// Compresses count bytes; returns count, -1 when the callback accepted fewer bytes than offered
// or deflate failed (also on every later call), -2 for a stream not open for writing.
int gzwriteCallBack(void* userData, TGZipCallBack callBack, TGZipStream* stream, const void* buffer,
                    int count);

// Writing: flushes the deflate data and writes the trailer (CRC-32 and length). Frees the stream
// in any case. Returns 0, or the stream's negative status (-1 for a short write, also of the
// trailer), or zlib's error when ending its state; -2 without a stream.
int gzcloseCallBack(void* userData, TGZipCallBack callBack, PGZipStream stream);

// The callback over a std::streambuf given as userData (pass stream.rdbuf()): writes with
// kGZipWrite, reads otherwise; returns the streambuf's count, 0 without a streambuf.
int GZipStreamCallBack(int callbackMode, void* userData, void* buffer, int count);

// Compresses source, from its current position to its end, into dest (from position 0) at the
// level given as a character '0'..'9'. Raises zolt::Exception "GZipCompressStream - Cannot open
// gzip", "GZipCompressStream - gzwriteCallBack" or "GZipCompressStream - gzCloseCallBack".
void GZipCompressStream(std::istream& source, std::iostream& dest, char level);

}  // namespace zolt::GZipLib
