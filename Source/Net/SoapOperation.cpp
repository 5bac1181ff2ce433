#include "Source/Net/SoapOperation.h"

#include "Source/Core/XMLUtilsText.h"
#include "platform/os/CodePage.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

constexpr std::string_view kEnvelopeTemplate =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"></SOAP-ENV:Envelope>";

[[noreturn]] void Fail(const char* operation, std::string_view message) {
  throw Exception(std::string("TCustomSoapOperation.") + operation + " - " + std::string(message));
}

// The text of the first node xpath selects; empty also when the expression cannot be evaluated
// (a prefix that the reply does not declare on its root), so that a fault still raises its text.
std::string ValueOrEmpty(const IXMLCursor& cursor, std::string_view xpath) {
  try {
    return cursor.GetValue(xpath);
  } catch (const Exception&) {
    return {};
  }
}

}  // namespace

TCustomSoapOperation::~TCustomSoapOperation() { Unprepare(); }

// --- Preparing ---

void TCustomSoapOperation::Prepare() {
  if (prepared_) return;
  if (messageName_.empty()) throw Exception("Message cannot be blank.");
  const auto request = MakeRef<TXMLCursor>();
  request->LoadXML(kEnvelopeTemplate);
  const IXMLCursor::Ref body = request->AppendChild("SOAP-ENV:Body", "");
  inputMessage_ = body->AppendChild(messageName_, "");
  soapRequest_ = request;
  InternalPrepare();
  prepared_ = true;
}

void TCustomSoapOperation::Unprepare() {
  soapRequest_ = nullptr;
  inputMessage_ = nullptr;
  soapResponse_ = nullptr;
  outputMessage_ = nullptr;
  prepared_ = false;
}

void TCustomSoapOperation::SetMessageName(std::string_view value) {
  Unprepare();
  messageName_ = value;
}

void TCustomSoapOperation::SetSoapAction(std::string_view value) {
  if (value != soapAction_) soapAction_ = value;
}

void TCustomSoapOperation::SetParamAsString(std::string_view name, std::string_view value) {
  if (!prepared_) Prepare();
  if (!inputMessage_) Fail("SetParamAsString", "InputMessage is nil");
  inputMessage_->SetValue(name, value);
}

void TCustomSoapOperation::RequireParamList(const char* operation) const {
  if (!prepared_) Fail(operation, "SoapOperation not prepared");
  if (wsdl_.empty()) Fail(operation, "WSDL is blank");
}

int TCustomSoapOperation::ParamCount() {
  RequireParamList("ParamCount");
  return paramList_.Count();
}

std::string TCustomSoapOperation::GetParamName(int index) {
  RequireParamList("GetParamName");
  return paramList_.Names(index);
}

// --- Executing ---

void TCustomSoapOperation::Execute() {
  if (!prepared_) Fail("Execute", "SoapOperation not prepared");
  if (!soapRequest_) Fail("Execute", "SoapRequest is nil");
  // Both transports carry 8-bit text: what its code page lacks travels as references.
  const std::string request = XMLUtils::ReferenceMissingCharacters(
      SoapOperation::SingleLineXML(soapRequest_->Document()->XML()), platform::os::kSystemCodePage);
  // A failed call leaves no earlier reply behind to be read as this one's.
  response_.clear();
  soapResponse_ = nullptr;
  outputMessage_ = nullptr;
  InternalExecute(request);
  ReadReply();
  CheckFault();
}

void TCustomSoapOperation::ReadReply() {
  response_ = CleanResponse(response_);
  const auto reply = MakeRef<TXMLCursor>();
  reply->LoadXML(response_);
  soapResponse_ = reply;
  // The answer and any fault are the content of the body, whatever prefix the peer gave it: a
  // header before it holds neither. A reply that is no envelope gives its first child's content.
  IXMLCursor::Ref body = reply->Select("*[local-name()='Body']");
  if (body->Eof()) body = reply->Select("*");
  outputMessage_ = body->Select("*");
}

std::string TCustomSoapOperation::CleanResponse(std::string_view text) const {
  std::string cleaned =
      keepNamespaces_ ? std::string(text) : SoapOperation::StripNamespacePrefixes(text);
  cleaned = SoapOperation::RemoveFirstProcessingInstruction(cleaned);
  return XMLUtils::StripXmlns(cleaned);
}

void TCustomSoapOperation::CheckFault() const {
  // A fault whatever prefix the peer gave the envelope's namespace (soap:, soapenv:, ...).
  const std::string name = outputMessage_->NodeName();
  constexpr std::string_view kFault = "Fault";
  if (!name.ends_with(kFault)) return;
  const std::string prefix = name.substr(0, name.size() - kFault.size());
  if (!prefix.empty() && prefix.back() != ':') return;
  // Its parts are unqualified; some peers write them with the envelope's prefix.
  if (!prefix.empty() && !ValueOrEmpty(*outputMessage_, prefix + "faultcode").empty())
    throw Exception(ValueOrEmpty(*outputMessage_, prefix + "faultstring"));
  throw Exception(outputMessage_->GetValue("faultstring"));
}

void TCustomSoapOperation::Open() {
  Execute();
  outputMessage_->First();
  outputMessage_ = outputMessage_->Select("*");
}

void TCustomSoapOperation::Close() {
  response_.clear();
  soapResponse_ = nullptr;
  outputMessage_ = nullptr;
}

// --- Walking the output message ---

void TCustomSoapOperation::RequireOutput(const char* operation) const {
  if (!outputMessage_) Fail(operation, "OutputMessage is nil");
}

bool TCustomSoapOperation::Eof() {
  RequireOutput("EOF");
  return outputMessage_->Eof();
}

void TCustomSoapOperation::First() {
  RequireOutput("First");
  outputMessage_->First();
}

void TCustomSoapOperation::Next() {
  RequireOutput("Next");
  outputMessage_->Next();
}

int TCustomSoapOperation::FieldCount() {
  RequireOutput("FieldCount");
  return outputMessage_->Select("*")->Count();
}

std::string TCustomSoapOperation::GetFieldName(int index) {
  RequireOutput("GetFieldName");
  const IXMLCursor::Ref fields = outputMessage_->Select("*");
  fields->MoveTo(index);
  if (fields->Eof()) Fail("GetFieldName", "Index out of range [" + std::to_string(index) + "]");
  return fields->NodeName();
}

std::string TCustomSoapOperation::GetFieldValue(std::string_view name) { return GetValue(name); }

std::string TCustomSoapOperation::GetValue(std::string_view xpath) {
  if (!prepared_) Fail("GetValue", "SoapOperation not prepared");
  if (!soapResponse_) Fail("GetValue", "SoapResponse is nil");
  if (!outputMessage_) Fail("GetValue", "OutputMessage is nil");
  if (outputMessage_->Eof()) Fail("GetValue", "OutputMessage is empty");
  return outputMessage_->GetValue(xpath);
}

}  // namespace zolt
