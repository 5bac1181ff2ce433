#pragma once
// TXMLHTTP: the framework's HTTP client. One object performs requests one after another: it
// splits the URL, decides its proxy once (directly, a fixed proxy, or the proxy that the
// connection settings and proxy scripts give), sends a form body, a multipart upload or a single
// raw stream (optionally gzip-compressed), answers proxy-authentication challenges through its
// own loop, follows redirects when asked, and reads the response body (gzip-decoded when the
// server sent it so), reporting progress, data and trace lines through events.
//
// Texts go to the network as 8-bit text in the system code page. The response body is read as
// the charset of its Content-Type says, else as its XML declaration or HTML meta element says,
// else as UTF-8 for an XML type, else in the system code page (XMLUtils::ReceivedText). Trace
// lines never show a password: URLs and bodies in them are masked. There is never a credential
// dialog. An object serves one thread at a time; threads that run requests of their own create
// one object each.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "platform/automation/Exceptions.h"
#include "platform/inet/HttpTransport.h"
#include "platform/inet/Url.h"

namespace zolt {

// HttpQueryInfo levels that the client asks for.
inline constexpr int kHttpQueryStatusCode = 19;
inline constexpr int kHttpQueryRawHeadersCrLf = 22;
inline constexpr int kHttpQueryLocation = 33;

class TXMLHTTP {
 public:
  using TNotifyEvent = std::function<void(TXMLHTTP& sender)>;
  using TSizeEvent = std::function<void(TXMLHTTP& sender, int length)>;
  using TDataEvent =
      std::function<void(TXMLHTTP& sender, const char* buffer, bool& handled, int count)>;
  using TProgressEvent = std::function<void(TXMLHTTP& sender, int64_t total, int64_t done)>;
  using TProxyAuthEvent = std::function<void(std::string& userName, std::string& password)>;
  using TTraceEvent = std::function<void(TXMLHTTP& sender, const std::string& text)>;

  TXMLHTTP();
  ~TXMLHTTP();
  TXMLHTTP(const TXMLHTTP&) = delete;
  TXMLHTTP& operator=(const TXMLHTTP&) = delete;

  // DoRequest with "GET" / "POST".
  std::string Get(const std::string& url) { return DoRequest(url, "GET"); }
  std::string Post(const std::string& url) { return DoRequest(url, "POST"); }
  // One request (a relative URL goes to the last host); returns the response body. Every
  // failure is also passed to OnTraceError before it leaves the object.
  std::string DoRequest(const std::string& url, const std::string& verb);

  // Splits an absolute URL into Port, Host, UserName, Password and Scheme (each part that is
  // written) and leaves url as its path and extra information; false for a URL without "://".
  // Raises "Error %d (%s) cracking URL %s".
  bool CrackURL(std::string& url);
  // Opens the root handle when needed (deciding the proxy), sets its options and connects to
  // Host. url is the request's path, for the proxy script.
  void Connect(const std::string& url);
  void CloseHandles();
  // A header query of the current request (the levels above); without a request it clears
  // ResponseHeaders and gives empty text. A missing answer raises "HttpQueryInfo
  // ERROR_INSUFFICIENT_BUFFER".
  std::string QueryInfo(int level);
  std::string RawHeaders() { return QueryInfo(kHttpQueryRawHeadersCrLf); }
  // The status of the last answer; 0 before the first.
  int StatusCode() const { return request_ ? request_->StatusCode() : 0; }

  // The proxy of the connection settings and proxy scripts: true with a proxy and its bypass
  // list. url is the request's path, as given to Connect.
  bool DetectProxy(const std::string& url, std::string& proxyName, std::string& proxyBypass);
  // Downloads the proxy script at pacUrl and asks it for url and host; returns the proxy
  // (see XMLHTTP::ProxyFromAutoProxyAnswer), empty for a direct connection.
  std::string ResolvePACFile(const std::string& pacUrl, const std::string& url,
                             const std::string& host);

  bool UseProxy = false;
  TNotifyEvent OnComplete;
  bool FollowRedirects = false;
  // Set at construction as the process-wide DetectProxyOn (XMLGlobals.h) says.
  bool AutoDetectProxy = false;
  TSizeEvent OnResponseSize;
  int BufferSize = 8192;
  std::string ContentType;
  bool CancelDownload = false;
  bool URLEncodeFields = false;
  uint32_t ExtraFlags = 0;
  bool AcceptGzip = false;
  bool GzipUpload = false;
  TWideStrings RequestHeaders;
  std::string Host;
  TDataEvent OnData;
  TProgressEvent OnDownloadProgress;
  TProxyAuthEvent OnProxyAuth;
  TTraceEvent OnTraceError, OnTraceWarning, OnTraceInfo, OnTraceDetail;
  TProgressEvent OnUploadProgress;
  std::string Password;
  TWideStrings ProxyBypass;
  std::string ProxyName;
  std::string ProxyPassword, ProxyUserName;
  std::string Referrer;
  uint16_t Port = 80;
  TWideStrings FormFields;
  TWideStrings UploadList;  // file names; each item's object is its TStream (not owned)
  int RedirectCount = 0;
  int MaxRedirects = 10;
  TWideStrings ResponseHeaders;
  uint32_t ConnectRetries = 3;
  std::string Scheme;
  bool SingleStreamUpload = false;
  uint32_t ConnectTimeout = 300000;
  bool CancelUpload = false;
  std::string UserName;
  std::string HTTPVersion;
  // The certificates (a PEM file) that HTTPS servers' certificates are checked against; the
  // system's when empty.
  std::string CAFile;

