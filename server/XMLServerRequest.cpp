/*
 * Answers one HTTP request through the application. HandleRequest takes the action's segment from
 * the path, has FillRequest copy the client's data into the request and its context, picks the
 * action, dispatches it and sends the response. Query, body, cookie and upload values pass through
 * SetClientValue, which drops reserved names. The host's own values are written straight to the
 * context after them, so the order of the steps decides which value stands.
 */
#include "server/XMLServerRequest.h"

#include <algorithm>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Modules/XMLUtilsWM.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"
#include "server/XMLServerSoap.h"

namespace zolt::XMLServer {

namespace {

using platform::automation::Ref;
using platform::host::TFieldList;
using platform::host::THttpWebRequest;

const char* SourceName(TFieldSource source) {
  switch (source) {
    case TFieldSource::Query:
      return "query";
    case TFieldSource::Body:
      return "body";
    case TFieldSource::Cookie:
      return "cookie";
  }
  return "";
}

// Sets the context value unless it is reserved; names holds what the client set so far.
void SetClientValue(IXMLRequest2& request, IXMLContext& context, std::string_view name,
                    std::string_view value, TFieldSource source,
                    const std::set<std::string>& dataSourceSwitches, std::set<std::string>& names) {
  // A field sent without a name sets nothing and leaves no entry in names.
  if (name.empty()) return;
  if (IsHostReservedName(name, source, dataSourceSwitches)) {
    // The switch is tested first so that the message is put together only when detail tracing is
    // on.
    if (TraceDetailOn)
      TraceDetail(TraceLog.load(), nullptr, "XMLServer",
                  "FillRequest - reserved name dropped Name[" + std::string(name) + "] Source[" +
                      SourceName(source) + "] RequestNo[" + std::to_string(request.GetRequestNo()) +
                      "]");
    // Returns before names is touched: a ZOLT_UserID dropped from the query string still counts as
    // unset, so FillRequest goes on to take the cookie of that name.
    return;
  }
  context.SetValue(name, value);
  // Kept in upper case, the form FillRequest looks up: after a query field "Lang", a cookie "lang"
  // counts as already set.
  names.insert(WideUpperCase(name));
}

}  // namespace

bool IsHostReservedName(std::string_view name, TFieldSource source,
                        const std::set<std::string>& dataSourceSwitches) {
  // The security module's own cookies carry these two.
  const std::string upper = WideUpperCase(name);
  // Holds for the cookie source only. The same names in a query string, a form or an upload's
  // field go on to the general rule below.
  if (source == TFieldSource::Cookie && (upper == "ZOLT_GUEST" || upper == "ZOLT_USERID"))
    return false;
  return XMLApp::IsReservedName(name, dataSourceSwitches);
}

// Takes off one leading slash and refuses the path if another is left. The test comes before the
// decoding, so "/a%2Fb" is one segment and gives "a/b", while "/a/b" and "/a/" give none.
std::optional<std::string> ActionOfPath(std::string_view rawPath) {
  std::string_view path = rawPath;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.find('/') != std::string_view::npos) return std::nullopt;
  return XMLUtils::PercentDecoded(path);
}

