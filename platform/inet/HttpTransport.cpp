#include "platform/inet/HttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/inet/Curl.h"
#include "platform/inet/InternetError.h"
#include "platform/inet/ProxyList.h"
#include "platform/inet/Url.h"
#include "platform/os/AsciiCase.h"

namespace platform::inet {

namespace {

using automation::HandlePtr;
using PMulti = HandlePtr<CURLM, &LibCurl::multi_cleanup>;
using PShare = HandlePtr<CURLSH, &LibCurl::share_cleanup>;

uint32_t InternetCode(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrorInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kErrorInternetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorInternetTimeout;
    case CURLE_URL_MALFORMAT:
      return kErrorInternetInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kErrorInternetUnrecognizedScheme;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return kErrorInternetSecurityFailure;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return kErrorInternetConnectionAborted;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return kErrorHttpInvalidServerResponse;
    case CURLE_ABORTED_BY_CALLBACK:
      return kErrorInternetOperationCancelled;
    default:
      return kErrorInternetInternalError;
  }
}

// The value (after the colon, leading blanks dropped) of the first of the CR LF separated lines
// that is a header called name (without regard to case); none without one.
std::optional<std::string_view> HeaderLineValue(std::string_view lines, std::string_view name) {
  for (size_t start = 0; start < lines.size();) {
    const size_t end = std::min(lines.find("\r\n", start), lines.size());
    const std::string_view line = lines.substr(start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        os::SameAsciiText(line.substr(0, name.size()), name)) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      return value;
    }
    start = end + 2;
  }
  return std::nullopt;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// A kept easy handle and what its options were last set to: the next exchange on it sets only
// the options that differ, and takes back what the last one set and this one does not want, so
// that no option, header, body or credential carries over. Only the connection cache, the name
// look-ups (both in the session's share) and the TLS session IDs stay.
struct TEasy {
  PCurlUrl parsedUrl;  // the URL that the handle points to, once parsed; goes after the handle
  PCurlEasy handle{Curl().easy_init()};
  char errorText[CURL_ERROR_SIZE] = {};
  struct TApplied {
    bool configured = false;  // the options that every exchange shares are set
    std::string url, agent, caFile, referrer, customRequest;
    std::string user, password, proxyUser, proxyPassword;
    std::optional<std::string> proxy;
    long connectTimeoutMs = -1, lowSpeedTime = -1, httpVersion = -1;
    bool noBody = false, withBody = false, streamed = false;
    bool agentLine = false;                  // headers holds the agent
    std::optional<std::string> headerLines;  // what headers was built from
    PSlist headers;                          // the header list the handle points to
  } applied;

  // Back to libcurl's defaults, as a new handle.
  void Reset() {
    Curl().easy_reset(handle.get());
    applied = {};
  }

