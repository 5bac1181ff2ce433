// The answers to a failed request: the application's OnException event, the short answers of
// routine exits, and the full treatment of faults (exception document, error page, error log
// file, system log).

#include <iostream>
#include <mutex>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHTTP.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsErrorXML.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Dispatch/XMLAppDispatchSupport.h"
#include "platform/os/CodePage.h"
#include "platform/os/Unicode.h"

namespace zolt {

using platform::automation::Ref;
using namespace XMLAppDispatch;

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kShortPage = "<html><body>%s</body></html>";
constexpr std::string_view kSoapFault =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>"
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
    "<faultstring>%s</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

std::string InitParam(const TXMLApplication& app, std::string_view name) {
  return app.InitParams ? app.InitParams->GetValue(name) : std::string();
}

// pattern with its one %s replaced by the message, escaped for markup.
std::string WithMessage(std::string_view pattern, std::string_view message) {
  const size_t at = pattern.find("%s");
  return std::string(pattern.substr(0, at)) + XMLUtils::EscapeMarkup(message) +
         std::string(pattern.substr(at + 2));
}

std::string ClassNameOf(const std::exception& error) {
  if (const auto* e = dynamic_cast<const Exception*>(&error)) return e->ClassName();
  return "Exception";
}

// Takes out of list, for each hidden name in order, the first item of that name.
void Reduce(TWideStrings& list, const TWideStrings& hiddenNames) {
  for (int i = 0; i < hiddenNames.Count(); ++i) {
    const int index = list.IndexOfName(hiddenNames.Strings(i));
    if (index >= 0) list.Delete(index);
  }
}

// A value's share of a dump: a client's huge field says what it is in its first bytes, and whole
// it would spend the day's error-log bytes in a few requests.
constexpr size_t kDumpedValueBytes = 8 * 1024;

void CutLongValues(TWideStrings& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const std::string value = list.ValueFromIndex(i);
    if (value.size() <= kDumpedValueBytes) continue;
    const size_t kept = platform::os::Utf8PieceEnd(value, kDumpedValueBytes);
    list.SetValueFromIndex(
        i, value.substr(0, kept) + " ... (" + std::to_string(value.size() - kept) + " bytes more)");
  }
}

std::string Dump(const TWideStrings& list, std::string_view rootName) {
  std::string xml;
  XMLUtils::StringsToXML(list, rootName, "ContextItem", xml);
  return xml;
}

std::string CDATAElement(std::string_view name, std::string_view value) {
  return XMLUtils::ElementXML(name, "<![CDATA[" + XMLUtils::EscapeCDATA(value) + "]]>");
}

// The four dumps of a request, complete (for the error log file) and reduced by the hidden
// names (for the exception document, which shows them only to the supervisor: anyone else would
// read the server's settings, other clients' values and the internals of the failure).
struct TDumps {
  std::string Complete;
  std::string Reduced;
};

TDumps MakeDumps(const TXMLApplication& app, IXMLRequest2& request) {
  TWideStrings initParams;
  if (app.InitParams) XMLUtils::ContextToStrings(initParams, *app.InitParams);
  TWideStrings context;
  XMLUtils::ContextToStrings(context, *request.Context());
  const struct {
    std::string_view root;
    const TWideStrings& list;
  } lists[] = {
      {"InitParams", initParams},
      {"Cookies", request.GetCookies()},
      {"HTTPParams", request.GetHTTPFields()},
      {"CurrentContext", context},
  };
  const bool supervisor = request.IsSupervisor();
  TDumps dumps;
  for (const auto& each : lists) {
    TWideStrings masked;
    masked.Assign(each.list);
    XMLUtils::MaskSecretValues(masked);
    CutLongValues(masked);
    dumps.Complete += Dump(masked, each.root);
    dumps.Complete += kCRLF;
    if (!supervisor)
      masked.Clear();
    else
      Reduce(masked, app.HiddenNames);
    dumps.Reduced += Dump(masked, each.root);
    dumps.Reduced += kCRLF;
  }
  return dumps;
}

// Whether name, from the request's values, stays below the folder it is joined to.
bool IsContainedName(std::string_view name) {
  if (name.empty() || !XMLUtils::IsRelativePath(name)) return false;
  // Any folder will do: only the climbing of ".." matters.
  return XMLUtils::IsPathInside("/logs/" + XMLUtils::BackslashesToSlashes(name), "/logs");
}

