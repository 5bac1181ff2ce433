// HTTPInvoke, its background thread and the asynchronous error log.

#include "Source/Instructions/HTTPInvoke.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideText.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/SQLDefs.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGramSupport.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

constexpr size_t kTracedFieldLength = 128;
// The characters of a URL's path and query that a request value may not bring in as they are
// (beside blanks, control characters and bytes beyond ASCII).
constexpr std::string_view kEscapedInValues = "\"#%&+/:;<=>?@[\\]^`{|}";

// Where the scheme and host part of a URL as written ends: at the first '/', '?' or '#' after
// its "://", or before the first of them when it has no "://"; {$..} macros are skipped whole,
// since alias paths hold '/'.
size_t OriginEnd(std::string_view url) {
  bool afterScheme = false;
  size_t i = 0;
  while (i < url.size()) {
    if (url.compare(i, 2, "{$") == 0) {
      const size_t close = url.find('}', i + 2);
      // With an unclosed macro the whole text counts as scheme and host.
      if (close == std::string_view::npos) return url.size();
      i = close + 1;
    } else if (!afterScheme && url.compare(i, 3, "://") == 0) {
      afterScheme = true;
      i += 3;
    } else if (url[i] == '/' || url[i] == '?' || url[i] == '#') {
      return i;
    } else {
      ++i;
    }
  }
  return url.size();
}

// One form field as the trace shows it: a password's value as "...", cut to 128 characters.
std::string TracedField(const TWideStrings& fields, int index) {
  const std::string name = fields.Names(index);
  std::string text =
      XMLUtils::IsPasswordName(name) ? name + "=..." : std::string(fields.Strings(index));
  if (WideLength(text) > kTracedFieldLength) text = WideCopy(text, 1, kTracedFieldLength) + "...";
  return text;
}

// Two failures within one microsecond would get one name: the writers of this process choose
// their names one at a time, and a name that exists gets "_2", "_3", ... before ".log".
std::mutex asyncLogLock;

}  // namespace

// --- THTTPInvoke ---

THTTPInvoke::THTTPInvoke() : TXMLInstruction("THTTPInvoke"), HTTP(std::make_unique<TXMLHTTP>()) {
  // The body is form-encoded by the instruction, and peers read it so.
  HTTP->ContentType = "application/x-www-form-urlencoded";
  // Each handler tests its switch again when it fires, since the switch may have gone off after
  // the handler was bound. It also asks for the request at that moment, so a line goes to the
  // request then running.
  const auto bind = [this](std::atomic<bool>& on, auto trace) -> TClientTrace {
    return {&on, [this, &on, trace](TXMLHTTP&, const std::string& text) {
              if (!on) return;
              const auto request = GetXMLRequest();
              trace(TraceLog.load(), XMLInstruction::Traced(request.get()), "TXMLHTTP", text);
            }};
  };
  // The order error, warning, info, detail must match the events array in BindClientTraces, which
  // pairs the two by index.
  clientTraces_ = {bind(TraceErrorOn, TraceError), bind(TraceWarningOn, TraceWarning),
                   bind(TraceInfoOn, TraceInfo), bind(TraceDetailOn, TraceDetail)};
  BindClientTraces();
}

// Gives the client a handler for each trace level that is on and none for a level that is off. It
// runs at construction and again before each synchronous request, because the switches can change
// while the instruction lives.
void THTTPInvoke::BindClientTraces() {
  TXMLHTTP::TTraceEvent* const events[] = {&HTTP->OnTraceError, &HTTP->OnTraceWarning,
                                           &HTTP->OnTraceInfo, &HTTP->OnTraceDetail};
  for (size_t i = 0; i < clientTraces_.size(); ++i) {
    TClientTrace& trace = clientTraces_[i];
    const bool on = trace.on->load();
    // bound holds the state set last, so a level whose switch has not moved costs no assignment.
    if (on == trace.bound) continue;
    *events[i] = on ? trace.event : nullptr;
    trace.bound = on;
  }
}

THTTPInvoke::~THTTPInvoke() = default;