  // Sets a text option when it differs from what the handle holds; empty text unsets it.
  void SetText(CURLoption option, std::string& held, const std::string& wanted) {
    if (held == wanted) return;
    Curl().easy_setopt(handle.get(), option, wanted.empty() ? nullptr : wanted.c_str());
    held = wanted;
  }
  void SetLong(CURLoption option, long& held, long wanted) {
    if (held == wanted) return;
    Curl().easy_setopt(handle.get(), option, wanted);
    held = wanted;
  }
};

using PEasy = std::unique_ptr<TEasy>;

struct TSessionSettings {
  TAccessType access = TAccessType::Direct;
  std::string proxyList, bypassList, agent;
  uint32_t connectRetries = 0;
  uint32_t connectTimeoutMs = 60000;
  std::string caFile;  // empty: the system's certificates
  PShare share;        // keeps connections and name look-ups between the session's requests
  // The handles of the last finished exchange, kept for the next one: making a multi handle
  // costs a socket pair, and setting up an easy handle's options again costs as much as a
  // tenth of a loopback exchange. Declared after share, so that they go before it.
  PMulti idleMulti;
  PEasy idleEasy;
};

TInternetSession::TInternetSession(TAccessType access, std::string proxyList,
                                   std::string bypassList, std::string agent)
    : settings_(std::make_shared<TSessionSettings>()) {
  settings_->access = access;
  settings_->proxyList = std::move(proxyList);
  settings_->bypassList = std::move(bypassList);
  settings_->agent = std::move(agent);
  settings_->share.reset(Curl().share_init());
  if (settings_->share) {
    Curl().share_setopt(settings_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    Curl().share_setopt(settings_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

TInternetSession::~TInternetSession() = default;

void TInternetSession::SetConnectRetries(uint32_t retries) { settings_->connectRetries = retries; }

void TInternetSession::SetConnectTimeout(uint32_t milliseconds) {
  settings_->connectTimeoutMs = std::max<uint32_t>(milliseconds, 1);
}

void TInternetSession::SetCAFile(std::string file) { settings_->caFile = std::move(file); }

// One exchange in progress: the curl handles and what flows through them. The handles come
// from the session when it holds idle ones and go back to it when the exchange has finished;
// an easy handle left in the middle of an exchange is cleaned up, closing its connection.
struct THttpRequest::TTransfer {
  explicit TTransfer(TSessionSettings& owner)
      : session(owner),
        easy(owner.idleEasy ? std::move(owner.idleEasy) : std::make_unique<TEasy>()),
        multi(owner.idleMulti ? std::move(owner.idleMulti) : PMulti(Curl().multi_init())) {}

  TSessionSettings& session;
  PEasy easy;
  PMulti multi;
  bool added = false;
  bool headersDone = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string body;    // the body of Send, which curl reads in place
  std::string upload;  // the part of a streamed body not yet taken by curl
  size_t uploadTaken = 0;
  bool uploadEnded = false;
  bool paused = false;
  std::string received;  // body bytes not yet read
  size_t readOffset = 0;

  ~TTransfer() {
    if (added) Curl().multi_remove_handle(multi.get(), easy->handle.get());
    if (easy && easy->handle && (!added || finished) && !session.idleEasy)
      session.idleEasy = std::move(easy);
    if (multi && !session.idleMulti) session.idleMulti = std::move(multi);
  }

  // Runs the exchange until done() holds or it has finished.
  template <class Done>
  void Drive(Done done) {
    while (!finished && !done()) {
      int running = 0;
      if (Curl().multi_perform(multi.get(), &running) != CURLM_OK) {
        finished = true;
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = Curl().multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      if (finished || done()) break;
      Curl().multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }

  void Resume() {
    if (!paused) return;
    paused = false;
    Curl().easy_pause(easy->handle.get(), CURLPAUSE_CONT);
  }

  bool Failed() {
    if (!finished || result == CURLE_OK) return false;
    SetLastInternetError(InternetCode(result),
                         easy->errorText[0] ? easy->errorText : Curl().easy_strerror(result));
    return true;
  }
};

THttpRequest::THttpRequest(const TInternetSession& session, THttpTarget target)
    : session_(session.settings_), target_(std::move(target)) {
  url_ = ComposeUrl(target_.scheme, target_.host, target_.port, target_.object);
}

THttpRequest::~THttpRequest() = default;

bool THttpRequest::AddHeaders(std::string_view lines) {
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(start, end - start);
    if (!line.empty()) {
      const size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) {
        SetLastInternetError(kErrorInternetInvalidUrl, "Invalid header line");
        return false;
      }
      headerLines_.append(line).append("\r\n");
    }
    start = end + 1;
  }
  ClearLastInternetError();
  return true;
}

void THttpRequest::SetProxyCredentials(std::string user, std::string password) {
  proxyUser_ = std::move(user);
  proxyPassword_ = std::move(password);
}

std::string THttpRequest::HeaderValue(std::string_view name) const {
  const size_t status = rawHeaders_.find("\r\n");  // the lines after the status line
  if (status == std::string::npos) return {};
  return std::string(
      HeaderLineValue(std::string_view(rawHeaders_).substr(status + 2), name).value_or(""));
}

void THttpRequest::OnHeaderLine(std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after 1xx ones): its lines only
    rawHeaders_.clear();
    rawHeaders_.reserve(512);
    transfer_->headersDone = false;
    const size_t blank = line.find(' ');
    status_ = blank == std::string_view::npos ? 0 : std::atoi(line.data() + blank + 1);
  } else if (line == "\r\n" || line == "\n") {
    if (status_ >= 200) transfer_->headersDone = true;
  }
  rawHeaders_.append(line);
}

// Sets what this exchange asks of the kept handle, leaving alone what already holds.
void THttpRequest::Configure(TEasy& e, bool streamed, std::string_view body, int64_t streamSize) {
  const TSessionSettings& session = *session_;
  TEasy::TApplied& held = e.applied;
  CURL* easy = e.handle.get();
  // The system's certificates come back only with the handle's defaults.
  if (session.caFile.empty() && !held.caFile.empty()) e.Reset();
  if (!held.configured) {
    Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, e.errorText);
    Curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    Curl().easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    Curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A connection on which nothing moves for as long as a connect may take is given up.
    Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    if (session.share) Curl().easy_setopt(easy, CURLOPT_SHARE, session.share.get());
    // The session's bypass list alone decides (and curl no longer reads no_proxy each time).
    Curl().easy_setopt(easy, CURLOPT_NOPROXY, "");
    Curl().easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    Curl().easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    Curl().easy_setopt(
        easy, CURLOPT_HEADERFUNCTION,
        +[](char* buffer, size_t size, size_t count, void* userData) -> size_t {
          static_cast<THttpRequest*>(userData)->OnHeaderLine(
              std::string_view(buffer, size * count));
          return size * count;
        });
    Curl().easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char* buffer, size_t size, size_t count, void* userData) -> size_t {
          static_cast<TTransfer*>(userData)->received.append(buffer, size * count);
          return size * count;
        });
    held.configured = true;
  }
  e.errorText[0] = '\0';
  if (held.url != url_) {
    // Parsed here once, the URL spares curl parsing it on every exchange to the same address;
    // one that does not parse goes as text, for curl to refuse as usual.
    if (!e.parsedUrl) e.parsedUrl.reset(Curl().url());
    const bool parsed =
        e.parsedUrl && Curl().url_set(e.parsedUrl.get(), CURLUPART_URL, url_.c_str(),
                                      CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    Curl().easy_setopt(easy, CURLOPT_CURLU, parsed ? e.parsedUrl.get() : nullptr);
    Curl().easy_setopt(easy, CURLOPT_URL, parsed ? nullptr : url_.c_str());
    held.url = url_;
  }
  e.SetLong(CURLOPT_CONNECTTIMEOUT_MS, held.connectTimeoutMs,
            static_cast<long>(session.connectTimeoutMs));
  e.SetLong(CURLOPT_LOW_SPEED_TIME, held.lowSpeedTime,
            std::max(1L, static_cast<long>(session.connectTimeoutMs / 1000)));
  e.SetText(CURLOPT_CAINFO, held.caFile, session.caFile);

  const bool viaProxy =
      session.access == TAccessType::Proxy && !BypassesProxy(session.bypassList, target_.host);
  std::string proxy = viaProxy ? ProxyUrlFor(session.proxyList, target_.scheme) : "";
  if (held.proxy != proxy) {
    Curl().easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" also ignores proxy variables
    held.proxy = std::move(proxy);
  }
  const bool proxyCredentials = !held.proxy->empty() && !proxyUser_.empty();
  e.SetText(CURLOPT_PROXYUSERNAME, held.proxyUser, proxyCredentials ? proxyUser_ : "");
  e.SetText(CURLOPT_PROXYPASSWORD, held.proxyPassword, proxyCredentials ? proxyPassword_ : "");
  const bool credentials = !target_.user.empty();
  e.SetText(CURLOPT_USERNAME, held.user, credentials ? target_.user : "");
  e.SetText(CURLOPT_PASSWORD, held.password, credentials ? target_.password : "");
  e.SetText(CURLOPT_REFERER, held.referrer, target_.referrer);
  e.SetLong(CURLOPT_HTTP_VERSION, held.httpVersion,
            target_.httpVersion == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

  // On a direct exchange the agent goes in the header list, where it costs curl less than the
  // option; through a proxy it stays the option, which a tunnel's CONNECT carries too. A
  // User-Agent line of the caller's replaces it either way.
  static const std::string kNone;
  const bool agentLine = held.proxy->empty();
  e.SetText(CURLOPT_USERAGENT, held.agent, agentLine ? kNone : session.agent);
  const bool ownAgent =
      agentLine && !session.agent.empty() && !HeaderLineValue(headerLines_, "User-Agent");
  if (held.headerLines != headerLines_ || held.agentLine != ownAgent) {
    // The body goes out at once: no "Expect: 100-continue" round trip.
    curl_slist* list = Curl().slist_append(nullptr, "Expect:");
    if (list != nullptr && ownAgent)
      list = Curl().slist_append(list, ("User-Agent: " + session.agent).c_str());
    size_t start = 0;
    while (list != nullptr && start < headerLines_.size()) {
      const size_t end = headerLines_.find("\r\n", start);
      list = Curl().slist_append(list, headerLines_.substr(start, end - start).c_str());
      start = end + 2;
    }
    Curl().easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    held.headers.reset(list);
    held.headerLines = list != nullptr ? std::optional(headerLines_) : std::nullopt;
    held.agentLine = ownAgent;
  }

  // The last exchange's body and verb go first; each branch then sets its own.
  if (held.withBody) {
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  }
  if (held.streamed && !streamed) {
    Curl().easy_setopt(easy, CURLOPT_READFUNCTION, nullptr);
    Curl().easy_setopt(easy, CURLOPT_READDATA, nullptr);
  }
  if (held.noBody) Curl().easy_setopt(easy, CURLOPT_NOBODY, 0L);
  const std::string& verb = target_.verb;
  const bool head = verb == "HEAD";
  const bool withBody = !head && (streamed || !body.empty() || verb == "POST" || verb == "PUT");
  held.noBody = head;
  held.withBody = withBody;
  held.streamed = withBody && streamed;
  if (!withBody) {
    Curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (head) Curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    e.SetText(CURLOPT_CUSTOMREQUEST, held.customRequest, head || verb == "GET" ? kNone : verb);
  } else {
    Curl().easy_setopt(easy, CURLOPT_POST, 1L);
    e.SetText(CURLOPT_CUSTOMREQUEST, held.customRequest, verb == "POST" ? kNone : verb);
    TTransfer& t = *transfer_;
    if (streamed) {
      Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
      Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(streamSize));
      Curl().easy_setopt(easy, CURLOPT_READDATA, &t);
      Curl().easy_setopt(
          easy, CURLOPT_READFUNCTION,
          +[](char* buffer, size_t size, size_t count, void* userData) -> size_t {
            auto& transfer = *static_cast<TTransfer*>(userData);
            const size_t left = transfer.upload.size() - transfer.uploadTaken;
            if (left == 0) {
              if (transfer.uploadEnded) return 0;
              transfer.paused = true;
              return CURL_READFUNC_PAUSE;
            }
            const size_t n = std::min(left, size * count);
            std::memcpy(buffer, transfer.upload.data() + transfer.uploadTaken, n);
            transfer.uploadTaken += n;
            return n;
          });
    } else {
      t.body.assign(body);
      Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.data());
    }
  }
  Curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
  Curl().easy_setopt(easy, CURLOPT_WRITEDATA, transfer_.get());
}

