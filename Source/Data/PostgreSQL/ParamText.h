#pragma once
// The text sent to the server for a parameter value, by the parameter's type word. Pure
// functions.

#include <string>
#include <string_view>

#include "platform/os/RegionalSettings.h"

namespace zolt::PostgreSQL {

// FLOAT: every "," becomes "."; DATE: the value read as a date and time by the regional
// settings' short date order, written yyyy-mm-dd hh:nn:ss; INTEGER and INT64: the value checked
// to be a whole number of 32 and 64 bits; any other word: the value unchanged. An empty value
// stays empty (sent as NULL). A DATE or whole-number value that cannot be read, and a value of
// any type holding a NUL character (values go as zero-terminated text), raise an error naming
// the parameter (and showing the value unless the parameter is a secret).
std::string ParamText(std::string_view name, std::string_view typeWord, std::string_view value,
                      const platform::os::RegionalSettings& settings);

}  // namespace zolt::PostgreSQL
