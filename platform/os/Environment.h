#pragma once
// Environment look-up with the platform's rules: variable names are matched without regard to
// case (Windir, WINDIR and windir are one variable), and an unset variable reads as empty text.
// Thread-safe as long as no thread changes the environment meanwhile.

#include <string>
#include <string_view>

namespace platform::os {

// The value of the environment variable `name`; an exact match wins over one that differs only
// by the case of ASCII letters. Empty when no variable matches.
std::string GetEnvironmentVariable(std::string_view name);

}  // namespace platform::os
