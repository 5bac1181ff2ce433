// The SMTP instruction, its thread's result handlers and the settings and address rules.

#include "Source/Instructions/SMTPInstruction.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideText.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/SQLDefs.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

// "1" or "TRUE" in any letter case.
bool IsOn(std::string_view value) { return value == "1" || WideUpperCase(value) == "TRUE"; }

// The lines of the trimmed text.
void SplitLines(std::string_view text, TWideStrings& lines) { lines.SetText(SQLDefs::Trim(text)); }

// Every "><tr" as ">" CR LF "<tr", so that table rows do not all land on one long line.
std::string BreakTableRows(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t from = 0;
  for (size_t at = body.find("><tr"); at != std::string_view::npos; at = body.find("><tr", from)) {
    out.append(body.substr(from, at - from)).append(">\r\n<tr");
    from = at + 4;
  }
  out.append(body.substr(from));
  return out;
}

// Adds the recipients of the list's lines, skipping those without an address.
template <class Add>
void AddListLines(std::string_view text, Add&& add) {
  TWideStrings lines;
  SplitLines(text, lines);
  for (int i = 0; i < lines.Count(); ++i) {
    for (const std::string& recipient : XMLSMTP::SplitRecipients(lines.Strings(i))) {
      std::string address, name;
      XMLGram::ParseMailAddress(recipient, address, name);
      // A quoted name is the text inside its quotes.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
      if (!address.empty()) add(address, name);
    }
  }
}

// Hands action on request to the application's asynchronous queue. The mail thread has no one
// to report to, so a follow-up that cannot be queued is traced before it is raised again (the
// thread goes on regardless).
void Queue(IXMLRequest2* request, const std::string& action) {
  try {
    if (XMLApplication == nullptr)
      throw Exception("TSMTPResult - no application to queue " + action + " on");
    XMLApplication->ExecuteAsync(request, action);
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      TraceWarning(TraceLog.load(), XMLInstruction::Traced(request), "TSMTPResult",
                   "Queue - " + action + " not queued: " + e.what());
    throw;
  }
}

}  // namespace

// --- TSMTP ---

TSMTP::TSMTP() : TXMLInstruction("TSMTP") {}

TSMTP::~TSMTP() {
  if (SMTP) CloseConnection();
}

void TSMTP::CloseConnection() noexcept {
  try {
    if (SMTP->Connected()) SMTP->Disconnect();
  } catch (...) {
    // The connection goes with the client in any case.
  }
}

void TSMTP::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TSMTP.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    Element = node;
    Threaded = XMLInstruction::GetElementValue(*node, "Threaded") == "1";
    if (!Threaded) {
      SMTP = std::make_unique<TXMLSMTP>();
      XMLGram::ApplySMTPSettings(XMLApplication ? XMLApplication->GetInitParams() : nullptr, *SMTP);
    }
  });
}

void TSMTP::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                      const IXMLCursor::Ref& output) {
  if (Threaded) {
    SendThreaded(context);
  } else {
    SMTP->Clear();
    FillMessage(*SMTP, context);
    if (Element->GetValue("KeepConnection") == "1")
      SendKept();
    else
      SMTP->Send();
  }
  TXMLInstruction::DoProcess(context, input, output);
}

void TSMTP::ConnectAndSend() {
  try {
    SMTP->Connect();
    SMTP->Send();
  } catch (...) {
    // Left open, a connection in an unknown state would fail every later run.
    CloseConnection();
    throw;
  }
}

void TSMTP::SendKept() {
  const bool reused = SMTP->Connected();
  try {
    ConnectAndSend();
  } catch (const std::exception&) {
    // MAIL FROM, the first command that must be answered, got no reply at all: nothing of the
    // message was taken, so a new connection may carry it.
    const bool unanswered = SMTP->Headers.Values("X-ErrorContext") == "MAIL_REJECTED" &&
                            SMTP->Headers.Values("X-ErrorCode").empty() &&
                            SMTP->Headers.Values("X-ErrorLevel").empty();
    if (!reused || !unanswered) throw;
    ConnectAndSend();
  }
}

std::string TSMTP::Expanded(std::string_view name, IXMLContext* context) const {
  return XMLApp::ExpandParams(Element->GetValue(name), context);
}

namespace {

// The sender of a message whose instruction names none: the user the authentication checked
// (ZOLT_UserName alone is whatever a client sent), else the configured SMTP_FromAddress.
std::string DefaultSender(IXMLContext& context) {
  if (context.GetValue("ZOLT_Authenticated") == "1") return context.GetValue("ZOLT_UserName");
  IXMLContext* initParams = XMLApplication ? XMLApplication->GetInitParams() : nullptr;
  return initParams ? initParams->GetValue("SMTP_FromAddress") : std::string();
}

}  // namespace

