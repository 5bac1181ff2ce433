/*
 * Builds the proxy options from environment variables, read anew on each call, and can search DNS
 * for a proxy script. The two public functions do not call each other: the auto-detect flag only
 * tells the caller that discovery is wanted. That search blocks the calling thread during its name
 * look-ups.
 */
#include "platform/inet/ProxySettings.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/automation/HandlePtr.h"

namespace platform::inet {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A variable set to an empty text counts as unset, so the next name is tried.
std::string FirstVariable(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (std::string value = Variable(name); !value.empty()) return value;
  return {};
}

bool Resolves(const std::string& host, std::string* canonicalName = nullptr) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = canonicalName ? AI_CANONNAME : 0;
  addrinfo* raw = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0) return false;
  const automation::HandlePtr<addrinfo, freeaddrinfo> info(raw);
  if (canonicalName && info->ai_canonname) *canonicalName = info->ai_canonname;
  return true;
}

}  // namespace

TPerConnectionOptions QueryPerConnectionOptions() {
  TPerConnectionOptions options;
  // Only the lower-case http_proxy: the upper-case name can be set by a CGI request's header.
  const std::string http = Variable("http_proxy");
  const std::string https = FirstVariable({"https_proxy", "HTTPS_PROXY"});
  // Two different proxies need typed entries: a:1 and b:2 give "http=a:1;https=b:2". A lone
  // http_proxy stays untyped and so serves https too.
  if (!http.empty() && !https.empty() && https != http)
    options.proxyServer = "http=" + http + ";https=" + https;
  else
    options.proxyServer = http.empty() ? (https.empty() ? "" : "https=" + https) : http;
  if (!options.proxyServer.empty()) options.flags |= kProxyTypeProxy;
  options.proxyBypass = FirstVariable({"no_proxy", "NO_PROXY"});
  std::replace(options.proxyBypass.begin(), options.proxyBypass.end(), ',', ';');
  options.autoConfigUrl = Variable("auto_proxy");
  if (!options.autoConfigUrl.empty()) options.flags |= kProxyTypeAutoProxyUrl;
  if (Variable("ZOLT_PROXY_AUTODETECT") == "1") options.flags |= kProxyTypeAutoDetect;
  return options;
}

bool DetectAutoProxyUrl(std::string& url) {
  char name[256] = {};
  // The last byte stays zero, so a name cut off to fit is still terminated.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  std::string fullName = name;
  // If this fails, fullName keeps the plain host name.
  Resolves(name, &fullName);
  // The domain is what follows the host's own label; stop before a top-level domain alone.
  size_t dot = fullName.find('.');
  // For pc.sales.example.com this tries sales.example.com, then example.com; "com" has no further
  // dot, which ends the loop.
  while (dot != std::string::npos && fullName.find('.', dot + 1) != std::string::npos) {
    const std::string domain = fullName.substr(dot + 1);
    if (Resolves("wpad." + domain)) {
      url = "http://wpad." + domain + "/wpad.dat";
      return true;
    }
    dot = fullName.find('.', dot + 1);
  }
  return false;
}

}  // namespace platform::inet