 private:
  void Trace(const TTraceEvent& event, std::string_view text);
  [[noreturn]] void Fail(const std::string& message);
  // The form body, for every verb but GET; adds its Content-Type line to headers.
  std::string FormBody(const std::string& verb, std::string& headers);
  std::string GzipBody(const std::string& body);
  // A 407 answer: sets credentials for another send; false when the request is done.
  bool ProxyAuthRetry();
  bool UploadFiles(bool gzipBody);
  bool StreamUploadFile(bool gzipBody);
  // Writes body through SendEx / Write / EndRequest with the cancel tests and progress events.
  bool WriteBody(const std::string& body, const char* cancelMessage);
  std::string FollowRedirect(const std::string& verb);
  // The body of the answer whose header lines are headers.
  std::string GetResponse(const std::string& headers);
  std::string ReadPlain(int64_t length);
  std::string ReadGunzip();
  void CheckCancelDownload();
  void DeliverChunk(std::string& data, const char* buffer, int count);
  [[noreturn]] void RaiseReadError();

  std::unique_ptr<platform::inet::TInternetSession> root_;
  std::optional<platform::inet::THttpTarget> connection_;
  std::unique_ptr<platform::inet::THttpRequest> request_;
  int proxyAuthCount_ = 0;
  // Set while a redirect leads to another scheme, host or port: the host's credentials stay
  // behind.
  bool withholdCredentials_ = false;
  // The last URL CrackURL parsed and its parts: an instruction calls one URL again and again,
  // and parsing it costs as much as a tenth of a loopback exchange.
  std::string crackedUrl_;
  platform::inet::TUrlComponents crackedParts_;
  // The buffer that plain bodies are read through (BufferSize bytes at least).
  std::unique_ptr<char[]> readBuffer_;
  size_t readBufferSize_ = 0;
};

namespace XMLHTTP {

// The last transport error's text: its extended text, else "Internet error %d"; empty when
// the last call succeeded.
std::string GetInternetErrorText();
// Keeps ! $ ' ( ) * - . , digits, @, letters and _; a blank becomes "+", every other byte
// "%XX" (upper-case hex).
std::string URLEncode(std::string_view text);
// The same rule with another set of kept characters (beside ASCII digits and letters) and,
// with lowerCaseHex, lower-case hexadecimal digits.
std::string URLEncode(std::string_view text, std::string_view kept, bool lowerCaseHex);
// The text after "Name:" (name includes its colon) at the start of a header line, matched
// without regard to case, up to the line's end; the value keeps its leading blank. Empty when
// absent.
std::string HeaderValue(std::string_view name, std::string_view rawHeaders);
// One request in a fresh client: "POST" or "GET" (other verbs do nothing); headers and form
// fields as CR LF lines. Raises "Cannot invoke http action (URL=%s) %s".
std::string Invoke(const std::string& verb, const std::string& url, const std::string& userName,
                   const std::string& password, const std::string& headers,
                   const std::string& formFields);
std::string InvokeGet(const std::string& url);
// InvokeGet on a direct connection, whatever DetectProxyOn says: a proxy script is fetched so,
// as fetching it through a proxy would first need the script itself.
std::string InvokeGetDirect(const std::string& url);

// A proxy script's answer as a proxy name: upper-cased, the first "PROXY " removed ("PROXY
// h:1; DIRECT" gives "H:1; DIRECT"); a "SOCKS " answer becomes the SOCKS entry "socks=H:1";
// anything else (DIRECT) gives empty text.
std::string ProxyFromAutoProxyAnswer(const std::string& answer);

// The resolution routines that proxy scripts call back.
// The host's first IPv4 address as "%d.%d.%d.%d" in buffer (length in/out: its size, then the
// text's length): 0, 12007 when the name does not resolve, 122 when the text and its zero do
// not fit.
uint32_t ResolveHostName(const char* host, char* buffer, uint32_t* length);
bool IsResolvable(const char* host);
// The local host's address as ResolveHostName gives it; 12004 when the name cannot be read.
uint32_t GetIPAddress(char* buffer, uint32_t* length);
// Whether address and destination parse as IPv4 addresses and address AND mask equals
// destination.
bool IsInNet(const char* address, const char* destination, const char* mask);

// text with passwords masked as "...": the password of user:password@ in URLs and the values
// of name=value pairs whose name contains "password" (any case).
std::string MaskPasswords(std::string_view text);

}  // namespace XMLHTTP

}  // namespace zolt
