#include "Source/Data/PostgreSQL/ParamText.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "Source/Core/XMLUtilsContext.h"
#include "Source/Data/SQLDefs.h"
#include "platform/automation/Exceptions.h"
#include "platform/os/DateTime.h"

namespace zolt::PostgreSQL {
namespace {

using platform::os::DateTimeFields;

struct TNumber {
  int Value;
  size_t Digits;
};

// The runs of digits of text, with everything between them a single separator.
std::optional<std::vector<TNumber>> Numbers(std::string_view text) {
  std::vector<TNumber> numbers;
  size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    TNumber n{0, 0};
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (n.Digits == 4) return std::nullopt;
      n.Value = n.Value * 10 + (text[i] - '0');
      ++n.Digits;
      ++i;
    }
    numbers.push_back(n);
    if (i == text.size()) break;
    ++i;  // one separator
    if (i == text.size()) return std::nullopt;
  }
  return numbers;
}

// Day, month and year positions in the short date format (by the first d, m and y met).
void DateOrder(std::string_view format, int& day, int& month, int& year) {
  day = month = year = -1;
  int next = 0;
  for (char c : format) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
      case 'd':
        if (day < 0) day = next++;
        break;
      case 'm':
        if (month < 0) month = next++;
        break;
      case 'y':
        if (year < 0) year = next++;
        break;
    }
  }
  if (day < 0 || month < 0 || year < 0) day = 0, month = 1, year = 2;
}

std::optional<DateTimeFields> ReadDateTime(std::string_view value,
                                           const platform::os::RegionalSettings& settings) {
  const std::string trimmed = SQLDefs::Trim(value);
  std::string_view text = trimmed;
  const size_t blank = text.find(' ');
  const std::string_view datePart = text.substr(0, blank);
  std::string_view timePart =
      blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  while (!timePart.empty() && timePart.front() == ' ') timePart.remove_prefix(1);

  const auto date = Numbers(datePart);
  if (!date || date->size() != 3) return std::nullopt;
  DateTimeFields f;
  if ((*date)[0].Digits == 4) {  // ISO order
    f.Year = (*date)[0].Value, f.Month = (*date)[1].Value, f.Day = (*date)[2].Value;
  } else {
    int d, m, y;
    DateOrder(settings.ShortDateFormat, d, m, y);
    f.Day = (*date)[d].Value, f.Month = (*date)[m].Value, f.Year = (*date)[y].Value;
    if ((*date)[y].Digits <= 2) f.Year += f.Year < 50 ? 2000 : 1900;
  }
  if (!timePart.empty()) {
    const auto time = Numbers(timePart);
    if (!time || time->size() < 2 || time->size() > 4) return std::nullopt;
    f.Hour = (*time)[0].Value;
    f.Minute = (*time)[1].Value;
    if (time->size() > 2) f.Second = (*time)[2].Value;
  }
  try {
    platform::os::EncodeDateTime(f);
  } catch (const Exception&) {
    return std::nullopt;
  }
  return f;
}

bool IsWholeNumber(std::string_view value) {
  const std::string trimmed = SQLDefs::Trim(value);
  std::string_view text = trimmed;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

[[noreturn]] void RaiseUnreadable(std::string_view name, std::string_view value,
                                  std::string_view what) {
  throw Exception("Param[" + std::string(name) + "] value [" + XMLUtils::LoggedValue(name, value) +
                  "] is not a valid " + std::string(what));
}

}  // namespace

std::string ParamText(std::string_view name, std::string_view typeWord, std::string_view value,
                      const platform::os::RegionalSettings& settings) {
  if (value.empty()) return {};
  if (typeWord == SQLTypes::FLOAT) {
    std::string text(value);
    for (char& c : text)
      if (c == ',') c = '.';
    return text;
  }
  if (typeWord == SQLTypes::DATE) {
    const auto f = ReadDateTime(value, settings);
    if (!f) RaiseUnreadable(name, value, "date");
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f->Year, f->Month, f->Day,
                  f->Hour, f->Minute, f->Second);
    return text;
  }
  if (typeWord == SQLTypes::INTEGER || typeWord == SQLTypes::INT64) {
    if (!IsWholeNumber(value)) RaiseUnreadable(name, value, "integer");
  }
  return std::string(value);
}

}  // namespace zolt::PostgreSQL
