// The output document of a service run and the standard sections around the gram's results:
// ZOLT_Params (the page parameters before the gram, the messages and extra names after it),
// ZOLT_Fakes, the profile, the aliases and the session document.

#include <string>
#include <string_view>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Service/XMLService.h"
#include "Source/Server/Service/XMLServiceSupport.h"
#include "platform/os/CodePage.h"
#include "platform/os/DateTime.h"
#include "platform/os/RegionalSettings.h"
#include "platform/os/Unicode.h"
#include "platform/xmldom/Document.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

constexpr std::string_view kDocumentTemplate = "<?xml version=\"1.0\"?><document></document>";
constexpr std::string_view kEnvelopeHead =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:tns=\"";
constexpr std::string_view kEnvelopeTail = "\"><SOAP-ENV:Body></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// ZOLT_Fake asks for that many filler elements; more than this is refused rather than built.
constexpr int kMaxFakes = 1000;

// The envelope whose tns prefix names the service's WSDL target namespace. The host name comes
// from the request, so it is escaped: it can only ever be the attribute's text.
std::string Envelope(IXMLContext& context) {
  const std::string ns =
      "http://" + context.GetValue("ZOLT_Host") + context.GetValue("ZOLT_ScriptName") + "/wsdl";
  return std::string(kEnvelopeHead) + XMLUtils::XMLAttributeValue(ns) + std::string(kEnvelopeTail);
}

// The parsed output document template, copied for each run: a copy is the very document a parse
// gives, at a fraction of the cost. Only read once built, so every thread may copy it at once.
const platform::xmldom::Document& DocumentTemplate() {
  static const Ref<platform::xmldom::Document> parsed = [] {
    Ref<platform::xmldom::Document> document = XMLCursor::CreateDOMDocument();
    XMLCursor::RaiseParseError(document->LoadXML(kDocumentTemplate));
    return document;
  }();
  return *parsed;
}

// The document's root element; the gram may have moved the caller's cursor anywhere.
IXMLCursor::Ref RootElement(const IXMLCursor::Ref& document) {
  const IXMLCursor::Ref top = document->RootCursor();
  if (!top || top->Eof())
    throw Exception("TXMLService.CreateDocument - The output document is empty");
  return top->Select("/*");
}

bool StandardParamsOff(IXMLContext& context) {
  return context.GetValue("ZOLT_StandardParams") == "0";
}

// The browser family the style sheets tell apart; no user agent at all is taken for the first.
std::string NavigatorName(std::string_view userAgent) {
  if (userAgent.empty()) return "MSIE";
  if (userAgent.find("MSIE") != std::string_view::npos) return "MSIE";
  if (userAgent.find("Safari") != std::string_view::npos) return "Safari";
  if (userAgent.find("Mozilla") != std::string_view::npos &&
      userAgent.find("compatible") == std::string_view::npos)
    return "Mozilla";
  return {};
}

std::string NavigatorVersion(std::string_view userAgent) {
  if (userAgent.empty()) return "5";
  if (userAgent.find("5.") != std::string_view::npos) return "5";
  if (userAgent.find("4.") != std::string_view::npos) return "4";
  return {};
}

// A query-string value: the UTF-8 bytes, as the host decodes query strings, letters, digits and
// !$'()*-._@ kept, a blank as '+', every other byte as '%' and two lower-case hex digits.
std::string EncodeNavigationValue(std::string_view value) {
  static constexpr std::string_view kKept = "!$'()*-._@";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

// Paging positions and the search text are left out of the links a page builds.
bool KeptOutOfNavigation(const std::string& name) {
  const std::string upper = platform::os::UpperCase(name);
  return upper.find("_STARTINGROW") != std::string::npos || upper == "ZOLT_SEARCHSTRING";
}

void AppendItem(std::string& list, std::string_view name, std::string_view value) {
  if (!list.empty()) list.push_back('&');
  list.append(name);
  list.push_back('=');
  list.append(value);
}

// The number of ZOLT_Fake elements asked for: 0 for a value that is no decimal integer or is
// negative. More than kMaxFakes, however many digits, fails.
int FakeCount(std::string_view value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (const char c : digits)
    if (c < '0' || c > '9') return 0;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  const int count = digits.size() > 4 ? kMaxFakes + 1 : std::stoi(std::string(digits));
  if (count > kMaxFakes) throw Exception("ZOLT_Fake exceeds 1000: " + std::string(value));
  return count;
}

// A user comment shown as HTML: its line breaks get "<br>" unless the writer put them there.
std::string UserCommentHTML(const std::string& comment) {
  if (comment.find("<br>\r\n") != std::string::npos) return comment;
  std::string out;
  out.reserve(comment.size() + comment.size() / 8);
  size_t from = 0;
  for (size_t at = comment.find("\r\n"); at != std::string::npos; at = comment.find("\r\n", from)) {
    out.append(comment, from, at - from);
    out.append("<br>\r\n");
    from = at + 2;
  }
  out.append(comment, from);
  return out;
}

// The clock that dates the request.
const platform::os::Clock& WallClockOf(IXMLRequest2& request) {
  if (const TXMLRequest* instance = request.GetInstance()) return instance->WallClock();
  return XMLApplication != nullptr ? *XMLApplication->WallClock : platform::os::SystemClock();
}

// Times one standard section into its record, also when the section fails: the first section
// of a run books a new call, the later ones add to it. Nothing while timing statistics are off.
class TSectionTiming {
 public:
  TSectionTiming(TStats& stats, bool newCall)
      : stats_(stats),
        newCall_(newCall),
        start_(XMLCursor::TimingStatsOn ? XMLUtils::PerformanceCounter() : 0) {}
  ~TSectionTiming() {
    if (!XMLCursor::TimingStatsOn) return;
    if (newCall_)
      XMLUtils::UpdateStats(stats_, start_);
    else
      XMLUtils::UpdateStatsLastCall(stats_, start_);
  }
  TSectionTiming(const TSectionTiming&) = delete;
  TSectionTiming& operator=(const TSectionTiming&) = delete;

 private:
  TStats& stats_;
  bool newCall_;
  int64_t start_;
};

}  // namespace

