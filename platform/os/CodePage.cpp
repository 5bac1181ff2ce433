#include "platform/os/CodePage.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>

#include "platform/automation/Exceptions.h"
#include "platform/automation/HandlePtr.h"

namespace platform::os {
namespace {

using automation::HandlePtr;
using ConverterPtr = HandlePtr<UConverter, ucnv_close>;

// Opening an ICU converter is costly; each thread keeps one per code page it has used. Peers
// name the code pages of what they send, and ICU reads many spellings of one name alike
// ("iso_8859-15", "ISO--8859_15"): a thread keeps at most kKeptCodePages of them, and none for a
// name ICU does not know. A reference returned here is used before the next call on its thread.
constexpr size_t kKeptCodePages = 64;

thread_local std::map<std::string, ConverterPtr> converters;
thread_local std::map<std::string, HandlePtr<USet, uset_close>> roundTripSets;

UConverter& Converter(const char* codePage) {
  auto found = converters.find(codePage);
  if (found == converters.end()) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr opened(ucnv_open(codePage, &status));
    if (U_FAILURE(status)) throw zolt::Exception(std::string("Unknown code page ") + codePage);
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(opened.get(), "?", 1, &status);
    if (converters.size() >= kKeptCodePages) converters.clear();
    found = converters.emplace(codePage, std::move(opened)).first;
  }
  ucnv_reset(found->second.get());
  return *found->second;
}

// The characters that a code page holds both ways; each thread keeps one set per code page, as
// many as it keeps converters.
const USet& RoundTripSet(const char* codePage) {
  auto found = roundTripSets.find(codePage);
  if (found == roundTripSets.end()) {
    HandlePtr<USet, uset_close> set(uset_openEmpty());
    UErrorCode status = U_ZERO_ERROR;
    ucnv_getUnicodeSet(&Converter(codePage), set.get(), UCNV_ROUNDTRIP_SET, &status);
    if (U_FAILURE(status))
      throw zolt::Exception(std::string("Cannot list the characters of ") + codePage);
    if (roundTripSets.size() >= kKeptCodePages) roundTripSets.clear();
    found = roundTripSets.emplace(codePage, std::move(set)).first;
  }
  return *found->second;
}

}  // namespace

size_t KeptCodePages() { return converters.size() + roundTripSets.size(); }

bool CodePageHas(const char* codePage, int32_t codePoint) {
  return uset_contains(&RoundTripSet(codePage), codePoint);
}

namespace {

// Appends `utf8` converted by `conv` to `out`.
void AppendFromUtf8(std::string_view utf8, UConverter& conv, const char* codePage,
                    std::string& out) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(
                         UCNV_GET_MAX_BYTES_FOR_STRING(text.length(), ucnv_getMaxCharSize(&conv))));
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      ucnv_fromUChars(&conv, out.data() + start, static_cast<int32_t>(out.size() - start),
                      text.getBuffer(), text.length(), &status);
  if (U_FAILURE(status)) throw zolt::Exception(std::string("Cannot convert text to ") + codePage);
  out.resize(start + static_cast<size_t>(n));
}

}  // namespace

size_t Utf8PieceEnd(std::string_view utf8, size_t limit) {
  size_t end = std::min(std::max<size_t>(limit, 4), utf8.size());
  // Back to the start of a character (at most three continuation bytes precede it).
  for (int i = 0;
       i < 3 && end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80; ++i)
    --end;
  return end;
}

std::string FromUtf8(std::string_view utf8, const char* codePage) {
  UConverter& conv = Converter(codePage);
  std::string out;
  // A code page of one byte per character converts each character on its own, so a long text
  // goes in pieces cut between characters: it never needs its whole UTF-16 copy at once.
  constexpr size_t kPiece = 64 * 1024;
  if (utf8.size() <= kPiece || ucnv_getMaxCharSize(&conv) != 1) {
    AppendFromUtf8(utf8, conv, codePage, out);
    return out;
  }
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const size_t end = Utf8PieceEnd(utf8, kPiece);
    AppendFromUtf8(utf8.substr(0, end), conv, codePage, out);
    utf8.remove_prefix(end);
  }
  return out;
}

std::string ToUtf8(std::string_view bytes, const char* codePage) {
  UConverter& conv = Converter(codePage);
  std::u16string units(bytes.size() * 2 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(&conv, reinterpret_cast<UChar*>(units.data()),
                                  static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) throw zolt::Exception(std::string("Cannot convert text from ") + codePage);
  units.resize(static_cast<size_t>(n));
  return Utf16ToUtf8(units);
}

bool IsUtf8Text(std::string_view bytes) {
  const size_t ascii = AsciiLength(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (auto i = static_cast<int32_t>(ascii); i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                        static_cast<size_t>(text.length()));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  icu::UnicodeString(false, reinterpret_cast<const UChar*>(utf16.data()),
                     static_cast<int32_t>(utf16.size()))
      .toUTF8String(out);
  return out;
}

}  // namespace platform::os
