// TXMLHTTP: URLs, the connection and the request.

#include "Source/Core/XMLHTTP.h"

#include "Source/Core/GZipLib.h"
#include "Source/Core/XMLGlobals.h"
#include "platform/inet/InternetError.h"
#include "platform/inet/Url.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt {

namespace {

using platform::inet::LastInternetError;
using platform::os::SameAsciiText;
using platform::os::Utf8ToAnsi;

}  // namespace

// Read once, so a later change of DetectProxyOn does not reach this client; a caller can still set
// the field before the first Connect.
TXMLHTTP::TXMLHTTP() : AutoDetectProxy(DetectProxyOn.load()) {}

TXMLHTTP::~TXMLHTTP() { CloseHandles(); }

void TXMLHTTP::Trace(const TTraceEvent& event, std::string_view text) {
  // Masking is done here, and only when a handler is set, so callers may pass raw text.
  if (event) event(*this, XMLHTTP::MaskPasswords(text));
}

void TXMLHTTP::Fail(const std::string& message) { throw Exception(message); }

bool TXMLHTTP::CrackURL(std::string& url) {
  if (url.find("://") == std::string::npos) return false;
  if (url != crackedUrl_) {
    // Cleared before parsing and set again only on success, so a failed parse, which may have
    // changed crackedParts_, is not taken for a cached result.
    crackedUrl_.clear();
    if (!platform::inet::CrackUrl(url, crackedParts_)) {
      const std::string message = "Error " + std::to_string(LastInternetError().code) + " (" +
                                  XMLHTTP::GetInternetErrorText() + ") cracking URL " +
                                  XMLHTTP::MaskPasswords(url);
      Trace(OnTraceError, message);
      Fail(message);
    }
    crackedUrl_ = url;
  }
  const platform::inet::TUrlComponents& parts = crackedParts_;
  // Port is taken from each URL, while an empty part below keeps the object's value, so
  // credentials set by the caller serve a URL that names none. A path of /a with extra information
  // ?x=1 leaves url as /a?x=1.
  Port = static_cast<uint16_t>(parts.port);
  if (!parts.host.empty()) Host = parts.host;
  if (!parts.user.empty()) UserName = parts.user;
  if (!parts.password.empty()) Password = parts.password;
  if (!parts.scheme.empty()) Scheme = parts.scheme;
  if (!parts.path.empty()) url = parts.path + parts.extraInfo;
  return true;
}

void TXMLHTTP::Connect(const std::string& url) {
  // The proxy is fixed as long as the root handle lives: changing UseProxy, ProxyName, ProxyBypass
  // or AutoDetectProxy takes effect only after CloseHandles, while the retry, timeout and
  // certificate settings below are applied on every call.
  if (!root_) {
    auto access = platform::inet::TAccessType::Direct;
    std::string proxyName;
    std::string bypass = ProxyBypass.Text();
    // Detection outranks UseProxy: when it finds no proxy the session is opened as direct, even
    // with ProxyName set.
    if (AutoDetectProxy) {
      std::string detectedBypass;
      if (DetectProxy(url, proxyName, detectedBypass)) {
        access = platform::inet::TAccessType::Proxy;
        bypass = detectedBypass;
      }
    } else if (UseProxy) {
      access = platform::inet::TAccessType::Proxy;
      proxyName = ProxyName;
    }
    Trace(OnTraceDetail, "AccessType[" + std::to_string(static_cast<int>(access)) + "] ProxyName[" +
                             proxyName + "] ProxyBypass[" + bypass + "]");
    root_ = std::make_unique<platform::inet::TInternetSession>(access, Utf8ToAnsi(proxyName),
                                                               Utf8ToAnsi(bypass), "XMLHTTP");
  }
  root_->SetConnectRetries(ConnectRetries);
  root_->SetConnectTimeout(ConnectTimeout);
  root_->SetCAFile(CAFile);
  connection_.reset();
  platform::inet::THttpTarget target;
  target.scheme = Scheme.empty() ? "http" : Scheme;
  target.host = Utf8ToAnsi(Host);
  target.port = Port;
  if (!withholdCredentials_) {
    target.user = Utf8ToAnsi(UserName);
    target.password = Utf8ToAnsi(Password);
  }
  connection_ = std::move(target);
}

void TXMLHTTP::CloseHandles() {
  request_.reset();
  connection_.reset();
  root_.reset();
}

std::string TXMLHTTP::QueryInfo(int level) {
  if (!request_) {
    ResponseHeaders.Clear();
    return {};
  }
  std::string value;
  switch (level) {
    case kHttpQueryStatusCode:
      if (request_->StatusCode() != 0) value = std::to_string(request_->StatusCode());
      break;
    case kHttpQueryRawHeadersCrLf:
      if (request_->RawHeaders().empty()) break;
      return platform::os::AnsiToUtf8(request_->RawHeaders());
    case kHttpQueryLocation:
      value = request_->HeaderValue("Location");
      break;
  }
  if (value.empty()) Fail("HttpQueryInfo ERROR_INSUFFICIENT_BUFFER");
  return platform::os::AnsiToUtf8(value);
}

