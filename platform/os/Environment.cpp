#include "platform/os/Environment.h"

#include <strings.h>
#include <unistd.h>

namespace platform::os {

std::string GetEnvironmentVariable(std::string_view name) {
  const char* folded = nullptr;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view item(*entry);
    const size_t equals = item.find('=');
    if (equals != name.size()) continue;
    if (item.compare(0, equals, name) == 0) return std::string(item.substr(equals + 1));
    if (!folded && strncasecmp(*entry, name.data(), name.size()) == 0) folded = *entry + equals + 1;
  }
  return folded ? std::string(folded) : std::string();
}

}  // namespace platform::os