bool THttpRequest::Start(bool streamed, std::string_view body, int64_t streamSize) {
  for (uint32_t attempt = 0;; ++attempt) {
    transfer_.reset();  // hands its handles back for this attempt
    transfer_ = std::make_unique<TTransfer>(*session_);
    TTransfer& t = *transfer_;
    if (!t.easy->handle || !t.multi) {
      SetLastInternetError(kErrorInternetInternalError, "Out of memory");
      return false;
    }
    status_ = 0;
    rawHeaders_.clear();
    Configure(*t.easy, streamed, body, streamSize);
    if (Curl().multi_add_handle(t.multi.get(), t.easy->handle.get()) != CURLM_OK) {
      SetLastInternetError(kErrorInternetInternalError, "The request could not be started");
      return false;
    }
    t.added = true;
    if (streamed) {
      t.Drive([&] { return t.paused || t.headersDone; });
    } else {
      t.Drive([&] { return t.headersDone; });
    }
    const bool refused = t.finished && t.result == CURLE_COULDNT_CONNECT && status_ == 0;
    if (refused && attempt < session_->connectRetries) continue;
    return !t.Failed() || Answered();
  }
}

// A proxy that refuses a tunnel with 407 answers like any other 407.
bool THttpRequest::Answered() {
  long connectCode = 0;
  Curl().easy_getinfo(transfer_->easy->handle.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode != 407) return false;
  status_ = 407;
  transfer_->headersDone = true;
  ClearLastInternetError();
  return true;
}

