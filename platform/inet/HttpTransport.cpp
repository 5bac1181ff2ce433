#include "platform/inet/HttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "platform/inet/Curl.h"
#include "platform/inet/InternetError.h"
#include "platform/inet/ProxyList.h"
#include "platform/inet/Url.h"
#include "platform/os/AsciiCase.h"

namespace platform::inet {

namespace {

using automation::HandlePtr;
using PMulti = HandlePtr<CURLM, curl_multi_cleanup>;
using PShare = HandlePtr<CURLSH, curl_share_cleanup>;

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

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct TSessionSettings {
  TAccessType access = TAccessType::Direct;
  std::string proxyList, bypassList, agent;
  uint32_t connectRetries = 0;
  uint32_t connectTimeoutMs = 60000;
  std::string caFile;  // empty: the system's certificates
  PShare share;        // keeps connections and name look-ups between the session's requests
  // The handles of the last finished exchange, kept for the next one: making a multi handle
  // costs a socket pair, and a reset easy handle keeps its TLS session IDs. Declared after
  // share, so that they go before it.
  PMulti idleMulti;
  PCurlEasy idleEasy;
};

TInternetSession::TInternetSession(TAccessType access, std::string proxyList,
                                   std::string bypassList, std::string agent)
    : settings_(std::make_shared<TSessionSettings>()) {
  InitCurlOnce();
  settings_->access = access;
  settings_->proxyList = std::move(proxyList);
  settings_->bypassList = std::move(bypassList);
  settings_->agent = std::move(agent);
  settings_->share.reset(curl_share_init());
  if (settings_->share) {
    curl_share_setopt(settings_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(settings_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

TInternetSession::~TInternetSession() = default;

void TInternetSession::SetConnectRetries(uint32_t retries) { settings_->connectRetries = retries; }

void TInternetSession::SetConnectTimeout(uint32_t milliseconds) {
  settings_->connectTimeoutMs = std::max<uint32_t>(milliseconds, 1);
}

void TInternetSession::SetCAFile(std::string file) { settings_->caFile = std::move(file); }

// One exchange in progress: the curl handles and what flows through them. The handles come
// from the session when it holds idle ones and go back to it, reset, when the exchange has
// finished; an easy handle left in the middle of an exchange is cleaned up, closing its
// connection.
struct THttpRequest::TTransfer {
  explicit TTransfer(TSessionSettings& owner)
      : session(owner),
        easy(owner.idleEasy ? std::move(owner.idleEasy) : PCurlEasy(curl_easy_init())),
        multi(owner.idleMulti ? std::move(owner.idleMulti) : PMulti(curl_multi_init())) {}

  TSessionSettings& session;
  PCurlEasy easy;
  PMulti multi;
  PSlist headers;
  char errorText[CURL_ERROR_SIZE] = {};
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
    if (added) curl_multi_remove_handle(multi.get(), easy.get());
    if (easy) {
      if (!added || finished) {
        // Only the connection cache, the name look-ups (both in the share) and the TLS
        // session IDs stay: no option, header, body or credential of this exchange.
        curl_easy_reset(easy.get());
        if (!session.idleEasy) session.idleEasy = std::move(easy);
      } else {
        easy.reset();
      }
    }
    if (multi && !session.idleMulti) session.idleMulti = std::move(multi);
  }

  // Runs the exchange until done() holds or it has finished.
  template <class Done>
  void Drive(Done done) {
    while (!finished && !done()) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        finished = true;
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      if (finished || done()) break;
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }

  void Resume() {
    if (!paused) return;
    paused = false;
    curl_easy_pause(easy.get(), CURLPAUSE_CONT);
  }

  bool Failed() {
    if (!finished || result == CURLE_OK) return false;
    SetLastInternetError(InternetCode(result),
                         errorText[0] ? errorText : curl_easy_strerror(result));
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
  size_t start = rawHeaders_.find("\r\n");  // past the status line
  while (start != std::string::npos && start + 2 < rawHeaders_.size()) {
    start += 2;
    const size_t end = rawHeaders_.find("\r\n", start);
    const std::string_view line(rawHeaders_.data() + start,
                                (end == std::string::npos ? rawHeaders_.size() : end) - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && os::SameAsciiText(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      return std::string(value);
    }
    start = end;
  }
  return {};
}

void THttpRequest::OnHeaderLine(std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after 1xx ones): its lines only
    rawHeaders_.clear();
    transfer_->headersDone = false;
    const size_t blank = line.find(' ');
    status_ = blank == std::string_view::npos ? 0 : std::atoi(line.data() + blank + 1);
  } else if (line == "\r\n" || line == "\n") {
    if (status_ >= 200) transfer_->headersDone = true;
  }
  rawHeaders_.append(line);
}

bool THttpRequest::Start(bool streamed, std::string_view body, int64_t streamSize) {
  const TSessionSettings& session = *session_;
  for (uint32_t attempt = 0;; ++attempt) {
    transfer_.reset();  // hands its handles back for this attempt
    transfer_ = std::make_unique<TTransfer>(*session_);
    TTransfer& t = *transfer_;
    if (!t.easy || !t.multi) {
      SetLastInternetError(kErrorInternetInternalError, "Out of memory");
      return false;
    }
    status_ = 0;
    rawHeaders_.clear();
    CURL* easy = t.easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session.connectTimeoutMs));
    // A connection on which nothing moves for as long as a connect may take is given up.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(session.connectTimeoutMs / 1000)));
    if (session.share) curl_easy_setopt(easy, CURLOPT_SHARE, session.share.get());
    if (!session.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, session.caFile.c_str());
    const bool viaProxy =
        session.access == TAccessType::Proxy && !BypassesProxy(session.bypassList, target_.host);
    const std::string proxy = viaProxy ? ProxyUrlFor(session.proxyList, target_.scheme) : "";
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" also ignores proxy variables
    if (!proxy.empty() && !proxyUser_.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (!target_.user.empty()) {
      curl_easy_setopt(easy, CURLOPT_USERNAME, target_.user.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, target_.password.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (!target_.referrer.empty())
      curl_easy_setopt(easy, CURLOPT_REFERER, target_.referrer.c_str());
    curl_easy_setopt(
        easy, CURLOPT_HTTP_VERSION,
        target_.httpVersion == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

    // The body goes out at once: no "Expect: 100-continue" round trip.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    size_t start = 0;
    while (list != nullptr && start < headerLines_.size()) {
      const size_t end = headerLines_.find("\r\n", start);
      list = curl_slist_append(list, headerLines_.substr(start, end - start).c_str());
      start = end + 2;
    }
    t.headers.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    const std::string& verb = target_.verb;
    if (verb == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (!streamed && body.empty() && verb != "POST" && verb != "PUT") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      if (verb != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
      if (streamed) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(streamSize));
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        curl_easy_setopt(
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
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.data());
      }
    }

    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(
        easy, CURLOPT_HEADERFUNCTION,
        +[](char* buffer, size_t size, size_t count, void* userData) -> size_t {
          static_cast<THttpRequest*>(userData)->OnHeaderLine(
              std::string_view(buffer, size * count));
          return size * count;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char* buffer, size_t size, size_t count, void* userData) -> size_t {
          static_cast<TTransfer*>(userData)->received.append(buffer, size * count);
          return size * count;
        });

    if (curl_multi_add_handle(t.multi.get(), easy) != CURLM_OK) {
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
    if (refused && attempt < session.connectRetries) continue;
    return !t.Failed() || Answered();
  }
}

// A proxy that refuses a tunnel with 407 answers like any other 407.
bool THttpRequest::Answered() {
  long connectCode = 0;
  curl_easy_getinfo(transfer_->easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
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
