#pragma once
// The text forms of dates and numbers that the drivers share with the rest of the data-access
// layer: values are read and written in the system's regional settings. Parameter values that
// a driver cannot read are refused with one text for every driver, so that nothing is stored
// in their place. Pure functions, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/DateTime.h"
#include "platform/os/RegionalSettings.h"

namespace zolt::DacValueText {

// A date and time given as text: in the short date order of the settings (or yyyy-mm-dd), with
// an optional time h:n[:s]. Nothing when it cannot be read or names no existing date.
std::optional<platform::os::DateTimeFields> ReadDateTime(
    std::string_view text, const platform::os::RegionalSettings& settings);

// A whole number given as text: blanks around, an optional sign and digits. Nothing when it is
// none or does not fit a signed integer of `bits` (32 or 64) bits.
std::optional<int64_t> ReadInteger(std::string_view text, int bits);

// A decimal number given as text, written with '.': the settings' decimal separator and every
// ',' read as the point, blanks around dropped, thousand separators (a blank, or the settings'
// own when it is no decimal mark) between groups of three digits of the whole part dropped; an
// optional sign, digits with at most one point, an optional exponent. Nothing when the text is no
// such number or is too large for a double.
std::optional<std::string> ReadDecimal(std::string_view text,
                                       const platform::os::RegionalSettings& settings);

// The date in the short date format, followed by a blank and the time in the long time format
// when the time is not midnight. A date that does not exist raises "Invalid argument to date
// encode".
std::string DateTimeText(const platform::os::DateTimeFields& value,
                         const platform::os::RegionalSettings& settings);
// The date alone, and the time alone (long time format), with the same check.
std::string DateText(const platform::os::DateTimeFields& value,
                     const platform::os::RegionalSettings& settings);
std::string TimeText(const platform::os::DateTimeFields& value,
                     const platform::os::RegionalSettings& settings);
// The time alone in the short time format, with the same check.
std::string ShortTimeText(const platform::os::DateTimeFields& value,
                          const platform::os::RegionalSettings& settings);

// A floating number in general format with 15 significant digits and the settings' decimal
// separator.
std::string FloatText(double value, const platform::os::RegionalSettings& settings);

// Parameter values read by the readers above. A value that does not read raises
// "Param[<name>] value [<value>] is not a valid <what>" (what: integer, float, currency, date),
// the value shown as "..." when the parameter is a secret.
// INTEGER parameters are 32-bit, INT64 parameters 64-bit.
int64_t ParamInteger(std::string_view name, std::string_view value, int bits);
// The number written with '.'.
std::string ParamDecimal(std::string_view name, std::string_view value,
                         const platform::os::RegionalSettings& settings);
// An amount (MONEY), the number written with '.', exactly as given.
std::string ParamMoney(std::string_view name, std::string_view value,
                       const platform::os::RegionalSettings& settings);
platform::os::DateTimeFields ParamDateTime(std::string_view name, std::string_view value,
                                           const platform::os::RegionalSettings& settings);
[[noreturn]] void RaiseUnreadableParam(std::string_view name, std::string_view value,
                                       std::string_view what);

// Raises "Param[<name>] value holds a NUL character" when it does: a driver that sends its
// values as zero-terminated text would cut the value there.
void CheckParamHasNoNul(std::string_view name, std::string_view value);

}  // namespace zolt::DacValueText
