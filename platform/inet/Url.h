#pragma once
// Splitting and joining URLs, standing in for the platform's URL cracking, over libcurl's URL
// parser. Thread-safe.

#include <string>

namespace platform::inet {

// The parts of an absolute URL. The user and password are decoded; path and extra information
// (query and fragment, with their "?" and "#") stay as written.
struct TUrlComponents {
  std::string scheme, host, user, password, path, extraInfo;
  int port = 0;  // the written port, else the scheme's default
};

// Splits an absolute URL; false (with the last Internet error set) when it cannot be parsed.
bool CrackUrl(const std::string& url, TUrlComponents& parts);

// The URL of a resource: scheme://host:port followed by pathAndExtra ("/" when empty). An IPv6
// address gets its brackets.
std::string ComposeUrl(const std::string& scheme, const std::string& host, int port,
                       const std::string& pathAndExtra);

// reference resolved against the absolute URL base (as a browser follows a Location); empty
// when either cannot be parsed.
std::string ResolveUrl(const std::string& base, const std::string& reference);

}  // namespace platform::inet
