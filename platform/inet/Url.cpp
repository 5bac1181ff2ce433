/*
 * Splits, joins and resolves URLs. Parse loads a text into a libcurl URL handle that frees itself,
 * and Part copies single pieces out of it; ComposeUrl only joins strings and checks nothing. Of
 * the three public functions, only CrackUrl sets or clears the thread's last error, so a failed
 * ResolveUrl shows just as an empty result.
 */
#include "platform/inet/Url.h"

#include <curl/curl.h>

#include <charconv>

#include "platform/inet/Curl.h"
#include "platform/inet/InternetError.h"

namespace platform::inet {

namespace {

// The part, or empty when the URL has none.
std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (Curl().url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  // Frees libcurl's buffer on return, after the result has been copied from it.
  const PCurlText owned(raw);
  return raw;
}

PCurlUrl Parse(const std::string& url) {
  PCurlUrl handle(Curl().url());
  if (!handle) return nullptr;
  if (Curl().url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return nullptr;
  return handle;
}

}  // namespace

bool CrackUrl(const std::string& url, TUrlComponents& parts) {
  const PCurlUrl handle = Parse(url);
  if (!handle) {
    SetLastInternetError(kErrorInternetInvalidUrl, "The URL is invalid");
    return false;
  }
  parts.scheme = Part(handle.get(), CURLUPART_SCHEME);
  parts.host = Part(handle.get(), CURLUPART_HOST);
  // libcurl keeps the brackets of an IPv6 host: "[::1]" becomes "::1" here, and ComposeUrl puts
  // them back.
  if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  parts.user = Part(handle.get(), CURLUPART_USER, CURLU_URLDECODE);
  parts.password = Part(handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  const std::string port = Part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // 0 means that no port was written and the scheme has no known default.
  parts.port = port.empty() ? 0 : std::stoi(port);
  parts.path = Part(handle.get(), CURLUPART_PATH);
  // Cleared first, because a fragment without a query is appended to whatever is there.
  parts.extraInfo.clear();
  if (const std::string query = Part(handle.get(), CURLUPART_QUERY); !query.empty())
    parts.extraInfo = "?" + query;
  if (const std::string fragment = Part(handle.get(), CURLUPART_FRAGMENT); !fragment.empty())
    parts.extraInfo += "#" + fragment;
  ClearLastInternetError();
  return true;
}

std::string ComposeUrl(const std::string& scheme, const std::string& host, int port,
                       const std::string& pathAndExtra) {
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string url;
  url.reserve(scheme.size() + host.size() + pathAndExtra.size() + 16);
  url.append(scheme).append("://");
  if (ipv6)
    url.append("[").append(host).append("]");
  else
    url.append(host);
  // A port of 0 or less is left out.
  if (port > 0) {
    char digits[16];
    url.push_back(':');
    url.append(digits, std::to_chars(digits, digits + sizeof digits, port).ptr);
  }
  if (pathAndExtra.empty() || pathAndExtra.front() != '/') url.push_back('/');
  return url.append(pathAndExtra);
}

std::string ResolveUrl(const std::string& base, const std::string& reference) {
  const PCurlUrl handle = Parse(base);
  if (!handle) return {};
  // A handle that already holds a URL resolves a relative one against it: with a base path of
  // /a/b, "c" gives /a/c.
  if (Curl().url_set(handle.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return {};
  return Part(handle.get(), CURLUPART_URL);
}

}  // namespace platform::inet
