#include "platform/os/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <cstdlib>

#include "platform/automation/Exceptions.h"
#include "platform/automation/HandlePtr.h"
#include "platform/os/AsciiCase.h"

namespace platform::os {
namespace {

// The ICU locale name of the user's collation locale; empty (the root collation) for C and
// POSIX.
std::string CollationLocale() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return {};
    return locale;
  }
  return {};
}

UCollator& Collator() {
  static const std::string locale = CollationLocale();
  thread_local automation::HandlePtr<UCollator, ucol_close> collator;
  if (!collator) {
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(ucol_open(locale.c_str(), &status));
    if (U_FAILURE(status))
      throw zolt::Exception("Cannot open the collator for the locale " + locale);
  }
  return *collator;
}

// Maps every code point of text with map; ill-formed bytes are copied unchanged. ASCII, the
// bulk of names and keys, is mapped without ICU.
template <class Map>
void MapCodePoints(std::string_view text, Map map, std::string& out) {
  out.clear();
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(map(s[i++])));
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else {
      uint8_t bytes[U8_MAX_LENGTH];
      int32_t n = 0;
      U8_APPEND_UNSAFE(bytes, n, map(c));  // bytes holds any code point
      out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
  }
}

// Simple mappings, as function objects so that the ASCII case inlines.
struct Fold {
  UChar32 operator()(UChar32 c) const {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
  }
};
struct Upper {
  UChar32 operator()(UChar32 c) const {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    return u_toupper(c);
  }
};
struct Lower {
  UChar32 operator()(UChar32 c) const {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return u_tolower(c);
  }
};

int Collate(std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      ucol_strcollUTF8(&Collator(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status))
    throw zolt::Exception(std::string("Cannot compare texts: ") + u_errorName(status));
  return result;
}

}  // namespace

int CompareLocale(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a == b) return 0;
  if (!ignoreCase) return Collate(a, b);
  // Reused buffers: comparisons run inside sorts and searches and must not allocate each time.
  thread_local std::string foldedA, foldedB;
  MapCodePoints(a, Fold(), foldedA);
  MapCodePoints(b, Fold(), foldedB);
  if (foldedA == foldedB) return 0;
  return Collate(foldedA, foldedB);
}

bool SameLocale(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a == b) return true;
  // Printable ASCII has no ignorable characters, so distinct texts (after folding) never collate
  // equal; anything else asks the collator.
  const auto printable = [](std::string_view s) {
    for (const char c : s)
      if (c < 0x20 || c > 0x7E) return false;
    return true;
  };
  if (printable(a) && printable(b)) {
    return ignoreCase && SameAsciiText(a, b);
  }
  return CompareLocale(a, b, ignoreCase) == 0;
}

bool SameUnicodeText(std::string_view a, std::string_view b) {
  // Most names are ASCII: compared letter by letter without mapping the whole texts. A
  // difference between two ASCII characters settles it: no mapping makes them equal again.
  if (a.size() == b.size()) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
      if ((a[i] | b[i]) & 0x80) break;
      if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    if (i == a.size()) return true;
  }
  return UpperCase(a) == UpperCase(b);
}

int32_t UpperCodePoint(int32_t codePoint) { return u_toupper(codePoint); }

std::string UpperCase(std::string_view text) {
  std::string out;
  MapCodePoints(text, Upper(), out);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out;
  MapCodePoints(text, Lower(), out);
  return out;
}

}  // namespace platform::os
