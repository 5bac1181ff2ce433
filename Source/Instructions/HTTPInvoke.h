#pragma once
// HTTPInvoke: sends one HTTP GET or POST to a URL built from the request's context, with
// parameters taken from the Input node or the context, then runs its child instructions. A
// synchronous call can store the answer in the context (OutputDestination CONTEXT,
// OutputFieldName) and append it, parsed and narrowed by Select, under the output cursor
// (AppendResponse, on unless "FALSE"); an asynchronous call (Async, on only for "TRUE") goes to a
// THTTPInvokeThread that waits Delay milliseconds (1000 by default), sends it and drops the
// answer. Failures of background calls go to the asynchronous error log (WriteAsyncErrorLog).
//
// The URL's scheme and host part (everything before the first '/', '?' or '#' after "://", or
// before the first of them when the URL has no "://" of its own) takes its {$Name} macros from
// InitParams, GlobalParams and Aliases only, never from request values, so a request cannot send
// the call elsewhere; the rest is expanded against the context. Only http and https URLs are
// sent: another scheme fails with "THTTPInvoke.DoProcess - Only http and https URLs can be
// sent: <URL>" (user information shown as "..."). HTTPUserName and HTTPPassword are upper-cased
// when read and sent so, as the peers set up for them expect. Trace lines show the values of
// form fields whose name holds "password" as "...", and the client's own trace lines go to the
// trace log under "TXMLHTTP".
//
// Errors: a failed preparation adds "THTTPInvoke.PrepareFromDOMElement - Name=<name>" to the
// request's error trace and is raised again; a synchronous call's failures pass out unchanged.
// The instruction belongs to one gram and runs on its request's thread; each background call
// has its own thread, client and copies of every value, and shares nothing with the request.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLHTTP.h"
#include "Source/Core/XMLThread.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class THTTPInvoke : public TXMLInstruction {
 public:
  // Creates the client, whose four trace events go to the trace log while their switches are on.
  THTTPInvoke();

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  // The invocation, then the child instructions.
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // Form encoding of one value, as 8-bit text: ! $ ' ( ) * - . digits @ letters _ kept, a blank
  // as "+", every other byte as "%" and two lower-case hexadecimal digits.
  static std::string URLEncode(std::string_view text);
  // The first default namespace declaration removed (from the character before its xmlns="
  // through its closing quote), and for every prefix declared with xmlns: (but SOAP-ENV), its
  // "<p:" and "</p:" as "<" and "</". Prefixed attributes and declarations stay.
  static std::string StripNamespaces(std::string_view text);
  // Sets the client's credentials, then posts ("POST") or gets ("GET") url; any other method
  // sends nothing and gives empty text.
  static std::string SendRequest(TXMLHTTP& client, std::string_view method, const std::string& url,
                                 const std::string& password, const std::string& userName);

  std::unique_ptr<TXMLHTTP> HTTP;
  bool AppendResponse = true;
  bool Async = false;
  std::int32_t Delay = 1000;
  std::string Method;
  std::string OutputDestination;
  std::string OutputFieldName;
  IXMLCursor::Ref Params;
  std::string HTTPPassword;
  std::string HTTPUserName;
  std::string URL;
  std::string Select;

 protected:
  ~THTTPInvoke() override;

 private:
  // URL expanded by the rule above; raises for a scheme other than http and https.
  std::string ExpandURL(IXMLContext* context) const;
  // The client's form fields (POST) or the query string (GET) from Params.
  std::string BuildParams(IXMLContext* context, const IXMLCursor::Ref& input);
  void TraceBefore(const std::string& url) const;
  // Binds the client's trace events whose switches are on and unbinds the others: a bound event
  // has the client mask every line, whether or not the log takes it.
  void BindClientTraces();
  void AppendTheResponse(const std::string& response, IXMLContext* context,
                         const IXMLCursor::Ref& output) const;

  struct TClientTrace {
    const std::atomic<bool>* on = nullptr;
    TXMLHTTP::TTraceEvent event;
    bool bound = false;
  };
  // Error, warning, info and detail, in that order.
  std::array<TClientTrace, 4> clientTraces_;
};

// One asynchronous HTTPInvoke call: sleeps Delay, sends, drops the answer; a failure is written
// to the asynchronous error log with the URL and the user name (never the password). Created
// suspended by the instruction, frees itself when done.
class THTTPInvokeThread : public TXMLThread {
 public:
  THTTPInvokeThread();

  std::int32_t Delay = 1000;
  std::string Method;
  std::string URL;
  std::string UserName;
  std::string Password;
  // The form fields of the call, as the instruction built them.
  TWideStrings FormFields;

 protected:
  void Execute() override;

 private:
  TXMLHTTP http_;
};

namespace HTTPInvoke {

// Writes one asynchronous error log file, RootPath "Log/yyyymmdd/" and a unique name from the
// framework clock with ".log" ("_2", "_3", ... before ".log" for a name already there), holding
// <?xml version="1.0" encoding="ISO-8859-15"?><Log><LogItem>text</LogItem></Log>. The text is
// escaped (& < > " as entities, TAB, CR and LF as character references, characters XML cannot
// carry as '?'), so every file parses and gives the text back as written, and the user
// information of every URL in it is shown as "...". Any thread may call it; it never raises.
void WriteAsyncErrorLog(std::string_view text) noexcept;

// The nodes, narrowed to those that select picks from them when select is not empty, appended as
// deep copies under output's current node; output then moves to the last node of its list.
void AppendNodes(const IXMLCursor::Ref& nodes, std::string_view select,
                 const IXMLCursor::Ref& output);

// The text with the user information of every "scheme://user:password@" in it as "...".
std::string MaskURLUserInfo(std::string_view text);

}  // namespace HTTPInvoke

}  // namespace zolt