void TXMLService::CreateOutputDoc(const IXMLCursor::Ref& outputDoc, IXMLCursor::Ref& document,
                                  IXMLCursor::Ref& container, bool& callerOutput) {
  const Ref<IXMLContext> context = GetXMLRequest()->Context();
  if (outputDoc) {
    callerOutput = true;
    if (context->GetValue("ZOLT_SkipContainer") == "1") {
      container = outputDoc;
    } else {
      const std::string name = context->GetValue("ZOLT_ContainerName");
      container = outputDoc->AppendChild(name.empty() ? "document" : name, "");
    }
    document = container;
    return;
  }
  callerOutput = StandardParamsOff(*context);
  const Ref<TXMLCursor> cursor = MakeRef<TXMLCursor>();
  document = cursor;
  if (platform::os::UpperCase(context->GetValue("ZOLT_OutputFormat")) != "SOAP") {
    cursor->LoadCopy(DocumentTemplate());
    container = document;
    InsertZOLT_Params(document);
    return;
  }
  document->LoadXML(Envelope(*context));
  const IXMLCursor::Ref body = document->Select("*[local-name()='Body']");
  container = body->AppendChild(context->GetValue("ZOLT_SOAPBodyElementName"), "");
}

void TXMLService::InsertZOLT_Params(const IXMLCursor::Ref& document) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  if (XSL().empty() || StandardParamsOff(*context)) return;
  const TSectionTiming timing(StandardParamsStats, true);
  XMLService::WithContextLine(
      *this, "TXMLService.CreateDocument.InsertZOLT_Params - Name=", Name, [&] {
        const IXMLCursor::Ref params = RootElement(document)->AppendChild("ZOLT_Params", "");
        const auto value = [&](std::string_view name) { return context->GetValue(name); };
        // The fixed names differ from one another and are valid element names: each is
        // appended to the fresh element without looking for one of the same name. Only once a
        // group field (any name) has been written may a later name meet an earlier element.
        bool mayRepeat = false;
        const auto put = [&](std::string_view name, const std::string& text) {
          if (mayRepeat)
            params->SetValue(name, text);
          else
            params->AddChild(name, text);
        };
        const auto putIfAny = [&](std::string_view name, const std::string& text) {
          if (!text.empty()) put(name, text);
        };
        const auto putContext = [&](std::initializer_list<std::string_view> names) {
          for (const std::string_view name : names) put(name, value(name));
        };
        const auto putInitParams = [&](std::initializer_list<std::string_view> names) {
          for (const std::string_view name : names) put(name, XMLService::InitParam(name));
        };

        put("ZOLT_Date",
            platform::os::FormatDateTime("yyyy/mm/dd hh:nn:ss", WallClockOf(*request).Now(),
                                         *platform::os::CurrentRegionalSettings()));
        put("ZOLT_RequestNo", std::to_string(request->GetRequestNo()));
        put("ZOLT_XMLModule", ModuleName);
        put("ZOLT_Action", Name);
        const std::string userAgent = value("ZOLT_UserAgent");
        putIfAny("ZOLT_NavigatorName", NavigatorName(userAgent));
        putIfAny("ZOLT_NavigatorVersion", NavigatorVersion(userAgent));
        putInitParams({"ZOLT_InstanceName"});
        putContext({"ZOLT_HTTPS", "ZOLT_Host", "ZOLT_ScriptName"});

        std::string inputParams, navigationParams;
        for (int i = 0; i < InputParams().Count(); ++i) {
          const std::string& name = InputParams().Strings(i);
          if (name.empty()) continue;
          const std::string text = value(name);
          if (text.empty()) continue;
          AppendItem(inputParams, name, text);
          if (!KeptOutOfNavigation(name))
            AppendItem(navigationParams, name, EncodeNavigationValue(text));
        }
        put("ZOLT_InputParams", inputParams);
        context->SetValue("ZOLT_InputParams", inputParams);
        put("ZOLT_NavigationParams", navigationParams);

        std::string portal = XMLService::InitParam("ZOLT_Portal");
        const bool absolute = portal.find("://") != std::string::npos;
        put("ZOLT_AbsolutePortal", absolute ? "1" : "0");
        if (absolute && !portal.ends_with('/')) portal.push_back('/');
        put("ZOLT_Portal", portal);

        putContext({"ZOLT_Skin", "ZOLT_Pictos"});
        putInitParams({"ZOLT_TrapJavascriptError"});
        putContext({"ZOLT_DisplayTabControl", "ZOLT_DisplayTabs", "ZOLT_DisplayToolbar",
                    "ZOLT_DisplayPageTitle", "ZOLT_DisplayActionMenu", "ZOLT_DisplayButtonRollover",
                    "ZOLT_DisplayToolbarRollover"});
        putIfAny("ZOLT_MarginLeft", value("ZOLT_MarginLeft"));
        putIfAny("ZOLT_MarginTop", value("ZOLT_MarginTop"));
        putContext({"ZOLT_ReadOnly", "ZOLT_Culture"});
        put("ZOLT_Language", platform::os::UpperCase(value("ZOLT_Language")));
        putContext({"ZOLT_UserID", "ZOLT_UserName", "ZOLT_Authenticated", "ZOLT_Resource"});

        // The group flags the authentication step stores under each group's field name.
        if (XMLApplication != nullptr)
          for (const auto& [id, field] : XMLApplication->GroupFields())
            if (!field.empty()) {
              params->SetValue(field, value(field));
              mayRepeat = true;
            }
        putInitParams({"ZOLT_PoweredBy", "ZOLT_PoweredByURL", "ZOLT_RegisteredEmail",
                       "ZOLT_RegisterURL", "ZOLT_ProductName", "ZOLT_UseZOLT_Action"});
      });
}

