/*
 * Wraps zlib's streaming calls as functions from string to string, for tests that need reference
 * data. Gzip and RawDeflate share Deflate and differ in the window bits they pass, which choose
 * the framing.
 */
#include "tests/Core/ZlibReference.h"

#include <zlib.h>

namespace zolt::testsupport {

// Adding 16 to the window bits makes zlib expect a gzip header and trailer. Truncated input makes
// no more progress and ends the loop with a status other than Z_STREAM_END, so partial output is
// not returned.
std::string Gunzip(const std::string& gzip) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  z.avail_in = static_cast<uInt>(gzip.size());
  std::string out;
  char buffer[4096];
  int status;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (status == Z_OK);
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : "<not gzip>";
}

namespace {

std::string Deflate(const std::string& data, int level, int windowBits) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  // deflateBound gives the largest possible output, so the single Z_FINISH call below can complete
  // the stream; the string is then cut to what was written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string Gzip(const std::string& data) { return Deflate(data, 6, 16 + MAX_WBITS); }

std::string RawDeflate(const std::string& data, int level) {
  // Negative window bits make zlib write no header or trailer.
  return Deflate(data, level, -MAX_WBITS);
}

}  // namespace zolt::testsupport
