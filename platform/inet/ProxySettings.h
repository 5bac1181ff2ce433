#pragma once
// The proxy settings of the default connection, standing in for the platform's per-connection
// Internet options, and the automatic discovery of a proxy script (WPAD). Thread-safe.
//
// The settings come from the process environment, as Linux programs take them:
//   http_proxy, https_proxy / HTTPS_PROXY   the proxy server (for all schemes, or for https)
//   no_proxy / NO_PROXY                     the bypass list
//   auto_proxy                              the URL of a proxy script
//   ZOLT_PROXY_AUTODETECT                   "1" turns automatic discovery on (off otherwise)

#include <cstdint>
#include <string>

namespace platform::inet {

// Flags of TPerConnectionOptions::flags.
inline constexpr uint32_t kProxyTypeDirect = 1;
inline constexpr uint32_t kProxyTypeProxy = 2;
inline constexpr uint32_t kProxyTypeAutoProxyUrl = 4;
inline constexpr uint32_t kProxyTypeAutoDetect = 8;

struct TPerConnectionOptions {
  std::string autoConfigUrl;
  uint32_t flags = kProxyTypeDirect;
  std::string proxyBypass;  // ';'-separated
  std::string proxyServer;  // a proxy list (ProxyList.h)
};

// The options of the default connection.
TPerConnectionOptions QueryPerConnectionOptions();

// Looks for a proxy script by DNS: the first of wpad.<domain>, wpad.<parent domain>, ... of the
// machine's own domain that resolves gives http://wpad.<domain>/wpad.dat. False when none does.
bool DetectAutoProxyUrl(std::string& url);

}  // namespace platform::inet
