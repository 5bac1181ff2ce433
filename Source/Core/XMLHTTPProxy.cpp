// TXMLHTTP: the proxy of the connection settings and proxy scripts, and the resolution
// routines that proxy scripts call back.

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLHTTP.h"
#include "platform/automation/HandlePtr.h"
#include "platform/inet/AutoProxy.h"
#include "platform/inet/ProxySettings.h"
#include "platform/os/CodePage.h"

namespace zolt {

namespace {

// Results that the resolution routines below hand back to their caller; 0 stands for success.
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorNameNotResolved = 12007;
constexpr uint32_t kErrorInternalError = 12004;

// The initialisers are positional, so their order must follow the declaration of
// TAutoProxyHelperFunctions. A proxy script reaches these routines through the engine that
// ResolvePACFile creates.
const platform::inet::TAutoProxyHelperFunctions kHelpers{
    XMLHTTP::IsResolvable, XMLHTTP::GetIPAddress, XMLHTTP::ResolveHostName, XMLHTTP::IsInNet};

}  // namespace

// Later sources replace earlier ones: automatic detection runs first, then the configured script
// or, without one, the fixed server. Both outputs are cleared at the start, so values left by the
// caller don't survive, and the result tells whether a proxy name was found.
bool TXMLHTTP::DetectProxy(const std::string& url, std::string& proxyName,
                           std::string& proxyBypass) {
  Trace(OnTraceDetail, "TXMLHTTP.Connect - Detecting Proxy...");
  const platform::inet::TPerConnectionOptions options = platform::inet::QueryPerConnectionOptions();
  proxyName.clear();
  proxyBypass.clear();
  if (options.flags & platform::inet::kProxyTypeAutoDetect) {
    Trace(OnTraceInfo, "DetectProxy - PROXY_TYPE_AUTO_DETECT");
    std::string scriptUrl;
    if (platform::inet::DetectAutoProxyUrl(scriptUrl)) {
      proxyName = ResolvePACFile(scriptUrl, url, Host);
      proxyBypass = options.proxyBypass;
    }
  }
  // A test of its own, not an else of the detection above, so both can run in one call. When the
  // script flag and the fixed-server flag are both set, the script decides.
  if (options.flags & platform::inet::kProxyTypeAutoProxyUrl) {
    Trace(OnTraceInfo,
          "DetectProxy - INTERNET_PER_CONN_AUTOCONFIG_URL URL[" + options.autoConfigUrl + "]");
    proxyName = ResolvePACFile(options.autoConfigUrl, url, Host);
    proxyBypass = options.proxyBypass;
  } else if (options.flags & platform::inet::kProxyTypeProxy) {
    proxyName = options.proxyServer;
    proxyBypass = options.proxyBypass;
    Trace(OnTraceInfo, "DetectProxy - INTERNET_PER_CONN_PROXY_SERVER ProxyName[" + proxyName +
                           "] ProxyBypass[" + proxyBypass + "]");
  }
  return !proxyName.empty();
}

// Downloads the script, runs it for url and host, and turns its answer into a proxy name. An
// exception is traced here and then passed on to the caller.
std::string TXMLHTTP::ResolvePACFile(const std::string& pacUrl, const std::string& url,
                                     const std::string& host) {
  try {
    Trace(OnTraceDetail,
          "TXMLHTTP.ResolvePACFile PACURL[" + pacUrl + "] URL[" + url + "] Host[" + host + "]");
    // The script has to be fetched with proxy detection off: with it on, the download would ask
    // for a proxy itself and lead back here without end.
    const std::string script = XMLHTTP::InvokeGetDirect(pacUrl);
    Trace(OnTraceDetail, "TXMLHTTP.ResolvePACFile PacContent: " + script);
    std::unique_ptr<platform::inet::TAutoProxyScript> engine;
    // The inner try blocks put the name of the failing step before the message, so the trace tells
    // a script that did not load from one that failed while running.
    try {
      engine = std::make_unique<platform::inet::TAutoProxyScript>(kHelpers,
                                                                  platform::os::Utf8ToAnsi(script));
    } catch (const Exception& e) {
      throw Exception("InternetInitializeAutoProxyDll - " + e.Message());
    }
    std::string answer;
    try {
      // The engine works on ANSI text: the script, URL and host are converted on the way in, the
      // answer back to UTF-8 on the way out.
      answer = platform::os::AnsiToUtf8(
          engine->GetProxyInfo(platform::os::Utf8ToAnsi(url), platform::os::Utf8ToAnsi(host)));
    } catch (const Exception& e) {
      throw Exception("InternetGetProxyInfo - " + e.Message());
    }
    Trace(OnTraceDetail, "TXMLHTTP.ResolvePACFile Result[" + answer + "]");
    return XMLHTTP::ProxyFromAutoProxyAnswer(answer);
  } catch (const Exception& e) {
    Trace(OnTraceError, e.Message());
    throw;
  }
}

namespace XMLHTTP {

// Looks for "PROXY " in the whole answer before "SOCKS ", so an HTTP proxy wins even if it stands
// second. The answer "socks s1:1080" gives "socks=S1:1080"; "DIRECT" holds neither marker and
// gives an empty name.
std::string ProxyFromAutoProxyAnswer(const std::string& answer) {
  const std::string upper = WideUpperCase(answer);
  for (const char* marker : {"PROXY ", "SOCKS "}) {
    const size_t at = upper.find(marker);
    if (at == std::string::npos) continue;
    std::string proxy = upper;
    // Both markers are 6 characters long, the blank included.
    proxy.erase(at, 6);
    // A SOCKS proxy is named as such, so that it is not taken for an HTTP proxy.
    return marker[0] == 'S' ? "socks=" + proxy.substr(at) : proxy;
  }
  return {};
}

// On entry *length is the room in buffer; on success it becomes the length of the text without its
// terminator. On an error neither buffer nor *length is changed.
uint32_t ResolveHostName(const char* host, char* buffer, uint32_t* length) {
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* raw = nullptr;
  if (host == nullptr || getaddrinfo(host, nullptr, &hints, &raw) != 0 || raw == nullptr)
    return kErrorNameNotResolved;
  // Owns the address list from here on, so the early return below frees it too.
  const platform::automation::HandlePtr<addrinfo, freeaddrinfo> info(raw);
  const auto* address = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
  // The address is kept in network byte order, so its first byte in memory is the leftmost number
  // on every machine.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr);
  const std::string text = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
  // The terminator counts: a text of 9 characters needs room for 10.
  if (*length < text.size() + 1) return kErrorInsufficientBuffer;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<uint32_t>(text.size());
  return 0;
}

bool IsResolvable(const char* host) {
  // A dotted address takes at most 15 characters and a terminator, so a failure here means the
  // name did not resolve, not that the buffer was short.
  char buffer[255];
  uint32_t length = sizeof buffer;
  return ResolveHostName(host, buffer, &length) == 0;
}

uint32_t GetIPAddress(char* buffer, uint32_t* length) {
  // The zeroed array is one byte longer than the size given to gethostname, so the name is
  // terminated even if it was cut.
  char name[256] = {};
  if (gethostname(name, 255) != 0) return kErrorInternalError;
  return ResolveHostName(name, buffer, length);
}

// True when address, cut by mask, equals destination. The mask is applied to address alone, so
// destination must have no bits outside it. All three values share network byte order, so they
// compare without conversion.
bool IsInNet(const char* address, const char* destination, const char* mask) {
  in_addr a{}, d{}, m{};
  if (inet_pton(AF_INET, address, &a) != 1 || inet_pton(AF_INET, destination, &d) != 1)
    return false;
  // A mask that does not parse keeps every bit, as the socket library's address parser gives.
  if (inet_pton(AF_INET, mask, &m) != 1) m.s_addr = INADDR_NONE;
  return (a.s_addr & m.s_addr) == d.s_addr;
}

}  // namespace XMLHTTP

}  // namespace zolt