void TXMLService::AppendZOLT_Params(const IXMLCursor::Ref& document) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  if (XSL().empty() || StandardParamsOff(*context)) return;
  const TSectionTiming timing(StandardParamsStats, false);
  XMLService::WithContextLine(
      *this, "TXMLService.CreateDocument.AppendZOLT_Params - Name=", Name, [&] {
        const IXMLCursor::Ref root = RootElement(document);
        if (const IXMLCursor::Ref profile = request->ProfileDoc(); profile && !profile->Eof())
          root->AppendXMLCursor(profile);

        IXMLCursor::Ref params = root->Select("ZOLT_Params");
        if (params->Count() == 0) params = root->AppendChild("ZOLT_Params", "");

        for (const std::string_view name : {"ZOLT_Exception", "ZOLT_Warning", "ZOLT_Info"}) {
          const std::string id = context->GetValue(name);
          if (id.empty()) continue;
          const std::string text = XMLApplication != nullptr ? XMLApplication->GetMessage(
                                                                   id, request.get(), context.get())
                                                             : id;
          if (!text.empty()) params->SetValue(name, text);
        }

        std::string session;
        if (const IXMLCursor::Ref doc = request->Session(); doc && doc->Document())
          session = XMLUtils::BinToHexString(platform::os::Utf8ToAnsi(doc->XML()));
        params->SetValue("ZOLT_RequestSession", session);

        if (const std::string comment = context->GetValue("ZOLT_UserComment"); !comment.empty())
          params->SetValue("ZOLT_UserComment", UserCommentHTML(comment));

        if (XMLApplication != nullptr) {
          const TWideStrings& names = XMLApplication->StandardParamNames;
          for (int i = 0; i < names.Count(); ++i) {
            const std::string& name = names.Strings(i);
            std::string text = context->GetValue(name);
            if (text.empty()) text = XMLService::InitParam(name);
            params->SetValue(name, text);
          }
        }

        if (const std::string fake = context->GetValue("ZOLT_Fake"); !fake.empty()) {
          const int count = FakeCount(fake);
          const IXMLCursor::Ref fakes = root->AppendChild("ZOLT_Fakes", "");
          for (int i = 1; i <= count; ++i) fakes->AppendChild("ZOLT_Fake", std::to_string(i));
        }
      });
}

void TXMLService::AddAliases(const IXMLCursor::Ref& document) {
  XMLService::WithContextLine(*this, "TXMLService.CreateDocument - AddAliases - Name=", Name, [&] {
    if (StandardParamsOff(*GetXMLRequest()->Context())) return;
    if (XMLApplication == nullptr) return;
    if (IXMLCursor* aliases = XMLApplication->GetAliases())
      RootElement(document)->AppendXMLCursor(IXMLCursor::Ref(aliases));
  });
}

void TXMLService::AddSession(const IXMLCursor::Ref& document) {
  if (const IXMLCursor::Ref session = GetXMLRequest()->Session())
    RootElement(document)->AppendXMLCursor(session);
}

}  // namespace zolt
