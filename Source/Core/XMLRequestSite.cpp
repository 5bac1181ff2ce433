// Whether a request came from a page of another site: the one rule by which the administration
// pages and every action that changes the application's state refuse such requests.

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsText.h"

namespace zolt {
namespace {

// The host name of an authority "host[:port]"; an IPv6 address keeps its brackets.
std::string_view HostName(std::string_view authority) {
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// Whether url, an Origin or Referer value, names host (with sameOrigin its port too). An
// origin is a scheme and a host; anything else ("null" from a sandboxed page) is no site of
// ours.
bool NamesHost(std::string_view url, std::string_view host, bool sameOrigin) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  if (sameOrigin) return XMLUtils::IsSameSiteURL(url, host);
  const size_t start = scheme + 3;
  const std::string_view authority = url.substr(start, url.find_first_of("/?#\\", start) - start);
  return XMLUtils::IsSameSiteURL(
      std::string(url.substr(0, start)) + std::string(HostName(authority)), HostName(host));
}

}  // namespace

bool TXMLRequest::IsCrossSiteRequest(bool sameOrigin) const {
  if (!webRequest_) return false;
  // The browser's own word: another site, or, where the port counts, another origin of this
  // site (a page on another port of the host, which sends no Origin with an image's GET).
  const std::string fetchSite = WideUpperCase(webRequest_->GetFieldByName("Sec-Fetch-Site"));
  if (fetchSite == "CROSS-SITE" || (sameOrigin && fetchSite == "SAME-SITE")) return true;
  const std::string host = webRequest_->GetFieldByName("Host");
  for (const char* header : {"Origin", "Referer"}) {
    const std::string value = webRequest_->GetFieldByName(header);
    if (!value.empty() && !NamesHost(value, host, sameOrigin)) return true;
  }
  return false;
}

void TXMLRequest::RefuseCrossSiteRequest(bool sameOrigin, std::string_view code,
                                         std::string_view where) {
  if (IsCrossSiteRequest(sameOrigin)) RaiseError(code, where);
}

}  // namespace zolt
