#include "Source/Core/WideText.h"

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

}  // namespace zolt
