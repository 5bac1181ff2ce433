#include "Source/Core/WideText.h"

#include <string>

#include "platform/os/Unicode.h"

namespace zolt {
namespace {

// Walks text one character at a time; visit(byteOffset, units) returns false to stop.
template <class Visit>
void ForEachCharacter(std::string_view text, Visit visit) {
  platform::os::ForEachCodePoint(text, [&](size_t offset, size_t, int32_t c) {
    return visit(offset, c > 0xFFFF ? size_t{2} : size_t{1});
  });
}

// The UTF-16 code units of text.
std::u16string Units(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  platform::os::ForEachCodePoint(text, [&](size_t, size_t, int32_t c) {
    if (c < 0) {
      units.push_back(u'\uFFFD');
    } else if (c > 0xFFFF) {
      units.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    return true;
  });
  return units;
}

}  // namespace

size_t WideLength(std::string_view text) {
  size_t units = 0;
  ForEachCharacter(text, [&](size_t, size_t n) {
    units += n;
    return true;
  });
  return units;
}

size_t WideOffset(std::string_view text, size_t unit) {
  size_t units = 0, offset = text.size();
  ForEachCharacter(text, [&](size_t at, size_t n) {
    if (units + n > unit) {
      offset = at;
      return false;
    }
    units += n;
    return true;
  });
  return offset;
}

size_t WideIndex(std::string_view text, size_t byteOffset) {
  size_t units = 0;
  ForEachCharacter(text.substr(0, byteOffset), [&](size_t, size_t n) {
    units += n;
    return true;
  });
  return units;
}

std::string WideCopy(std::string_view text, ptrdiff_t start, ptrdiff_t count) {
  if (start < 1) start = 1;
  if (count <= 0) return {};
  const size_t from = WideOffset(text, static_cast<size_t>(start - 1));
  const std::string_view rest = text.substr(from);
  return std::string(rest.substr(0, WideOffset(rest, static_cast<size_t>(count))));
}

int WideCompareUnits(std::string_view a, std::string_view b) {
  // UTF-8 bytes order as code points, which is the UTF-16 order everywhere but where a
  // supplementary character meets U+E000..U+FFFF; plain ASCII needs no decoding.
  const auto ascii = [](std::string_view text) {
    for (const char c : text)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  if (ascii(a) && ascii(b)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  const int order = Units(a).compare(Units(b));
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

}  // namespace zolt
