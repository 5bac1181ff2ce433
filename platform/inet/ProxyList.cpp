/*
 * Picks the proxy for a request by scanning a text list from left to right, and tests a host
 * against bypass patterns. Both functions cut their list with Split and lower-case what they
 * compare, since GlobMatch itself is case-sensitive. They are independent: ProxyUrlFor does not
 * consult the bypass list, so a caller has to ask both.
 */
#include "platform/inet/ProxyList.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/os/AsciiCase.h"

namespace platform::inet {

namespace {

std::vector<std::string> Split(const std::string& text, std::string_view separators) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < text.size()) {
    // Without the min, npos + 1 would wrap start to 0 and the loop would never end.
    const size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// '*' matches any run of characters, everything else itself.
bool GlobMatch(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching resumes after it. With
      // "a.b.c" and "*.c", the '.' at 1 fails at 'b', and the retry from 3 matches.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string ProxyUrlFor(const std::string& proxyList, const std::string& scheme) {
  const std::string wanted = os::AsciiLowerCase(scheme);
  std::string socks;
  for (const std::string& entry : Split(proxyList, "; \t\r\n")) {
    if (os::AsciiLowerCase(entry) == "direct") return {};
    // "kind=address", unless the '=' belongs to the address itself.
    const size_t equals = entry.find('=');
    const bool typed = equals != std::string::npos && entry.find_first_of(":/") > equals;
    const std::string kind = typed ? os::AsciiLowerCase(entry.substr(0, equals)) : "";
    const std::string address = typed ? entry.substr(equals + 1) : entry;
    const bool hasScheme = address.find("://") != std::string::npos;
    if (kind.empty() || kind == wanted) return hasScheme ? address : "http://" + address;
    // Only remembered, as a later entry for the scheme still wins.
    if (kind == "socks" && socks.empty()) socks = hasScheme ? address : "socks4://" + address;
  }
  return socks;
}

bool BypassesProxy(const std::string& bypassList, const std::string& host) {
  const std::string name = os::AsciiLowerCase(host);
  for (const std::string& pattern : Split(bypassList, ";, \t\r\n")) {
    const std::string lower = os::AsciiLowerCase(pattern);
    if (lower == "<local>" ? name.find('.') == std::string::npos : GlobMatch(name, lower))
      return true;
  }
  return false;
}

}  // namespace platform::inet
