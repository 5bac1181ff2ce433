#pragma once
// TAutoProxyScript: the evaluation of one proxy script (a PAC file), standing in for the
// platform's auto-proxy engine (InternetInitializeAutoProxyDll, InternetGetProxyInfo,
// InternetDeInitializeAutoProxyDll).
//
// Each object is a fresh, time-limited JavaScript engine that holds the script, the standard
// proxy-script helpers written in the script language (dnsDomainIs, shExpMatch, ...) and the
// four resolution routines of the caller's helper table, and nothing else: the script reaches
// no file, network or process. Destroying the object ends the engine. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/script/ScriptEngine.h"

namespace platform::inet {

// The caller's resolution routines, in the platform's auto-proxy callback table order. The
// address routines fill buffer (length bytes, in/out) and return 0 or an Internet error code.
struct TAutoProxyHelperFunctions {
  bool (*IsResolvable)(const char* host);
  uint32_t (*GetIPAddress)(char* buffer, uint32_t* length);
  uint32_t (*ResolveHostName)(const char* host, char* buffer, uint32_t* length);
  bool (*IsInNet)(const char* address, const char* destination, const char* mask);
};

class TAutoProxyScript {
 public:
  // Compiles and runs the script; raises platform::script::EScriptError when it fails or
  // defines no FindProxyForURL.
  TAutoProxyScript(const TAutoProxyHelperFunctions& helpers, std::string_view script,
                   platform::script::TScriptLimits limits = {std::chrono::seconds(10),
                                                             size_t{32} << 20});
  ~TAutoProxyScript();
  TAutoProxyScript(const TAutoProxyScript&) = delete;
  TAutoProxyScript& operator=(const TAutoProxyScript&) = delete;

  // FindProxyForURL(url, host): the script's answer ("PROXY host:port; DIRECT", ...). Raises
  // EScriptError when the script fails or answers anything but a string.
  std::string GetProxyInfo(const std::string& url, const std::string& host);

 private:
  platform::script::TScriptEngine engine_;
};

}  // namespace platform::inet