// The codes by which a request is refused for who its caller is, or for the site that sent
// it: the caller's own doing, not the server's fault.
bool IsRefusal(std::string_view code) {
  for (std::string_view refusal :
       {"ZOLT_AUTHENTICATION_REQUIRED", "ZOLT_AUTHENTIFICATION_REQUIRED", "ZOLT_UNKNOWN_USER",
        "ZOLT_ACCESS_DENIED", "ZOLT_CROSS_SITE_REQUEST", "ERR_NOT_LOGGED_IN",
        "ZOLT_ADM_AUTHENTIFICATION_REQUIRED", "ZOLT_ADM_CROSS_SITE_REQUEST"})
    if (code == refusal) return true;
  return false;
}

// A refusal of the application's own checks (not the console's, whose error page asks for the
// supervisor): the page that sends the caller to the login form, which returns to the refused
// page once the login passed.
bool IsLoginRefusal(std::string_view code) {
  return IsRefusal(code) && !code.starts_with("ZOLT_ADM_");
}

std::string LoginRefusalPage(std::string_view message, std::string_view refusedURL) {
  const std::string login = "/ZOLT_FormLogin?ZOLT_BaseHREF=" + XMLHTTP::URLEncode(refusedURL);
  return "<html><body><p>" + XMLUtils::EscapeMarkup(message) + "</p><p><a href=\"" +
         XMLUtils::EscapeMarkup(login) + "\">Log in</a></p></body></html>";
}

// The HTTP status of an error answer: a client must not take it for a page. A refusal is
// forbidden; an action that no component serves (or none at all) is not found; a request that
// found no free collection, or whose wait was ended, may be tried again; anything else is the
// server's fault.
int ErrorStatusOf(const std::exception& error) {
  if (IsRefusal(error.what())) return 403;
  if (dynamic_cast<const EZOLTExit*>(&error) == nullptr) return 500;
  const std::string_view message = error.what();
  if (message.starts_with("Component \"") && message.ends_with("\" not found.")) return 404;
  if (message == "BLANK_ACTION_AT_XMLCOLLECTIONDISPATCHREQUEST") return 404;
  for (std::string_view busy :
       {"WAIT_TIMEOUT", "Timeout", "WAIT_ABANDONED", "RequestKilled", "REQUEST_KILLED"})
    if (message == busy) return 503;
  return 500;
}

std::string LogItemXML(std::string_view message) {
  return "<LogItem><![CDATA[" + XMLUtils::EscapeCDATA(message) + "]]></LogItem>";
}

// The request's error list as the exception document shows it: whole to the supervisor, only
// its first entry (the exception's message, as shown) to anyone else, without the calls it
// went through.
std::string ShownLogXML(IXMLRequest2& request, std::string_view message, std::string_view shown,
                        bool supervisor) {
  std::string xml = request.LogXML();
  if (supervisor) return xml;
  const std::string first = LogItemXML(message);
  constexpr std::string_view kItems = "<LogItems>";
  const size_t items = xml.find(kItems) + kItems.size();
  const bool firstIsMessage = xml.compare(items, first.size(), first) == 0;
  xml.resize(items);
  if (firstIsMessage) xml += LogItemXML(shown);
  return xml + "</LogItems>";
}

void SendSoapFault(IXMLRequest2& request, std::string_view message) {
  // SOAP over HTTP answers every fault with 500: that is where its clients read one, whatever
  // the failure (an operation no action serves included).
  request.SetStatusCode(500);
  request.SetContentType("text/xml");
  request.SetContent(WithMessage(kSoapFault, message));
}

}  // namespace