void THTTPInvoke::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "THTTPInvoke.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    const auto read = [&](const char* name) {
      return XMLInstruction::GetElementValue(*node, name);
    };
    AppendResponse = WideUpperCase(read("AppendResponse")) != "FALSE";
    // Async needs an explicit "true", while AppendResponse above is on unless it says "false".
    Async = WideUpperCase(read("Async")) == "TRUE";
    Delay = XMLUtils::StrToIntDef(read("Delay"), 1000);
    Method = WideUpperCase(read("Method"));
    OutputDestination = WideUpperCase(read("OutputDestination"));
    OutputFieldName = read("OutputFieldName");
    Params = node->Select("Params/Param");
    HTTPPassword = WideUpperCase(read("HTTPPassword"));
    HTTPUserName = WideUpperCase(read("HTTPUserName"));
    URL = read("URL");
    Select = read("Select");
  });
}

void THTTPInvoke::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                            const IXMLCursor::Ref& output) {
  Stats.CountFetches(1);
  std::string url = ExpandURL(context);
  if (!url.empty()) {
    // For POST this fills HTTP->FormFields and returns nothing; for GET it returns the query. It
    // must therefore run before the send and before the fields are copied to the thread.
    const std::string query = BuildParams(context, input);
    if (Method == "GET" && !query.empty())
      url += (url.find('?') == std::string::npos ? "?" : "&") + query;
    if (Async) {
      // The thread has its own client and gets its own form fields, because this instruction may
      // refill HTTP->FormFields in its next run before the delayed request is sent. The answer
      // reaches neither the context nor the output.
      auto thread = std::make_unique<THTTPInvokeThread>();
      thread->SetInfos("Method[" + Method + "] URL[" + HTTPInvoke::MaskURLUserInfo(url) + "]");
      thread->SetFreeOnTerminate(true);
      thread->UserName = HTTPUserName;
      thread->Password = HTTPPassword;
      thread->Delay = Delay;
      thread->Method = Method;
      thread->URL = url;
      thread->FormFields.Assign(HTTP->FormFields);
      // Until here the unique_ptr frees the thread if a step fails. From Resume on the thread
      // frees itself when it ends, which may be at once, so it must not be touched afterwards.
      thread.release()->Resume();
    } else {
      BindClientTraces();
      if (TraceDetailOn) TraceBefore(url);
      const std::string response = SendRequest(*HTTP, Method, url, HTTPPassword, HTTPUserName);
      if (TraceDetailOn) {
        const auto request = GetXMLRequest();
        TraceDetail(TraceLog.load(), XMLInstruction::Traced(request.get()), Operation,
                    "After HTTPInvoke - Name=" + Name + " URL=" + XMLHTTP::MaskPasswords(url) +
                        " Response=" + response);
      }
      // The context gets the response as received, even an empty one. This does not depend on
      // AppendResponse, so one run can fill both the context and the output.
      if (OutputDestination == "CONTEXT") context->SetValue(OutputFieldName, response);
      if (AppendResponse) AppendTheResponse(response, context, output);
    }
  }
  // After a synchronous request the children can use the response; after an asynchronous one they
  // run without waiting for it.
  TXMLInstruction::DoProcess(context, input, output);
}

std::string THTTPInvoke::ExpandURL(IXMLContext* context) const {
  const size_t originEnd = OriginEnd(URL);
  // The scheme and host part is expanded from these application-wide parameters and not from the
  // request's context, so a context value cannot choose the server that is called.
  IXMLContext* trusted = XMLApplication ? XMLApplication->GlobalParams.get() : nullptr;
  // What the configuration alone gives is written as it stands; a value from the request is one
  // piece of the address, escaped (UTF-8), so that it can neither add a parameter, a path or a
  // fragment nor make the address invalid.
  const auto value = [&](std::string_view macro) {
    // The macro is expanded with the request's context and again with the global parameters; equal
    // results count as configuration. A context value "a/b&c" that differs becomes "a%2Fb%26c".
    std::string text = XMLApp::ExpandParams(macro, context);
    if (text == XMLApp::ExpandParams(macro, trusted)) return text;
    return platform::os::PercentEscaped(text, kEscapedInValues);
  };
  const std::string url =
      XMLApp::ExpandParams(std::string_view(URL).substr(0, originEnd), trusted) +
      XMLApp::ReplaceMacros(std::string_view(URL).substr(originEnd), value);
  // Tested after expansion, since the scheme may itself come from a macro. An empty address
  // passes, and DoProcess then sends nothing.
  if (!url.empty() && !platform::os::StartsWithAsciiText(url, "http://") &&
      !platform::os::StartsWithAsciiText(url, "https://"))
    throw Exception("THTTPInvoke.DoProcess - Only http and https URLs can be sent: " +
                    HTTPInvoke::MaskURLUserInfo(url));
  return url;
}

