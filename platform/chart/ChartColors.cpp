// Colour identifiers, the system colours' fixed scheme, the series palette and value formats.

#include <cmath>
#include <cstdio>

#include "platform/chart/Chart.h"
#include "platform/os/AsciiCase.h"

namespace platform::chart {
namespace {

// Turns colour identifiers into encoded numbers, encoded numbers into red, green and blue, series
// numbers into default colours, and values into text by a digit pattern. The functions read
// constant tables and share no changing state. A system colour stays symbolic when it is looked up
// by name and becomes a real colour in ColorToRGB, which uses its low byte as an index into the
// scheme table.
struct TColorName {
  const char* Name;
  TColor Color;
};

// The top bit marks a system colour and the rest is its place in kSystemColors, so System(15)
// gives 0x8000000F. The order of that table must match these numbers.
constexpr TColor System(int index) { return static_cast<TColor>(0x80000000u | unsigned(index)); }

const TColorName kColorNames[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clLtGray", 0xC0C0C0},
    {"clDkGray", 0x808080},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clNone", clNone},
    {"clDefault", clTeeColor},
    {"clTeeColor", clTeeColor},
    {"clScrollBar", System(0)},
    {"clBackground", System(1)},
    {"clActiveCaption", System(2)},
    {"clInactiveCaption", System(3)},
    {"clMenu", System(4)},
    {"clWindow", System(5)},
    {"clWindowFrame", System(6)},
    {"clMenuText", System(7)},
    {"clWindowText", System(8)},
    {"clCaptionText", System(9)},
    {"clActiveBorder", System(10)},
    {"clInactiveBorder", System(11)},
    {"clAppWorkSpace", System(12)},
    {"clHighlight", System(13)},
    {"clHighlightText", System(14)},
    {"clBtnFace", System(15)},
    {"clBtnShadow", System(16)},
    {"clGrayText", System(17)},
    {"clBtnText", System(18)},
    {"clInactiveCaptionText", System(19)},
    {"clBtnHighlight", System(20)},
    {"cl3DDkShadow", System(21)},
    {"cl3DLight", System(22)},
    {"clInfoText", System(23)},
    {"clInfoBk", System(24)},
};

// The classic Windows scheme of the system colours, as 0x00BBGGRR.
const TColor kSystemColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
    0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
    0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF,
};

// The order is the order in which series or slices get their colours. Entries are 0x00BBGGRR, so
// the first is red.
const TColor kPalette[] = {0x0000FF, 0x008000, 0x00FFFF, 0xFF0000, 0xFFFFFF, 0x808080, 0xFF00FF,
                           0x808000, 0x800000, 0x000080, 0x00FF00, 0x008080, 0x800080, 0xC0C0C0,
                           0xFFFF00, 0x000000, 0xC0DCC0, 0xF0CAA6, 0xF0FBFF, 0xA4A0A0};

}  // namespace

bool IdentToColor(std::string_view identifier, TColor& color) {
  // Lowered once, before the search. When nothing matches, color keeps the value the caller gave
  // it.
  const std::string wanted = os::AsciiLowerCase(std::string(identifier));
  for (const TColorName& name : kColorNames)
    if (os::AsciiLowerCase(name.Name) == wanted) {
      color = name.Color;
      return true;
    }
  return false;
}

void ColorToRGB(TColor color, int& red, int& green, int& blue) {
  uint32_t value = static_cast<uint32_t>(color);
  if (value & 0x80000000u) {
    // An index past the table gives mid grey. clNone and clTeeColor lack the top bit and would
    // come out as plain white and black, so callers must deal with them first.
    const uint32_t index = value & 0xFF;
    value =
        index < std::size(kSystemColors) ? static_cast<uint32_t>(kSystemColors[index]) : 0x808080u;
  }
  red = static_cast<int>(value & 0xFF);
  green = static_cast<int>((value >> 8) & 0xFF);
  blue = static_cast<int>((value >> 16) & 0xFF);
}

TColor SeriesPaletteColor(int index) {
  // The palette repeats after 20 entries: index 20 gives red again.
  return kPalette[static_cast<size_t>(index) % std::size(kPalette)];
}

// With ',' for decimals and '.' for thousands, 1234.5 in "#,##0.###" is printed as "1234.500",
// trimmed to the decimals "5", grouped to "1.234" and returned as "1.234,5".
std::string FormatChartValue(double value, std::string_view format, char decimalSeparator,
                             std::string_view thousandSeparator) {
  // The digit places: the first run of '#', '0', ',' and '.' in the format.
  const size_t first = format.find_first_of("#0");
  // Without a digit place, or for infinity and NaN, the whole format is kept as a prefix to the
  // plain number.
  if (first == std::string_view::npos || !std::isfinite(value)) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return std::string(format) + buffer;
  }
  size_t last = first;
  while (last < format.size() &&
         std::string_view("#0,.").find(format[last]) != std::string_view::npos)
    ++last;
  const std::string_view places = format.substr(first, last - first);
  const size_t point = places.find('.');
  const bool grouping = places.substr(0, point).find(',') != std::string_view::npos;
  int minDecimals = 0, maxDecimals = 0, minIntegers = 0;
  if (point != std::string_view::npos)
    for (char c : places.substr(point + 1)) {
      if (c == '0') ++minDecimals, ++maxDecimals;
      if (c == '#') ++maxDecimals;
    }
  for (char c : places.substr(0, point))
    if (c == '0') ++minIntegers;

  // The largest double has 309 integer digits; snprintf cuts a longer result instead of
  // overrunning the buffer.
  char buffer[400];
  // Rounding happens here, on the absolute value; the sign is decided later from the rounded
  // digits.
  std::snprintf(buffer, sizeof buffer, "%.*f", maxDecimals, std::fabs(value));
  std::string digits = buffer;
  std::string decimals;
  if (const size_t dot = digits.find('.'); dot != std::string::npos) {
    decimals = digits.substr(dot + 1);
    digits.resize(dot);
  }
  while (static_cast<int>(decimals.size()) > minDecimals && decimals.back() == '0')
    decimals.pop_back();
  // Without a '0' before the point, 0.5 in "#.##" loses its leading zero.
  if (digits == "0" && minIntegers == 0 && !decimals.empty()) digits.clear();
  while (static_cast<int>(digits.size()) < minIntegers) digits.insert(0, "0");
  if (grouping)
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
      digits.insert(static_cast<size_t>(at), thousandSeparator);
  std::string number = digits;
  if (!decimals.empty()) number += decimalSeparator + decimals;
  if (number.empty()) number = "0";
  // A value that rounds to zero gets no minus: -0.001 in "0.00" has only zeros left.
  const bool negative = value < 0 && number.find_first_not_of("0., ") != std::string::npos;
  return std::string(format.substr(0, first)) + (negative ? "-" : "") + number +
         std::string(format.substr(last));
}

}  // namespace platform::chart
