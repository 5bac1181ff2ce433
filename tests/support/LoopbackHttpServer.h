#pragma once
// An HTTP server on 127.0.0.1 for the tests of the HTTP client and its users, over libmicrohttpd:
// each request is handed, complete, to a handler that the test gives; the requests are kept for
// assertions. Bodies of form posts (multipart or URL-encoded) are also parsed by libmicrohttpd's
// own form parser, so that a test checks what a real server makes of them. The server can act as a
// proxy: a request through it carries the absolute URL.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace zolt::testsupport {

struct TTestRequest {
  // url is the decoded path; target the request target as sent, query string included.
  std::string method, url, target, body;
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  // The form parser's result: field name -> value, and field name -> file name for files.
  std::map<std::string, std::string> formValues, formFileNames;

  // The first header of that name (without regard to case); empty when absent.
  std::string Header(const std::string& name) const;
  int HeaderCount(const std::string& name) const;
};

struct TTestResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class TLoopbackHttpServer {
 public:
  using THandler = std::function<TTestResponse(const TTestRequest&)>;

  explicit TLoopbackHttpServer(THandler handler);
  // The same on another loopback address ("127.0.0.2"): another site for a browser.
  TLoopbackHttpServer(std::string address, THandler handler);
  // The same over HTTPS, with a certificate and its key (PEM texts).
  TLoopbackHttpServer(THandler handler, std::string certificatePem, std::string keyPem);
  ~TLoopbackHttpServer();
  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  int Port() const { return port_; }
  // "http://<address>:port" (https over TLS) followed by path.
  std::string Url(const std::string& path) const;
  std::vector<TTestRequest> Requests() const;
  // How many connections clients have opened to the server so far.
  int Connections() const;

  // Called by the daemon's thread.
  TTestResponse Handle(TTestRequest request);
  void CountConnection();

 private:
  void Start(bool tls);

  THandler handler_;
  std::string address_ = "127.0.0.1";
  std::string certificatePem_, keyPem_;  // kept for the daemon's life
  bool tls_ = false;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<TTestRequest> requests_;
  int connections_ = 0;
};

}  // namespace zolt::testsupport