void FillRequest(IXMLRequest2& request, const THttpWebRequest& web,
                 const std::set<std::string>& dataSourceSwitches) {
  const Ref<IXMLContext> context = request.Context();
  std::set<std::string> names;
  const auto fill = [&](const TFieldList& fields, TFieldSource source, bool onlyUnset) {
    for (const auto& [sentName, sentValue] : fields) {
      const std::string name = platform::os::PeerTextToUtf8(sentName);
      // SetClientValue adds to names as the loop runs, so the first of two cookies with one name
      // wins. Query and body fields work the other way: "a=1&a=2" leaves 2.
      if (onlyUnset && names.contains(WideUpperCase(name))) continue;
      SetClientValue(request, *context, name, platform::os::PeerTextToUtf8(sentValue), source,
                     dataSourceSwitches, names);
    }
  };
  // A call that could not be read is still a SOAP call here, with Failure set and no Values. The
  // rest of the request is filled as usual and the failure is raised at the end.
  const std::optional<TSoapCall> soap = ReadSoapCall(web);
  fill(web.QueryFields(), TFieldSource::Query, false);
  fill(soap ? soap->Values : web.FormFields(), TFieldSource::Body, false);
  fill(web.Cookies(), TFieldSource::Cookie, true);
  if (soap) {
    // A SOAP client reads SOAP answers and faults only; its header outranks an Action value.
    context->SetValue("ZOLT_OutputFormat", "SOAP");
    // An empty Action means that the message's Action child, if it has one, has already come in
    // with Values; writing the empty text would wipe it.
    if (!soap->Action.empty()) context->SetValue("Action", soap->Action);
  }

  // These lists take cookies and headers unfiltered and unconverted; the reserved names and the
  // UTF-8 conversion concern the context only.
  TWideStrings& cookies = request.GetCookies();
  for (const auto& [name, value] : web.Cookies()) cookies.Add(name + "=" + value);
  TWideStrings& fields = request.GetHTTPFields();
  for (const auto& [name, value] : web.Headers()) fields.Add(name + "=" + value);
  TWideStrings& uploads = request.GetUploadedFiles();
  for (const platform::host::TUploadedFile& file : web.UploadedFiles()) {
    const std::string field = platform::os::PeerTextToUtf8(file.Field);
    // The list gets the path of the stored file, the context the client's name for it. Uploads
    // come after the cookies, so a file's field replaces a cookie of the same name.
    uploads.Add(field + "=" + file.Path);
    SetClientValue(request, *context, field, platform::os::PeerTextToUtf8(file.FileName),
                   TFieldSource::Body, dataSourceSwitches, names);
  }
  // The minimum is taken in 64 bits before the cast: a length of 3221225472 is given as
  // 2147483647, where a bare cast would turn it negative.
  request.SetRequestContentLength(
      static_cast<int32_t>(std::min<uint64_t>(web.RequestContentLength(), INT32_MAX)));
  request.SetRequestContentReadClient(
      static_cast<int32_t>(std::min<uint64_t>(web.RequestContentReadClient(), INT32_MAX)));

  const std::string remoteHost = web.RemoteHost();
  request.SetRemoteHost(remoteHost);
  context->SetValue("Request.RemoteAddr", web.RemoteAddr());
  context->SetValue("Request.RemoteHost", remoteHost);
  const std::string& query = web.QueryString();
  // The path stays undecoded, and the question mark is added only before a query that is not
  // empty: "/Show" with "id=3" gives "/Show?id=3".
  context->SetValue("Request.URL", web.RawPath() + (query.empty() ? "" : "?" + query));
  context->SetValue("Request.Method", web.Method());
  context->SetValue("Request.Referer", web.GetFieldByName("Referer"));
  context->SetValue("Request.AcceptEncoding", web.GetFieldByName("Accept-Encoding"));
  // The host's own view of the request, over anything a client sent under these names: links,
  // same-site checks and the WSDL's namespace are built from them. The application answers at
  // the server's root, so its script path is empty.
  context->SetValue("ZOLT_Host", web.GetFieldByName("Host"));
  context->SetValue("ZOLT_ScriptName", "");
  context->SetValue("ZOLT_UserAgent", web.GetFieldByName("User-Agent"));
  // Raised last, so that the SOAP output format and the host values are in the context when
  // HandleRequest has the application write the error answer.
  if (soap && !soap->Failure.empty()) throw Exception(soap->Failure);
}

void HandleRequest(TXMLApplication& application, const TServerSettings& settings,
                   const std::set<std::string>& dataSourceSwitches, TXMLXMPPServer& xmppServer,
                   const Ref<THttpWebRequest>& web,
                   const Ref<platform::host::THttpWebResponse>& response) {
  const std::optional<std::string> segment = ActionOfPath(web->RawPath());
  if (!segment) {
    // Answered before the framework request is made and the clock is read, so a nested path runs
    // no action and does not enter the application's figures.
    response->SetStatusCode(404);
    response->SetContentType("text/plain; charset=utf-8");
    response->SetContent("Not found\n");
    response->SendResponse();
    return;
  }
  // The application's figures count every request the host answers, from here to its answer.
  const int64_t start = XMLUtils::PerformanceCounter();
  const Ref<TXMLRequest> request = platform::automation::MakeRef<TXMLRequest>(web, response);
  try {
    FillRequest(*request, *web, dataSourceSwitches);
  } catch (const std::exception& e) {
    // A request that cannot be read is answered as a failed one, in the form its client reads.
    application.HandleException(e, request.get());
    request->SendResponse();
    XMLUtils::UpdateStats(application.Stats, start);
    return;
  }
  const Ref<IXMLContext> context = request->Context();
  // The empty value first replaces what a client sent. The flags then carry the server's address
  // as a number, so xmppServer must outlive the request.
  context->SetValue("XMPPServer", "");
  if (auto* flagged = dynamic_cast<IXMLContext2*>(context.get()))
    flagged->SetFlags("XMPPServer", reinterpret_cast<TContextFlags>(&xmppServer));

  // What "/" runs, also for a page that returns to "/" within its request; never a client's.
  context->SetValue("ZOLT_DefaultAction", settings.DefaultAction);

  // The path wins over the Action value: "/Login?Action=Show" runs Login, "/?Action=Show" runs
  // Show, and "/" alone runs the DefaultAction.
  std::string action = *segment;
  if (action.empty()) action = context->GetValue("Action");
  if (action.empty()) action = settings.DefaultAction;

  // The request holds the action in upper case; DispatchRequest below gets it in the spelling it
  // came in.
  request->SetAction(WideUpperCase(action));
  try {
    XMLUtilsWM::RecordRequest(*request, application.InitParams.get());
  } catch (const std::exception& e) {
    TraceError(TraceLog.load(), request.get(), "XMLServer",
               std::string("HandleRequest - the request was not recorded: ") + e.what());
  }

  application.DispatchRequest(request.get(), action);
  // Sent before the figures are updated, so that the measured time includes the sending.
  request->SendResponse();
  XMLUtils::UpdateStats(application.Stats, start);
}

}  // namespace zolt::XMLServer
