// TSoapOperation: the remote operation over HTTP, with the parameter list read from a WSDL.

#include <algorithm>
#include <limits>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Net/SoapOperation.h"
#include "platform/os/CodePage.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

constexpr std::string_view kCategory = "TSoapOperation";

// The HTTP client posts the envelope as 8-bit text in the system code page: the declaration and
// the content type say so, or the service would read its accented letters as UTF-8.
const std::string kDeclaration =
    std::string("<?xml version=\"1.0\" encoding=\"") + platform::os::kSystemCodePage + "\"?>";
const std::string kContentType =
    std::string("Content-Type: text/xml; charset=") + platform::os::kSystemCodePage;

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

void TraceXML(std::string_view label, std::string_view xml) {
  if (!TraceDetailOn) return;
  TraceDetail(TraceLog.load(), nullptr, kCategory,
              std::string(label) + SoapOperation::MaskPasswordsInXML(xml));
}

}  // namespace

TSoapOperation::TSoapOperation() : http_(std::make_unique<TXMLHTTP>()) {}

platform::automation::Ref<TCustomSoapOperation> TSoapOperation::Create() {
  return MakeRef<TSoapOperation>();
}

std::int32_t TSoapOperation::GetTimeout() {
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(http_->ConnectTimeout, std::numeric_limits<std::int32_t>::max()));
}

void TSoapOperation::SetTimeout(std::int32_t value) {
  http_->ConnectTimeout = static_cast<std::uint32_t>(std::max(value, 0));
}

void TSoapOperation::SetSoapAction(std::string_view value) {
  soapAction_ = value;
  SetRequestHeaders();
}

void TSoapOperation::SetRequestHeaders() {
  // A line break inside the action would start a header line of its own.
  std::string action = soapAction_;
  std::erase_if(action, [](char c) { return c == '\r' || c == '\n'; });
  http_->RequestHeaders.Clear();
  http_->RequestHeaders.Add(kContentType + "\r\nSOAPAction: \"" + action + "\"");
}

void TSoapOperation::InternalPrepare() {
  SetRequestHeaders();
  if (wsdl_.empty()) return;
  ReadParamList();
}

void TSoapOperation::ReadParamList() {
  const std::string text = XMLHTTP::InvokeGet(wsdl_);
  if (IsBlank(text)) throw Exception("TCustomSoapOperation.Prepare - Cannot retrieve WDSL");
  const auto wsdl = MakeRef<TXMLCursor>();
  wsdl->LoadXML(XMLUtils::StripXmlns(text));
  // A WSDL may write its own elements with a prefix (wsdl:message), and usually names a message
  // without the prefix that the request gives its element (Echo for tns:Echo).
  const auto named = [&](std::string_view name) {
    return wsdl->Select("*[local-name()='message'][@name=" + XMLUtils::XPathLiteral(name) + "]");
  };
  IXMLCursor::Ref message = named(messageName_);
  if (const size_t colon = messageName_.find(':'); message->Eof() && colon != std::string::npos)
    message = named(std::string_view(messageName_).substr(colon + 1));
  if (message->Eof())
    throw Exception("TCustomSoapOperation.Prepare - Cannot locate message " + messageName_ +
                    " in WSDL");
  paramList_.Clear();
  for (const IXMLCursor::Ref part = message->Select("*[local-name()='part']"); !part->Eof();
       part->Next())
    paramList_.Add(part->GetValue("@name") + "=" + part->GetValue("@type"));
}

void TSoapOperation::InternalExecute(const std::string& request) {
  TraceXML("InternalExecute - SoapRequest: ", request);
  // One item without field encoding: the body is the request as it stands.
  http_->FormFields.Clear();
  http_->FormFields.Add(kDeclaration + request);
  try {
    response_ = http_->Post(url_);
  } catch (const Exception& e) {
    e.RaiseWithMessage("TSoapOperation.Execute - Cannot invoke http action (URL=" +
                       XMLHTTP::MaskPasswords(url_) + ") " + e.Message());
  }
  TraceXML("InternalExecute - SoapResponse: ", response_);
  if (http_->StatusCode() >= 400) FailOnStatus(http_->StatusCode());
}

void TSoapOperation::FailOnStatus(int status) {
  const Exception failure(
      "TSoapOperation.Execute - The service (URL=" + XMLHTTP::MaskPasswords(url_) +
      ") answered with HTTP status " + std::to_string(status));
  // A service answers its faults with status 500, and the faultstring says more than the
  // status; an error page that is no XML says nothing more.
  try {
    ReadReply();
  } catch (const Exception&) {
    throw failure;
  }
  CheckFault();
  throw failure;
}

}  // namespace zolt
