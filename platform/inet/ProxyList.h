#pragma once
// The platform's proxy list and bypass list texts, read for one request. Thread-safe.
//
// A proxy list holds entries separated by ';' or blanks: "host:port" (any scheme),
// "scheme=host:port" (http, https or socks), a URL with its scheme ("socks5://host:port"), or
// DIRECT. A bypass list holds host patterns separated by ';', ',' or blanks, with '*' matching
// any run of characters; "<local>" matches every host name without a dot.

#include <string>

namespace platform::inet {

// The proxy, as a URL with its protocol, that a request of `scheme` goes through; empty for a
// direct connection. The first entry for the scheme or for any scheme wins; a "socks=" entry
// serves when there is none (as a SOCKS 4 proxy); DIRECT ahead of them means no proxy.
std::string ProxyUrlFor(const std::string& proxyList, const std::string& scheme);

// Whether `host` matches a pattern of the bypass list (compared without regard to case).
bool BypassesProxy(const std::string& bypassList, const std::string& host);

}  // namespace platform::inet
