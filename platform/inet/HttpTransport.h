#pragma once
// The HTTP transport that the framework's HTTP client drives, standing in for the platform's
// Internet functions (InternetOpen, InternetConnect, HttpOpenRequest, HttpSendRequest(Ex),
// InternetWriteFile, HttpEndRequest, HttpQueryInfo, InternetQueryDataAvailable,
// InternetReadFile), over libcurl.
//
// The transport does exactly one exchange per send and leaves every decision to its caller: it
// never follows a redirect (a 3xx answer with a Location fails the send with
// kErrorHttpRedirectNeeded, the answer still readable), never answers an authentication
// challenge by itself (a 407 is an answer like any other; the caller sets proxy credentials and
// sends again), never decodes a content encoding, and never shows a dialog. Failures return
// false and set the calling thread's last Internet error (InternetError.h).
//
// A session and its requests are used by one thread at a time: they share the session's
// connections and name look-ups, and the curl handles that one finished request leaves to the
// next (with only the options that differ set again, and whatever the next one does not ask for
// taken back, so that no option, header, body or credential carries over). A request keeps its
// session alive.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::inet {

enum class TAccessType { Direct = 1, Proxy = 3 };

struct TSessionSettings;
struct TEasy;

// The root of requests: how they reach the network (directly, or through a proxy list with its
// bypass list, see ProxyList.h), the agent name, connect retries and time-out.
class TInternetSession {
 public:
  TInternetSession(TAccessType access, std::string proxyList, std::string bypassList,
                   std::string agent);
  ~TInternetSession();
  TInternetSession(const TInternetSession&) = delete;
  TInternetSession& operator=(const TInternetSession&) = delete;

  // Further attempts when a connection is refused.
  void SetConnectRetries(uint32_t retries);
  // Time-out of connecting, and of a connection on which nothing moves, in milliseconds (> 0).
  void SetConnectTimeout(uint32_t milliseconds);
  // The certificates (a PEM file) that HTTPS servers' certificates are checked against; the
  // system's when empty.
  void SetCAFile(std::string file);

 private:
  friend class THttpRequest;
  std::shared_ptr<TSessionSettings> settings_;
};

// Where and what one request asks.
struct THttpTarget {
  std::string scheme;  // "http" or "https"; another scheme fails the send
  std::string host;
  int port = 80;
  std::string user, password;  // sent as basic credentials when user is not empty
  std::string verb = "GET";
  std::string object = "/";  // path and extra information
  std::string httpVersion;   // "HTTP/1.0" or "HTTP/1.1"; 1.1 when empty
  std::string referrer;
};

class THttpRequest {
 public:
  THttpRequest(const TInternetSession& session, THttpTarget target);
  ~THttpRequest();
  THttpRequest(const THttpRequest&) = delete;
  THttpRequest& operator=(const THttpRequest&) = delete;

  // Adds header lines (CR LF separated, "Name: value"); false for a line without a name.
  bool AddHeaders(std::string_view lines);
  // Credentials for the proxy, sent with every later send.
  void SetProxyCredentials(std::string user, std::string password);

  // Sends the request with body and waits for the answer's status and headers.
  bool Send(std::string_view body);
  // Starts a request whose body of totalSize bytes follows through Write; EndRequest then
  // waits for the answer.
  bool SendEx(int64_t totalSize);
  bool Write(const void* data, size_t count);
  // Fails as Send does for a redirect.
  bool EndRequest();

  // The answer's status code; 0 before an answer.
  int StatusCode() const { return status_; }
  // The status line and header lines of the final answer, each ending in CR LF, then CR LF.
  const std::string& RawHeaders() const { return rawHeaders_; }
  // The value of the first header called name (without regard to case); empty when absent.
  std::string HeaderValue(std::string_view name) const;
  // The URL the request goes to.
  const std::string& Url() const { return url_; }

  // Waits until body bytes are at hand or the body has ended; available is 0 at its end.
  bool QueryDataAvailable(size_t& available);
  // Reads up to count body bytes, waiting for some; read is 0 at the end of the body.
  bool Read(void* buffer, size_t count, size_t& read);

 private:
  struct TTransfer;
  // Starts one exchange, with body, or streamed with streamSize bytes to follow.
  bool Start(bool streamed, std::string_view body, int64_t streamSize);
  void Configure(TEasy& easy, bool streamed, std::string_view body, int64_t streamSize);
  // A 407 that ended the exchange with an error (a refused proxy tunnel) counts as an answer.
  bool Answered();
  // The outcome of an answer: false for no answer and for a redirect (kErrorHttpRedirectNeeded).
  bool Evaluate();
  void OnHeaderLine(std::string_view line);

  std::shared_ptr<TSessionSettings> session_;
  THttpTarget target_;
  std::string url_;
  std::string headerLines_;
  std::string proxyUser_, proxyPassword_;
  int status_ = 0;
  std::string rawHeaders_;
  std::unique_ptr<TTransfer> transfer_;
};

}  // namespace platform::inet
