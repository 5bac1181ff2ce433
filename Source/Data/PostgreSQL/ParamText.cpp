/*
 * Turns a parameter's text into the form the server is sent, choosing the reader by type word. The
 * NUL check comes first for every type, then an empty value returns at once, so the readers below
 * see only non-empty text.
 */
#include "Source/Data/PostgreSQL/ParamText.h"

#include <cstdio>

#include "Source/Data/DacValueText.h"
#include "Source/Data/SQLDefs.h"

namespace zolt::PostgreSQL {

std::string ParamText(std::string_view name, std::string_view typeWord, std::string_view value,
                      const platform::os::RegionalSettings& settings) {
  DacValueText::CheckParamHasNoNul(name, value);
  if (value.empty()) return {};
  // Numbers are sent as read here, so that the server stores the very number given or refuses
  // it.
  if (typeWord == SQLTypes::FLOAT) return DacValueText::ParamDecimal(name, value, settings);
  if (typeWord == SQLTypes::MONEY) return DacValueText::ParamMoney(name, value, settings);
  if (typeWord == SQLTypes::DATE) {
    const platform::os::DateTimeFields f = DacValueText::ParamDateTime(name, value, settings);
    char text[32];
    // Zero-padded fields: 7 March 2021 at 9:05 becomes 2021-03-07 09:05:00.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.Year, f.Month, f.Day,
                  f.Hour, f.Minute, f.Second);
    return text;
  }
  // Called for its check alone: the result is dropped and the text goes on as given.
  if (typeWord == SQLTypes::INTEGER) DacValueText::ParamInteger(name, value, 32);
  if (typeWord == SQLTypes::INT64) DacValueText::ParamInteger(name, value, 64);
  return std::string(value);
}

}  // namespace zolt::PostgreSQL
