#include "platform/xmldom/Latin9.h"

#include <libxml/encoding.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/os/CodePage.h"

namespace platform::xmldom::detail {
namespace {

// The eight places where ISO-8859-15 differs from ISO-8859-1: the byte and its character.
struct Difference {
  unsigned char byte;
  uint32_t codePoint;
};
constexpr Difference kDifferences[] = {
    {0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
    {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
};

uint32_t CodePointOf(unsigned char byte) {
  for (const Difference& difference : kDifferences)
    if (difference.byte == byte) return difference.codePoint;
  return byte;
}

// The byte of `codePoint`, or -1 when the code page lacks it.
int ByteOf(uint32_t codePoint) {
  for (const Difference& difference : kDifferences) {
    if (difference.codePoint == codePoint) return difference.byte;
    if (difference.byte == codePoint) return -1;
  }
  return codePoint < 0x100 ? static_cast<int>(codePoint) : -1;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence that starts with `lead`, 0 for no lead byte.
int SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Decodes the complete sequence of `length` bytes at `p`; 0xFFFFFFFF when it is no character
// (a bad continuation, an overlong form, a surrogate or beyond U+10FFFF).
uint32_t Decoded(const unsigned char* p, int length) {
  uint32_t codePoint = p[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if (!IsContinuation(p[i])) return 0xFFFFFFFF;
    codePoint = (codePoint << 6) | (p[i] & 0x3F);
  }
  constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || (codePoint >= 0xD800 && codePoint < 0xE000) ||
      codePoint > 0x10FFFF)
    return 0xFFFFFFFF;
  return codePoint;
}

// True when the `available` bytes at `p` begin a sequence of `length` bytes.
bool BeginsSequence(const unsigned char* p, int available) {
  for (int i = 1; i < available; ++i)
    if (!IsContinuation(p[i])) return false;
  return true;
}

// True for the call without input that starts a conversion, which writes nothing.
bool IsStart(int* outlen, const unsigned char* in, int* inlen) {
  if (in && inlen) return false;
  *outlen = 0;
  if (inlen) *inlen = 0;
  return true;
}

}  // namespace

int Utf8ToLatin9(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  if (IsStart(outlen, in, inlen)) return 0;
  const unsigned char* p = in;
  const unsigned char* const end = in + *inlen;
  unsigned char* o = out;
  unsigned char* const outEnd = out + *outlen;
  int result = 0;
  while (p < end && o < outEnd) {
    // ASCII runs copied whole, as far as the output has room.
    const size_t ascii =
        std::min(platform::os::AsciiLength(std::string_view(reinterpret_cast<const char*>(p),
                                                            static_cast<size_t>(end - p))),
                 static_cast<size_t>(outEnd - o));
    std::memcpy(o, p, ascii);
    p += ascii;
    o += ascii;
    if (p == end || o == outEnd) break;
    const int length = SequenceLength(*p);
    if (length == 0) {
      result = -2;
      break;
    }
    if (end - p < length) {
      // Cut off at the end: kept for the next call, unless it can be no sequence.
      if (!BeginsSequence(p, static_cast<int>(end - p))) result = -2;
      break;
    }
    const uint32_t codePoint = Decoded(p, length);
    if (codePoint >= 0xE0000 && codePoint <= 0xE007F) {  // tag characters, dropped as iconv does
      p += length;
      continue;
    }
    const int byte = codePoint == 0xFFFFFFFF ? -1 : ByteOf(codePoint);
    if (byte < 0) {
      result = -2;
      break;
    }
    *o++ = static_cast<unsigned char>(byte);
    p += length;
  }
  *outlen = static_cast<int>(o - out);
  *inlen = static_cast<int>(p - in);
  return result < 0 ? result : *outlen;
}

int Latin9ToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  if (IsStart(outlen, in, inlen)) return 0;
  const unsigned char* p = in;
  const unsigned char* const end = in + *inlen;
  unsigned char* o = out;
  unsigned char* const outEnd = out + *outlen;
  while (p < end) {
    const uint32_t codePoint = CodePointOf(*p);
    const int length = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : 3;
    if (outEnd - o < length) break;  // the rest for the next call
    if (length == 1) {
      *o++ = static_cast<unsigned char>(codePoint);
    } else if (length == 2) {
      *o++ = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    } else {
      *o++ = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    }
    ++p;
  }
  *outlen = static_cast<int>(o - out);
  *inlen = static_cast<int>(p - in);
  return *outlen;
}

void RegisterLatin9() {
  // libxml2 keeps the handler in its table of registered ones, which it looks at before iconv.
  xmlNewCharEncodingHandler("ISO-8859-15", Latin9ToUtf8, Utf8ToLatin9);
}

}  // namespace platform::xmldom::detail