std::string THTTPInvoke::BuildParams(IXMLContext* context, const IXMLCursor::Ref& input) {
  // The client lives as long as the instruction, so fields left from an earlier run would
  // otherwise be sent again.
  HTTP->FormFields.Clear();
  std::string query;
  if (!Params) return query;
  for (Params->First(); !Params->Eof(); Params->Next()) {
    const std::string name = Params->GetValue("Name");
    std::string value = input && !input->Eof() ? input->GetValue(name) : std::string();
    // An empty input value is treated like a missing one, so the context's value wins over it.
    if (value.empty()) value = context->GetValue(name);
    if (Method == "POST") {
      HTTP->FormFields.SetValues(name, URLEncode(value));
    } else if (Method == "GET") {
      // The separator goes between pairs only; DoProcess adds the leading "?" or "&".
      if (!query.empty()) query += '&';
      query += name + "=" + URLEncode(value);
    }
  }
  return query;
}

// A GET has no form fields at this point, so its parameters show up only within the address.
void THTTPInvoke::TraceBefore(const std::string& url) const {
  std::string line =
      "Before HTTPInvoke - Name=" + Name + " URL=" + XMLHTTP::MaskPasswords(url) + " Params:";
  for (int i = 0; i < HTTP->FormFields.Count(); ++i) line += " " + TracedField(HTTP->FormFields, i);
  const auto request = GetXMLRequest();
  TraceDetail(TraceLog.load(), XMLInstruction::Traced(request.get()), Operation, line);
}

void THTTPInvoke::AppendTheResponse(const std::string& response, IXMLContext* context,
                                    const IXMLCursor::Ref& output) const {
  // A response of blanks alone is no error and adds nothing to the output.
  const std::string text = SQLDefs::Trim(response);
  if (text.empty()) return;
  const auto document = MakeRef<TXMLCursor>();
  // Prefixes are removed before parsing, so Select names an element as "Item" where the service
  // sent "p:Item".
  document->LoadXML(StripNamespaces(text));
  HTTPInvoke::AppendNodes(document, XMLApp::ExpandParams(Select, context), output);
}

// The value is encoded from its ANSI bytes: where the ANSI page is Windows-1252, an e with an
// acute accent becomes %E9 and not %C3%A9. ExpandURL differs here, as it escapes UTF-8 bytes.
std::string THTTPInvoke::URLEncode(std::string_view text) {
  return XMLHTTP::URLEncode(platform::os::Utf8ToAnsi(text), "!$'()*-.@_", true);
}

std::string THTTPInvoke::StripNamespaces(std::string_view text) {
  std::string result(text);
  constexpr std::string_view kDefault = "xmlns=\"";
  // Only the first default namespace goes, along with the character before it, so no double blank
  // is left: a xmlns="u" b="1" becomes a b="1".
  if (const size_t at = result.find(kDefault); at != std::string::npos) {
    const size_t close = result.find('"', at + kDefault.size());
    if (close != std::string::npos) {
      const size_t from = at > 0 ? at - 1 : 0;
      result.erase(from, close + 1 - from);
    }
  }
  constexpr std::string_view kPrefixed = "xmlns:";
  // The declarations are looked up in the untouched text while result is changed, so the positions
  // stay valid. Only the prefixes in start and end tags are removed; the xmlns: declarations and
  // prefixed attributes stay.
  for (size_t at = text.find(kPrefixed); at != std::string_view::npos;
       at = text.find(kPrefixed, at + kPrefixed.size())) {
    const size_t equals = text.find('=', at + kPrefixed.size());
    if (equals == std::string_view::npos) break;
    const std::string prefix(text.substr(at + kPrefixed.size(), equals - at - kPrefixed.size()));
    // SOAP-ENV elements keep their prefix, so a Select that addresses them must include it.
    if (prefix == "SOAP-ENV" || prefix.empty()) continue;
    for (const auto& [from, to] : {std::pair{"</" + prefix + ":", std::string("</")},
                                   std::pair{"<" + prefix + ":", std::string("<")}}) {
      for (size_t hit = result.find(from); hit != std::string::npos;
           hit = result.find(from, hit + to.size()))
        result.replace(hit, from.size(), to);
    }
  }
  return result;
}

