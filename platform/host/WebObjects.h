#pragma once
// The hosting web server's request and response objects, as the framework's request uses them.
//
// The host makes one pair per client request and hands it to the framework; the framework
// reads the request (method, fields, body), writes the response (content or a content stream,
// type and encoding, status, headers, cookies, dates) and finally sends it once. Both objects
// are reference-counted so that a copy of a framework request (a sub-request) keeps them alive.
// Each pair is used by one thread at a time.
//
// Texts are UTF-8, except content and the text written straight to the client, which are the
// bytes that go on the wire.

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/Ref.h"
#include "platform/os/DateTime.h"

namespace platform::host {

using platform::os::TDateTime;

// A content stream. Shared because a framework request and its copies may hold the same
// stream until one of them hands it to a response; whoever holds it last frees it.
using TContentStream = std::shared_ptr<std::istream>;

// A cookie that the response sets on the client.
struct TCookie {
  std::string Name{};
  std::string Value{};
  std::string Domain{};                // empty: the server's own
  std::string Path{};                  // empty: the request's path
  std::optional<TDateTime> Expires{};  // none: a session cookie
  bool HttpOnly = false;               // kept from the page's scripts
  bool Secure = false;                 // sent over TLS only
  std::string SameSite{};              // "Strict" or "Lax"; empty: the attribute is not sent
};

class IWebRequest : public platform::automation::IInterface {
 public:
  // The HTTP method as the client sent it ("GET", "HEAD", ...).
  virtual std::string Method() const = 0;
  // A header (by its HTTP name, compared without regard to case) or a server variable (by its
  // CGI name: REMOTE_ADDR, QUERY_STRING, ...); empty when absent.
  virtual std::string GetFieldByName(std::string_view name) const = 0;
  // The request's body as received.
  virtual std::string Content() const = 0;
  // Writes bytes straight to the client, ahead of (or instead of) the response.
  virtual void WriteString(std::string_view bytes) = 0;
};

class IWebResponse : public platform::automation::IInterface {
 public:
  // The body bytes sent when no content stream is set; valid until the next SetContent.
  virtual const std::string& Content() const = 0;
  virtual void SetContent(std::string bytes) = 0;
  // The stream whose bytes, from its current position, are sent instead of Content; the
  // response owns it from now on. None goes back to Content.
  virtual TContentStream ContentStream() const = 0;
  virtual void SetContentStream(TContentStream stream) = 0;

  virtual std::string ContentType() const = 0;
  virtual void SetContentType(std::string_view type) = 0;
  // The Content-Encoding header; empty for none.
  virtual std::string ContentEncoding() const = 0;
  virtual void SetContentEncoding(std::string_view encoding) = 0;
  // The status line's code (200 until set) and reason text (empty: the code's usual text).
  virtual int StatusCode() const = 0;
  virtual void SetStatusCode(int code) = 0;
  virtual std::string ReasonString() const = 0;
  virtual void SetReasonString(std::string_view reason) = 0;

  // Further headers in the order first set. Setting a name already present (compared without
  // regard to case) replaces its value; an empty value removes the header.
  virtual std::vector<std::pair<std::string, std::string>> CustomHeaders() const = 0;
  virtual void SetCustomHeader(std::string_view name, std::string_view value) = 0;

  // The cookies to set, in the order added. A cookie of a name, domain and path already added
  // replaces that one, so that an answer sets each cookie once.
  virtual std::vector<TCookie> Cookies() const = 0;
  virtual void AddCookie(TCookie cookie) = 0;

  // The Date, Expires and Last-Modified headers; none until set.
  virtual std::optional<TDateTime> Date() const = 0;
  virtual void SetDate(TDateTime value) = 0;
  virtual std::optional<TDateTime> Expires() const = 0;
  virtual void SetExpires(TDateTime value) = 0;
  virtual std::optional<TDateTime> LastModified() const = 0;
  virtual void SetLastModified(TDateTime value) = 0;

  // Answers with a redirect to url (status 302, header Location) and sends it.
  virtual void SendRedirect(std::string_view url) = 0;
  // Sends the status, headers and body to the client. A response goes out once: a second call
  // sends nothing.
  virtual void SendResponse() = 0;
  // Whether the response has gone out (SendResponse or SendRedirect).
  virtual bool Sent() const = 0;
};

}  // namespace platform::host