std::string TXMLHTTP::DoRequest(const std::string& requestUrl, const std::string& verb) {
  try {
    // Dropping the old request first makes StatusCode() give 0, not the previous answer's status,
    // if parsing or connecting fails.
    request_.reset();
    std::string url = requestUrl;
    CrackURL(url);
    Connect(url);

    // Header lines of this request only: the list the caller set plus what the options add.
    std::string headers = RequestHeaders.Text();
    if (AcceptGzip) headers += "Accept-Encoding: gzip\r\n";
    const bool gzipBody = GzipUpload && verb == "POST";
    if (gzipBody) headers += "Content-Encoding: gzip\r\n";

    platform::inet::THttpTarget target = *connection_;
    target.verb = verb;
    target.object = Utf8ToAnsi(url);
    target.httpVersion = HTTPVersion;
    target.referrer = Utf8ToAnsi(Referrer);
    request_ = std::make_unique<platform::inet::THttpRequest>(*root_, std::move(target));
    if (!ProxyUserName.empty())
      request_->SetProxyCredentials(Utf8ToAnsi(ProxyUserName), Utf8ToAnsi(ProxyPassword));

    // Has to run before AddHeaders, since it appends the Content-Type line to headers.
    const std::string body = FormBody(verb, headers);
    if (!headers.empty() && !request_->AddHeaders(Utf8ToAnsi(headers)))
      Fail("Error " + std::to_string(LastInternetError().code) + " (" +
           XMLHTTP::GetInternetErrorText() + ") adding post headers");

    ResponseHeaders.Clear();
    proxyAuthCount_ = 0;
    Trace(OnTraceDetail, "Before sending request");
    bool sent;
    if (UploadList.Count() == 0) {
      const std::string payload = gzipBody ? GzipBody(body) : body;
      do {
        sent = request_->Send(payload);
      } while (sent && ProxyAuthRetry());
    } else if (SingleStreamUpload) {
      sent = StreamUploadFile(gzipBody);
    } else {
      sent = UploadFiles(gzipBody);
    }
    Trace(OnTraceDetail, "After sending request");

    // A redirect to follow shows up as a failed send, so this test must come before the general
    // failure below.
    if (!sent && LastInternetError().code == platform::inet::kErrorHttpRedirectNeeded &&
        FollowRedirects)
      return FollowRedirect(verb);
    if (!sent)
      Fail("Unable to send request to " + Host + " (" + XMLHTTP::GetInternetErrorText() + ")");
    Trace(OnTraceDetail, "Before receiving response");
    // The list's text reads the same values as the transport's lines: those are taken as they
    // are unless the trace shows the list, or a NUL would split a line in it.
    std::string answerHeaders;
    if (ResponseHeaders.Count() == 0) {
      answerHeaders = RawHeaders();
      ResponseHeaders.SetText(answerHeaders);
    }
    if (answerHeaders.empty() || OnTraceDetail || answerHeaders.find('\0') != std::string::npos)
      answerHeaders = ResponseHeaders.Text();
    if (OnTraceDetail) Trace(OnTraceDetail, "Headers: " + answerHeaders);
    // Redirect hops return before this line, so the count grows along a chain and starts again
    // once an answer arrives.
    RedirectCount = 0;
    std::string response = GetResponse(answerHeaders);
    Trace(OnTraceDetail, "After receiving response");
    return response;
  } catch (const Exception& e) {
    Trace(OnTraceError, e.Message());
    throw;
  }
}

bool TXMLHTTP::ProxyAuthRetry() {
  if (request_->StatusCode() != 407) return false;
  // Counts 1, 2 and 3 allow another send and the fourth 407 stops, so a form body goes out at most
  // four times; that last 407 is then read as the response.
  if (++proxyAuthCount_ > 3) {
    Trace(OnTraceError, "Max authentication retries");
    return false;
  }
  if (ProxyUserName.empty()) {
    Trace(OnTraceDetail, "Prompt for proxy authentication");
    // Without a handler the 407 answer is the response: no dialog is ever shown.
    if (!OnProxyAuth) return false;
    // The handler fills the object's own fields, so later rounds and requests reuse the name
    // without asking, unless it is left empty.
    OnProxyAuth(ProxyUserName, ProxyPassword);
  }
  request_->SetProxyCredentials(Utf8ToAnsi(ProxyUserName), Utf8ToAnsi(ProxyPassword));
  return true;
}

std::string TXMLHTTP::FollowRedirect(const std::string& verb) {
  // At the limit the result is empty text, not an exception: with MaxRedirects at 10, a count of
  // 10 ends the chain.
  if (!request_ || RedirectCount >= MaxRedirects) return {};
  ++RedirectCount;
  // Read before the nested DoRequest, which drops request_.
  const std::string location =
      platform::inet::ResolveUrl(request_->Url(), Utf8ToAnsi(QueryInfo(kHttpQueryLocation)));
  if (location.empty()) Fail("Cannot follow the redirect of " + Host);
  platform::inet::TUrlComponents parts;
  platform::inet::CrackUrl(location, parts);
  // Host, Port and Scheme still describe the hop just made; the nested DoRequest overwrites them.
  const bool sameOrigin = SameAsciiText(parts.host, Host) && parts.port == Port &&
                          SameAsciiText(parts.scheme, Scheme.empty() ? "http" : Scheme);
  const bool withheld = withholdCredentials_;
  // Once set, the flag holds for the rest of the chain. When host a redirects to b and b redirects
  // within itself, the second hop is same-origin, yet UserName may still hold the name meant for
  // a; without the first operand it would go to b.
  withholdCredentials_ = withheld || (!sameOrigin && parts.user.empty());
  try {
    std::string response = DoRequest(platform::os::AnsiToUtf8(location), verb);
    withholdCredentials_ = withheld;
    return response;
  } catch (...) {
    // Restored on both paths, because the caller's next request to its own host needs the
    // credentials again.
    withholdCredentials_ = withheld;
    throw;
  }
}

}  // namespace zolt