// Used by the synchronous path and by the background thread, each with its own client. The
// credentials are set anew on each call, so none remain from an earlier one.
std::string THTTPInvoke::SendRequest(TXMLHTTP& client, std::string_view method,
                                     const std::string& url, const std::string& password,
                                     const std::string& userName) {
  client.UserName = userName;
  client.Password = password;
  // Another method sends nothing and gives an empty response instead of an error.
  if (method != "POST" && method != "GET") return {};
  std::string response = method == "POST" ? client.Post(url) : client.Get(url);
  // An error page is no answer: the gram would go on with it as the service's data.
  if (client.StatusCode() >= 400)
    throw Exception("THTTPInvoke.SendRequest - " + HTTPInvoke::MaskURLUserInfo(url) +
                    " answered with HTTP status " + std::to_string(client.StatusCode()));
  return response;
}

// --- THTTPInvokeThread ---

THTTPInvokeThread::THTTPInvokeThread() : TXMLThread("THTTPInvokeThread") {
  // The copied form fields were already encoded by BuildParams, so this client must announce the
  // same content type as the instruction's own.
  http_.ContentType = "application/x-www-form-urlencoded";
}

void THTTPInvokeThread::Execute() {
  // The wait, in milliseconds, happens on this thread and does not hold up the request that
  // started it; 0 or less sends at once.
  if (Delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Delay));
  try {
    http_.FormFields.Assign(FormFields);
    THTTPInvoke::SendRequest(http_, Method, URL, Password, UserName);
  } catch (const std::exception& e) {
    // No caller waits for this thread, so the failure goes to a log file. User names and passwords
    // inside the address are masked there.
    HTTPInvoke::WriteAsyncErrorLog(std::string(e.what()) + "\r\nTHTTPInvokeThread.Execute - " +
                                   URL + " " + UserName);
  }
}

// --- The asynchronous error log ---

void HTTPInvoke::AppendNodes(const IXMLCursor::Ref& nodes, std::string_view select,
                             const IXMLCursor::Ref& output) {
  output->AppendXMLCursor(select.empty() ? nodes : nodes->Select(select));
  output->Last();
}

std::string HTTPInvoke::MaskURLUserInfo(std::string_view text) {
  std::string result(text);
  for (size_t at = result.find("://"); at != std::string::npos; at = result.find("://", at + 3)) {
    const size_t start = at + 3;
    const size_t end = std::min(result.find_first_of("/?#\"'<> \t\r\n", start), result.size());
    if (end == start) continue;
    // The last '@' before the end of the host part counts, so a password that contains '@' is
    // covered whole, while an '@' in the path is left alone.
    const size_t user = result.rfind('@', end - 1);
    if (user == std::string::npos || user < start) continue;
    result.replace(start, user - start, "...");
  }
  return result;
}

void HTTPInvoke::WriteAsyncErrorLog(std::string_view text) noexcept {
  try {
    const TXMLApplication* application = XMLApplication;
    // Without a root path there is no folder for the log, and the message is dropped.
    if (application == nullptr || application->RootPath.empty()) return;
    const std::string xml =
        "<Log><LogItem>" + XMLUtils::XMLAttributeValue(MaskURLUserInfo(text)) + "</LogItem></Log>";
    // Held from the choice of the name until the file is saved. Otherwise two threads could both
    // find the same name free and one log would overwrite the other.
    const std::lock_guard<std::mutex> hold(asyncLogLock);
    const std::string unique =
        application->RootPath + "Log/" + XMLUtils::UniqueFileName("yyyymmdd", ".log");
    std::string fileName = unique;
    // The 4 is the length of ".log", which is cut off so that the number goes in before it.
    for (int n = 2; XMLUtils::FileExists(fileName); ++n)
      fileName = unique.substr(0, unique.size() - 4) + "_" + std::to_string(n) + ".log";
    XMLUtils::SaveXMLWithEncoding(xml, fileName);
  } catch (...) {
    // the log is the last resort: nothing is left to report a failure to
  }
}

}  // namespace zolt