bool THttpRequest::Send(std::string_view body) { return Start(false, body, 0) && Evaluate(); }

bool THttpRequest::Evaluate() {
  if (!transfer_->headersDone) {
    SetLastInternetError(kErrorHttpInvalidServerResponse, "The server returned no valid answer");
    return false;
  }
  if (IsRedirect(status_) && !HeaderValue("Location").empty()) {
    SetLastInternetError(
        kErrorHttpRedirectNeeded,
        "The answer redirects to another address (status " + std::to_string(status_) + ")");
    return false;
  }
  ClearLastInternetError();
  return true;
}

bool THttpRequest::SendEx(int64_t totalSize) {
  if (!Start(true, {}, std::max<int64_t>(totalSize, 0))) return false;
  ClearLastInternetError();
  return true;
}

bool THttpRequest::Write(const void* data, size_t count) {
  if (!transfer_) {
    SetLastInternetError(kErrorInternetIncorrectHandleState, "No request has been started");
    return false;
  }
  TTransfer& t = *transfer_;
  if (t.Failed()) return false;
  if (t.finished) return true;  // answered before taking the whole body
  t.upload.erase(0, t.uploadTaken);
  t.uploadTaken = 0;
  t.upload.append(static_cast<const char*>(data), count);
  t.Resume();
  t.Drive([&] { return t.uploadTaken == t.upload.size() || t.headersDone; });
  if (t.Failed()) return false;
  ClearLastInternetError();
  return true;
}

