#include "Source/Data/DacValueText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Source/Data/PostgreSQL/Decode.h"
#include "Source/Data/PostgreSQL/ParamText.h"
#include "Source/Data/SQLDefs.h"
#include "platform/automation/Exceptions.h"

namespace zolt::DacValueText {
namespace {

using platform::os::DateTimeFields;

// Checks that the fields name an existing date and time.
void CheckDate(const DateTimeFields& value) {
  try {
    platform::os::EncodeDateTime(value);
  } catch (const Exception&) {
    throw Exception("Invalid argument to date encode");
  }
}

}  // namespace

std::optional<DateTimeFields> ReadDateTime(std::string_view text,
                                           const platform::os::RegionalSettings& settings) {
  // The PostgreSQL driver's reading writes a readable value as yyyy-mm-dd hh:nn:ss.
  std::string iso;
  try {
    iso = PostgreSQL::ParamText("", SQLTypes::DATE, text, settings);
  } catch (const Exception&) {
    return std::nullopt;
  }
  DateTimeFields value;
  if (std::sscanf(iso.c_str(), "%d-%d-%d %d:%d:%d", &value.Year, &value.Month, &value.Day,
                  &value.Hour, &value.Minute, &value.Second) != 6)
    return std::nullopt;
  return value;
}

std::string DateText(const DateTimeFields& value, const platform::os::RegionalSettings& settings) {
  CheckDate(value);
  return platform::os::FormatDateTime(settings.ShortDateFormat, value);
}

std::string TimeText(const DateTimeFields& value, const platform::os::RegionalSettings& settings) {
  CheckDate(value);
  return platform::os::FormatDateTime(settings.LongTimeFormat, value);
}

std::string DateTimeText(const DateTimeFields& value,
                         const platform::os::RegionalSettings& settings) {
  std::string text = DateText(value, settings);
  if (value.Hour != 0 || value.Minute != 0 || value.Second != 0)
    text.append(" ").append(platform::os::FormatDateTime(settings.LongTimeFormat, value));
  return text;
}

std::string FloatText(double value, const platform::os::RegionalSettings& settings) {
  return PostgreSQL::FormatGeneralFloat(value, settings.DecimalSeparator);
}

std::optional<double> ReadFloat(std::string_view text,
                                const platform::os::RegionalSettings& settings) {
  std::string number(text);
  if (!settings.DecimalSeparator.empty() && settings.DecimalSeparator != ".") {
    for (size_t at = number.find(settings.DecimalSeparator); at != std::string::npos;
         at = number.find(settings.DecimalSeparator, at + 1))
      number.replace(at, settings.DecimalSeparator.size(), ".");
  }
  number = SQLDefs::Trim(number);
  if (number.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace zolt::DacValueText