void TSMTP::FillMessage(TXMLSMTP& smtp, IXMLContext* context) const {
  smtp.ContentType = Expanded("ContentType", context);
  smtp.FromAddress = Expanded("FromAddress", context);
  if (smtp.FromAddress.empty()) smtp.FromAddress = DefaultSender(*context);
  smtp.FromName = Expanded("FromName", context);
  if (smtp.FromName.empty()) smtp.FromName = context->GetValue("ZOLT_UserFullName");
  if (const std::string to = Expanded("ToAddress", context); !to.empty())
    smtp.AddTo(to, Expanded("ToName", context));
  AddListLines(
      Expanded("ToList", context),
      [&](const std::string& address, const std::string& name) { smtp.AddTo(address, name); });
  if (const std::string cc = Expanded("CcAddress", context); !cc.empty())
    smtp.AddCc(cc, Expanded("CcName", context));
  AddListLines(
      Expanded("CcList", context),
      [&](const std::string& address, const std::string& name) { smtp.AddCc(address, name); });
  smtp.Subject = Expanded("Subject", context);
  smtp.Body = BreakTableRows(Expanded("Body", context));
  smtp.Headers.SetValues("X-MaxRetries", Expanded("MaxRetries", context));
  TWideStrings names;
  SplitLines(Element->GetValue("ExtraHeaders"), names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string name = SQLDefs::Trim(names.Strings(i));
    if (name.empty()) continue;
    if (const std::string value = context->GetValue(name); !value.empty())
      smtp.Headers.SetValues(name, value);
  }
}

void TSMTP::SendThreaded(IXMLContext* context) {
  auto smtp = std::make_unique<TXMLSMTP>();
  IXMLContext* initParams = XMLApplication ? XMLApplication->GetInitParams() : nullptr;
  XMLGram::ApplySMTPSettings(initParams, *smtp);
  const std::string directMail = Expanded("DirectMail", context);
  smtp->DirectMail = directMail.empty()
                         ? initParams != nullptr && initParams->GetValue("SMTP_DirectMail") == "1"
                         : directMail == "1";
  FillMessage(*smtp, context);

  auto thread = std::make_unique<TXMLSMTPThread>();
  // No To recipient: the list's index error, before anything is handed over.
  const std::string receiver = smtp->ToList.Strings(0);
  thread->SetInfos((Gram ? Gram->GetName() : std::string()) + "." + Name + " Sender[" +
                   smtp->FromName + "] Receiver[" + receiver + "]");
  const std::string onFailure = Element->GetValue("OnFailure");
  const std::string onSuccess = Element->GetValue("OnSuccess");
  if (!onFailure.empty() || !onSuccess.empty()) {
    auto result = std::make_unique<TSMTPResult>();
    result->OnFailure = onFailure;
    result->OnSuccess = onSuccess;
    result->Request->Assign(GetXMLRequest().get());
    thread->OnFailure = [](TObject* data, TXMLSMTPThread* sender, const std::exception& error) {
      static_cast<TSMTPResult*>(data)->HandleFailure(sender, error);
    };
    thread->OnSuccess = [](TObject* data, TXMLSMTPThread* sender) {
      static_cast<TSMTPResult*>(data)->HandleSuccess(sender);
    };
    thread->Data = result.release();
    thread->OwnsData = true;
  }
  thread->SMTP = smtp.release();
  thread->OwnsSMTP = true;
  thread.release()->Resume();
}

// --- TSMTPResult ---

TSMTPResult::TSMTPResult() : Request(MakeRef<TXMLRequest>(nullptr, nullptr)) {}

void TSMTPResult::HandleFailure(TXMLSMTPThread* sender, const std::exception& error) {
  if (OnFailure.empty()) return;
  const auto context = Request->Context();
  context->SetValue("SMTPException", error.what());
  context->SetValue("MaxRetries",
                    sender && sender->SMTP ? sender->SMTP->Headers.Values("X-MaxRetries") : "");
  // The last try: the thread makes no further attempt once the count reads 0.
  if (XMLUtils::StrToIntDef(context->GetValue("MaxRetries"), -1) == 0)
    Queue(Request.get(), OnFailure);
}

void TSMTPResult::HandleSuccess(TXMLSMTPThread* /*sender*/) {
  if (!OnSuccess.empty()) Queue(Request.get(), OnSuccess);
}

// --- Rules ---

void XMLGram::ParseMailAddress(std::string_view line, std::string& address, std::string& name) {
  const size_t open = line.find('<');
  if (open == std::string_view::npos) {
    address.assign(line);
    name.clear();
    return;
  }
  name.assign(line.substr(0, open > 0 ? open - 1 : 0));
  const size_t close = line.find('>', open + 1);
  address.assign(line.substr(
      open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

void XMLGram::ApplySMTPSettings(IXMLContext* initParams, TXMLSMTP& smtp) {
  const auto value = [initParams](const char* name) {
    return initParams ? initParams->GetValue(name) : std::string();
  };
  smtp.RemoteHost = value("SMTP_Host");
  if (const std::string port = value("SMTP_Port"); !port.empty()) smtp.RemotePort = port;
  smtp.HeloName = value("SMTP_HeloName");
  smtp.UserName = value("SMTP_UserName");
  smtp.Password = value("SMTP_Password");
  smtp.DirectMail = IsOn(value("SMTP_DirectMail"));
  smtp.DNSServers = value("SMTP_DNS");
  if (const std::string timeout = value("SMTP_ReceiveTimeOut"); !timeout.empty())
    smtp.Timeout = XMLUtils::StrToIntDef(timeout, 2000);
  if (const std::string timeout = value("SMTP_MailTimeOut"); !timeout.empty())
    smtp.MailTimeout = XMLUtils::StrToIntDef(timeout, 0);
  if (const std::string timeout = value("SMTP_RcptTimeOut"); !timeout.empty())
    smtp.RcptTimeout = XMLUtils::StrToIntDef(timeout, 0);
  smtp.CAFile = value("SMTP_CAFile");
  smtp.AllowPlainAuth = IsOn(value("SMTP_AllowPlainAuth"));
}

}  // namespace zolt