bool THttpRequest::EndRequest() {
  if (!transfer_) {
    SetLastInternetError(kErrorInternetIncorrectHandleState, "No request has been started");
    return false;
  }
  TTransfer& t = *transfer_;
  t.uploadEnded = true;
  t.Resume();
  t.Drive([&] { return t.headersDone; });
  if (t.Failed() && !Answered()) return false;
  return Evaluate();
}

bool THttpRequest::QueryDataAvailable(size_t& available) {
  available = 0;
  if (!transfer_) {
    SetLastInternetError(kErrorInternetIncorrectHandleState, "No request has been sent");
    return false;
  }
  TTransfer& t = *transfer_;
  if (t.readOffset == t.received.size()) {
    t.received.clear();
    t.readOffset = 0;
    t.Drive([&] { return !t.received.empty(); });
  }
  available = t.received.size() - t.readOffset;
  if (available == 0 && t.Failed()) return false;
  ClearLastInternetError();
  return true;
}

bool THttpRequest::Read(void* buffer, size_t count, size_t& read) {
  read = 0;
  size_t available = 0;
  if (!QueryDataAvailable(available)) return false;
  TTransfer& t = *transfer_;
  read = std::min(count, available);
  std::memcpy(buffer, t.received.data() + t.readOffset, read);
  t.readOffset += read;
  return true;
}

}  // namespace platform::inet
