#pragma once
// The text forms of dates and numbers that the MySQL and ADO drivers share with the rest of the
// data-access layer: values are read and written in the system's regional settings, as the
// PostgreSQL driver reads and writes them. Pure functions, safe on any thread.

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

// A floating number in general format with 15 significant digits and the settings' decimal
// separator.
std::string FloatText(double value, const platform::os::RegionalSettings& settings);

// A number read with the settings' decimal separator (a point is accepted too); nothing when
// the whole text is no number.
std::optional<double> ReadFloat(std::string_view text,
                                const platform::os::RegionalSettings& settings);

}  // namespace zolt::DacValueText