void TXMLApplication::HandleException(const std::exception& error, IXMLRequest2* request) noexcept {
  if (request == nullptr) return;
  try {
    Detail(request, "begin HandleException");
    const std::string message = error.what();
    request->InsertLogError(message);
    if (InitParam(*this, "ZOLT_LogRequest") == "1")
      Error(request, "TXMLApplication.HandleException for exception: " + message);

    // The application's OnException event may take the failure over.
    bool handled = false;
    {
      const TDebugStep step(request, "OnException");
      TXMLApplicationOnExceptionEventArgs args;
      const auto call = [&](const std::string& name, const std::function<void()>& body) {
        const auto item = step.Event(name);
        args.ExceptionMessage = message;
        args.Handled = handled;
        body();
        handled = args.Handled;
        return handled;
      };
      RaiseApplicationEvent(
          TXMLApplicationEvent::OnException,
          [&](TCustomXMLApplicationEvents& component) {
            return call(component.Name(), [&] { component.DoException(GetInterface(), &args); });
          },
          [&](const std::string& moduleName, const TMethod& method) {
            const auto handler = method.As<TXMLApplicationExceptionEvent>();
            if (!handler) return false;
            return call(moduleName, [&] { handler(GetInterface(), &args); });
          });
    }
    if (handled) return;

    const Ref<IXMLContext> context = request->Context();
    // An error status the failed action set itself stays.
    if (request->GetStatusCode() < 400) request->SetStatusCode(ErrorStatusOf(error));
    if (dynamic_cast<const EZOLTExit*>(&error) == nullptr &&
        context->GetValue("ZOLT_FormError") != "0")
      AnswerInFull(error, request);
    else
      AnswerBriefly(error, request);
  } catch (const std::exception& e) {
    try {
      if (TraceWarningOn)
        Warning(request, "TXMLApplication.HandleException - Unhandled error: " + MessageOf(e));
    } catch (...) {
    }
  } catch (...) {
  }
}

std::string TXMLApplication::ShownMessage(std::string_view message, IXMLRequest2& request) const {
  // The server's folders are the supervisor's business; anyone else reads the application's
  // own file names, and no line quoted from a file that failed to parse (in the security or
  // databases file it holds password hashes, session keys and connection passwords).
  return request.IsSupervisor() ? std::string(message)
                                : XMLUtils::WithoutAbsolutePaths(
                                      XMLCursor::WithoutParseErrorSource(message), RootPath);
}

std::string TXMLApplication::RefusalText(const std::string& code, IXMLRequest2& request) {
  // The code stands when the messages file cannot say it: the refusal must go out.
  try {
    return GetMessage(code, &request, request.Context().get());
  } catch (const std::exception&) {
    return code;
  }
}

void TXMLApplication::AnswerBriefly(const std::exception& error, IXMLRequest2* request) {
  // Written in any case, as the answer's rendering reads it.
  const std::string format =
      platform::os::UpperCase(request->Context()->GetValue("ZOLT_OutputFormat"));
  const std::string shown = ShownMessage(error.what(), *request);
  if (format == "SOAP") {
    SendSoapFault(*request, shown);
  } else if (format == "XML") {
    XMLUtils::ErrorXML(*request,
                       ShownMessage(XMLUtils::ErrorXMLMessage(*request, error), *request));
  } else {
    request->SetCustomHeader("Cache-control", "no-cache");
    request->SetContent(WithMessage(kShortPage, shown));
  }
}

