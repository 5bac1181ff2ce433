#include "platform/os/Environment.h"

#include <unistd.h>

#include "platform/os/AsciiCase.h"

namespace platform::os {
namespace {

enum class TMatch { None, Exact, OtherCase };

// How the name of `entry` ("NAME=value") compares with name. Stops at the first character that
// differs, so that the many variables of other names cost next to nothing.
TMatch MatchName(const char* entry, std::string_view name) {
  bool exact = true;
  for (const char wanted : name) {
    const char c = *entry++;
    if (c == wanted && c != '=') continue;
    if (c == '\0' || c == '=' || AsciiLower(c) != AsciiLower(wanted)) return TMatch::None;
    exact = false;
  }
  if (*entry != '=') return TMatch::None;
  return exact ? TMatch::Exact : TMatch::OtherCase;
}

}  // namespace

std::string GetEnvironmentVariable(std::string_view name) {
  const char* folded = nullptr;
  for (char** entry = environ; entry && *entry; ++entry) {
    switch (MatchName(*entry, name)) {
      case TMatch::Exact:
        return std::string(*entry + name.size() + 1);
      case TMatch::OtherCase:
        if (!folded) folded = *entry + name.size() + 1;
        break;
      case TMatch::None:
        break;
    }
  }
  return folded ? std::string(folded) : std::string();
}

}  // namespace platform::os
