#pragma once
// SMTP: sends one e-mail per run with the SMTP client (Source/Net/XMLSMTP.h), then runs its
// child instructions. Sender, recipients, subject, body and extra headers are the texts of the
// instruction element's child elements, read at each run and {$Name}-expanded against the
// request (attributes are not read at run time); the server settings come from the
// application's InitParams (XMLGram::ApplySMTPSettings). Without FromAddress the sender is the
// authenticated user (ZOLT_UserName with ZOLT_Authenticated "1"), else the InitParam
// SMTP_FromAddress: never a name that only a client sent. A line of ToList or CcList may hold
// several recipients separated by ',' or ';' (as a form's recipient field does); each gets
// its own RCPT TO.
//
// Synchronous (Threaded not "1"): the instruction keeps one client from preparation to its
// destruction and sends inside the request; with KeepConnection "1" the connection opened by
// the first run stays open and serves the next runs (the gram serves one request at a time).
// Threaded ("1"): each run builds a new message and hands it to a TXMLSMTPThread, which tries
// X-MaxRetries times (MaxRetries, one attempt when it is empty, 0 or no number); when the last
// try failed OnFailure, and when the mail was delivered OnSuccess, is queued as an
// asynchronous request of the application (TXMLApplication::ExecuteAsync) on a copy of the
// request that ran the instruction, with the context values SMTPException and MaxRetries added
// after a failure. A follow-up that cannot be queued (no asynchronous thread, an action nobody
// serves) is logged on that copy and traced as a warning; the mail's outcome stands.
//
// Errors: a synchronous send fails the run with the client's exception; a threaded run fails
// only while the message is built (no To recipient: the list's index error), and then leaves
// no thread. A failed preparation adds "TSMTP.PrepareFromDOMElement - Name=<name>" to the
// request's error trace and is raised again.

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Objects.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Net/XMLSMTP.h"
#include "Source/Net/XMLSMTPThread.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TSMTP : public TXMLInstruction {
 public:
  TSMTP();

  // The base properties, then Element, Threaded, and for a synchronous instruction its client
  // with the settings applied.
  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  // Sends the mail (or starts its thread), then runs the children.
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The client of a synchronous instruction; none for a threaded one.
  std::unique_ptr<TXMLSMTP> SMTP;
  IXMLCursor::Ref Element;
  bool Threaded = false;

 protected:
  // Closes a kept connection (QUIT) and frees the client.
  ~TSMTP() override;

 private:
  // The message values of one run into smtp, in the order of the property table.
  void FillMessage(TXMLSMTP& smtp, IXMLContext* context) const;
  void SendThreaded(IXMLContext* context);
  // KeepConnection: sends over the kept connection, which a failure closes. A reused one that
  // failed before any reply came had been dropped by the relay: one more try on a new one.
  void SendKept();
  // Connects when not connected and sends; a failure closes the connection.
  void ConnectAndSend();
  // Closes SMTP's connection, whatever its state.
  void CloseConnection() noexcept;
  // The child element's text, expanded against context.
  std::string Expanded(std::string_view name, IXMLContext* context) const;
};

// What a mail thread reports to: the actions to queue and the request they run on, a copy of
// the request that ran the instruction. Owned by the thread; its handlers run on the mail
// thread and touch nothing but Request.
class TSMTPResult : public TObject {
 public:
  // Request: a new request of its own, with no host objects.
  TSMTPResult();

  // The thread's OnFailure: with OnFailure set, the context values SMTPException (the
  // failure's message) and MaxRetries (the message's X-MaxRetries); when that reads 0 (the
  // last try), OnFailure is queued.
  void HandleFailure(TXMLSMTPThread* sender, const std::exception& error);
  // The thread's OnSuccess: OnSuccess is queued when set.
  void HandleSuccess(TXMLSMTPThread* sender);

  std::string OnFailure;
  std::string OnSuccess;
  platform::automation::Ref<IXMLRequest2> Request;
};

namespace XMLGram {

// One recipient line: without "<" the whole line is the address and the name is empty; with
// "<" the name is the text before it less its last character (the separating blank) and the
// address the text after it up to the first ">" (to the end without one).
void ParseMailAddress(std::string_view line, std::string& address, std::string& name);

// The server settings of initParams (none: all empty) into smtp: SMTP_Host (also when empty),
// SMTP_Port (when not empty), SMTP_HeloName, SMTP_UserName, SMTP_Password, SMTP_DirectMail
// ("1" or "TRUE" in any case), SMTP_DNS, SMTP_ReceiveTimeOut (Timeout, when not empty: 2000 for
// no number), SMTP_MailTimeOut and SMTP_RcptTimeOut (when not empty: 0 for no number),
// SMTP_CAFile and SMTP_AllowPlainAuth ("1" or "TRUE" in any case).
void ApplySMTPSettings(IXMLContext* initParams, TXMLSMTP& smtp);

}  // namespace XMLGram

}  // namespace zolt