void TXMLApplication::AnswerInFull(const std::exception& error, IXMLRequest2* request) {
  const std::string message = error.what();
  const std::string shown = ShownMessage(message, *request);
  const Ref<IXMLContext> context = request->Context();
  request->SetCustomHeader("ExceptionClass", ClassNameOf(error));
  context->SetValue("ZOLT_SaveEventLog", InitParam(*this, "ZOLT_SaveEventLog") == "0" ? "0" : "1");
  std::string fileName = context->GetValue("ZOLT_ExceptionLogFileName");
  if (fileName.empty()) {
    fileName = XMLUtils::UniqueFileName("yyyymmdd", ".log");
    context->SetValue("ZOLT_ExceptionLogFileName", fileName);
  }

  // The logs are written whatever happens to the answer; its failure then goes on.
  std::string extra;
  std::exception_ptr failure;
  try {
    const TDumps dumps = MakeDumps(*this, *request);
    extra = dumps.Complete;
    if (platform::os::UpperCase(context->GetValue("ZOLT_OutputFormat")) == "SOAP") {
      SendSoapFault(*request, shown);
    } else {
      context->SetValue("ZOLT_Exception", shown);
      const std::string requestInfo =
          CDATAElement("URL",
                       XMLUtils::DumpedValue("Request.URL", context->GetValue("Request.URL"))) +
          std::string(kCRLF) +
          CDATAElement("Referer", XMLUtils::DumpedValue("Request.Referer",
                                                        context->GetValue("Request.Referer"))) +
          std::string(kCRLF) + CDATAElement("RemoteHost", context->GetValue("Request.RemoteHost")) +
          std::string(kCRLF);
      extra += requestInfo;
      extra += kCRLF;
      std::string document = "<document>";
      document += kCRLF;
      document += XMLUtils::ElementXML(
          "ContactEmail", XMLUtils::EscapeMarkup(InitParam(*this, "ZOLT_ContactEMail")));
      document += kCRLF;
      document += XMLUtils::ElementXML("LogFile", XMLUtils::EscapeMarkup(fileName));
      document += kCRLF;
      document += ShownLogXML(*request, message, shown, request->IsSupervisor());
      document += kCRLF;
      document += dumps.Reduced;
      document += requestInfo;
      document += "</document>";
      context->SetValue("ZOLT_ExceptionXML", document);
      const auto sendDocument = [&] {
        request->SetContentType("text/xml");
        request->SetContent(document);
      };
      try {
        TXMLCollectionPool* admin = FindPool("ZOLTAdm");
        if (context->GetValue("ZOLT_DisplayFormError") == "0") {
          sendDocument();
        } else if (IsLoginRefusal(message)) {
          request->SetContentType("text/html");
          request->SetCustomHeader("Cache-control", "no-cache");
          request->SetContent(
              LoginRefusalPage(RefusalText(message, *request), context->GetValue("Request.URL")));
        } else if (admin != nullptr && admin->Count() > 0) {
          context->SetValue("ExceptionMessage", shown);
          // The page's own failure must end in the XML answer, not in another page.
          context->SetValue("ZOLT_DisplayFormError", "0");
          DispatchRequest(request, "FormError");
        } else {
          request->SetContentType("text/html");
          request->SetCustomHeader("Cache-control", "no-cache");
          request->SetContent(WithMessage(kShortPage, shown));
        }
      } catch (const std::exception&) {
        sendDocument();
      }
      context->SetValue("ZOLT_ExceptionXML", "");
    }
  } catch (...) {
    failure = std::current_exception();
  }

  if (InitParam(*this, "ZOLT_SaveEventLogNT") == "1") ReportEventLog(message);
  if (context->GetValue("ZOLT_SaveEventLog") == "1")
    WriteRequestErrorLog(request,
                         "<Log>" + request->LogXML() + "<ExtraData>" + extra + "</ExtraData></Log>",
                         fileName);
  Detail(request, "end HandleException");
  if (failure) std::rethrow_exception(failure);
}

void TXMLApplication::WriteRequestErrorLog(IXMLRequest2* request, std::string_view text,
                                           std::string_view fileName) {
  // A name from the request's values never writes outside the log folder.
  const std::string name = IsContainedName(fileName) ? std::string(fileName)
                                                     : XMLUtils::UniqueFileName("yyyymmdd", ".log");
  const std::string logDir = InitParam(*this, "ZOLT_LogDir");
  const std::string path = XMLUtils::ExpandPath(XMLUtils::CombinePath(logDir, name), RootPath);
  // The folder of the day's files, as UniqueFileName names it.
  const std::string dayFolder = XMLUtils::ExpandPath(
      XMLUtils::CombinePath(logDir,
                            platform::os::FormatDateTime("yyyymmdd", XMLUtils::ClockDateTime())),
      RootPath);
  const std::string bytes = XMLUtils::XMLWithEncoding(text);
  // A request error is the application refusing what the client asked.
  const auto record = request != nullptr && !request->GetErrorCode().empty()
                          ? TErrorLogBudget::TRecord::Refusal
                          : TErrorLogBudget::TRecord::Fault;
  if (!errorLogBudget_.Take(dayFolder, bytes.size(), ErrorLogBytesPerDay, record)) {
    Error(request, "not written: " + path, "RequestError");
    return;
  }
  Error(request, path, "RequestError");
  try {
    // The record holds the request's cookies and context: readable by the server's user only.
    XMLUtils::WriteAnsiStringToFile(bytes, path, true);
  } catch (const std::exception& e) {
    // The answer names this file: the operator must learn that the failure is recorded nowhere.
    const std::string reason = MessageOf(e);
    // One write, so that requests failing at once do not mix their lines.
    std::cerr << "XMLServer: the error log " + path + " was not written: " + reason + "\n";
    Error(request, "not written: " + path + " - " + reason, "RequestError");
  }
}

void TXMLApplication::ReportEventLog(std::string_view message) {
  const std::lock_guard<std::mutex> hold(eventSourceLock_);
  if (!eventSource_)
    eventSource_ =
        platform::os::TEventLog::Open(InitParam(*this, "ZOLT_InstanceName"), EventLogSocket);
  if (eventSource_) eventSource_->ReportError(message);
}

}  // namespace zolt
