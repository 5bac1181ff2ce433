// The Messenger instruction: XMPP push first, then MSN conversations.

#include "Source/Instructions/Messenger.h"

#include <memory>
#include <mutex>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideText.h"
#include "Source/Data/SQLDefs.h"
#include "Source/Instructions/SMTPInstruction.h"
#include "Source/Net/XMLMessenger.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

namespace {

// The address of a recipient line.
std::string AddressOf(std::string_view line) {
  // ParseMailAddress also splits off the display name, which is dropped here. The address can come
  // back empty, and PushXMPP answers false for an empty one.
  std::string address, name;
  XMLGram::ParseMailAddress(line, address, name);
  return address;
}

std::string InitParam(const char* name) {
  // Without an application, or without its parameters, a setting reads as empty text instead of
  // failing. For IM_QuitSession that counts as "not 0", so conversations are then not kept open.
  IXMLContext* initParams = XMLApplication ? XMLApplication->GetInitParams() : nullptr;
  return initParams ? initParams->GetValue(name) : std::string();
}

}  // namespace

TMessenger::TMessenger() : TXMLInstruction("TMessenger") {}

void TMessenger::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TMessenger.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    // Only the element is kept. Its texts are read again in DoProcess, because their macros can
    // expand differently for each request.
    Element = node;
  });
}

void TMessenger::DoProcess(IXMLContext* context, const IXMLCursor::Ref& /*input*/,
                           const IXMLCursor::Ref& /*output*/) {
  const auto request = GetXMLRequest();
  if (TraceDetailOn)
    TraceDetail(TraceLog.load(), XMLInstruction::Traced(request.get()), Operation, "DoProcess");
  // The account is checked before any property is expanded, and a false result ends the run at
  // once. The callback hands over the settings that are not among the arguments of CheckMessenger.
  const bool account = XMLMessenger::CheckMessenger(
      InitParam("IM_Host"), InitParam("IM_Port"), InitParam("IM_DALogin"), false,
      InitParam("IM_Password"), InitParam("IM_UserName"), [](TMSNMessenger& messenger) {
        messenger.NexusURL = InitParam("IM_NexusURL");
        messenger.SiteURL = InitParam("IM_SiteURL");
        messenger.ClientKey = InitParam("IM_ClientKey");
        messenger.ProductID = InitParam("IM_ProductID");
        messenger.CAFile = InitParam("IM_CAFile");
      });
  if (!account) return;

  TMessage message;
  // A context that does not implement IXMLContext2 leaves XMPP null. PushXMPP then answers false
  // for every address, and the whole message goes through MSN.
  if (auto* flagged = dynamic_cast<IXMLContext2*>(context))
    message.XMPP = reinterpret_cast<TXMLXMPPServer*>(flagged->GetFlags("XMPPServer"));
  const auto read = [&](const char* name) {
    return XMLApp::ExpandParams(Element->GetValue(name), context);
  };
  const std::string distinct = read("DistinctConversations");
  message.FromInConversation = read("FromInConversation");
  message.From = read("FromAddress");
  message.FromReceiveMessage = read("FromReceiveMessage");
  const std::string to = read("ToAddress");
  TWideStrings list;
  // Trimming removes blank lines at both ends of the list only. A blank line in the middle stays,
  // which is why the loop below skips empty addresses.
  list.SetText(SQLDefs::Trim(read("ToList")));
  message.Body = read("Body");
  message.HTML = read("BodyHTML");
  if (message.HTML.empty()) message.HTML = message.Body;

  // With ToAddress a and list lines b and c, this branch makes one call for all three, so whatever
  // XMPP cannot deliver shares one conversation. With "1" the code below makes three calls with
  // one address each.
  if (distinct != "1") {
    Conversation(message, list, to);
    return;
  }
  TWideStrings none;
  if (!to.empty()) Conversation(message, none, to);
  for (int i = 0; i < list.Count(); ++i) {
    const std::string address = AddressOf(list.Strings(i));
    if (address.empty()) continue;
    // Conversation deletes delivered lines from the list it is given, so each call gets its own
    // empty list and the address travels as the single recipient.
    TWideStrings alone;
    Conversation(message, alone, address);
  }
}

// The recipient is taken by value because it is cleared once XMPP has delivered to it; list is the
// caller's own object and does change.
void TMessenger::Conversation(const TMessage& message, TWideStrings& list, std::string to) {
  if (!to.empty() && PushXMPP(message, to)) to.clear();
  for (int i = list.Count() - 1; i >= 0; --i)
    if (PushXMPP(message, AddressOf(list.Strings(i)))) list.Delete(i);
  if (!to.empty() || list.Count() > 0) OpenMSNConversation(message, list, to);
}

bool TMessenger::PushXMPP(const TMessage& message, const std::string& address) {
  if (message.XMPP == nullptr || address.empty()) return false;
  // The sender's own address is used only when it takes part in the conversation and has a session
  // on the XMPP server. Otherwise the stanza goes out under the server's JID.
  const bool asSender = message.FromInConversation == "1" &&
                        message.XMPP->GetSessionFromUserID(message.From) != nullptr;
  return message.XMPP->SendChatMessage(address, asSender ? message.From : message.XMPP->JID,
                                       message.HTML, message.Body);
}

void TMessenger::OpenMSNConversation(const TMessage& message, const TWideStrings& list,
                                     const std::string& to) {
  TMSNMessenger* messenger = XMLMessenger::Messenger();
  const std::string quit = InitParam("IM_QuitSession");
  const bool withSender = message.FromInConversation == "1";
  if (TraceDetailOn) {
    const auto request = GetXMLRequest();
    TraceDetail(TraceLog.load(), XMLInstruction::Traced(request.get()), Operation,
                "DoProcess.CreateConversation - " + message.From + " " +
                    message.FromInConversation + " " + message.FromReceiveMessage + " " + to);
  }
  // The addresses of the participants, in the order they are called.
  std::vector<std::string> participants;
  // The sender counts as a participant. One recipient plus the sender makes two, so such a
  // conversation is neither looked up for reuse nor kept open.
  if (withSender) participants.push_back(message.From);
  if (!to.empty()) participants.push_back(to);
  for (int i = 0; i < list.Count(); ++i) participants.push_back(AddressOf(list.Strings(i)));
  const bool single = participants.size() == 1;

  // Conversation calls this only with an address or a list line left over, so participants has at
  // least one entry and index 0 exists.
  TMSNSession* session = single && quit == "0" ? messenger->FindSession(participants[0]) : nullptr;
  // Declared before the lock below, so that on an exception the lock is released first and the
  // session it belongs to is destroyed afterwards.
  std::unique_ptr<TMSNSession> created;
  if (session == nullptr) {
    created = std::make_unique<TMSNSession>();
    session = created.get();
  }
  // A reused conversation may be connecting on its own thread meanwhile.
  const std::lock_guard<std::recursive_mutex> hold(session->Lock);
  if (withSender) {
    if (message.FromReceiveMessage == "1")
      session->AddRecipient(message.From);
    else
      session->AddPendingRecipient(message.From);
  }
  if (!to.empty()) session->AddRecipient(to);
  for (int i = 0; i < list.Count(); ++i)
    if (const std::string address = AddressOf(list.Strings(i)); !address.empty())
      session->AddRecipient(address);
  // Set again on every use, so a reused conversation follows the current setting. It stays open
  // only with a single participant and IM_QuitSession "0".
  session->QuitSession = !single || quit != "0";
  // Only in state 3 is the text sent directly; in any other state it is queued first. OpenSession
  // is called only when the state is neither 1 nor 2, so a conversation already in one of those
  // just gains a queued message.
  if (session->State == 3) {
    session->SendMessage(message.Body);
  } else {
    session->PendingMessages.Add(message.Body);
    if (session->State != 1 && session->State != 2) messenger->OpenSession(session);
  }
  // Attached to the messenger now, which frees it when the conversation ends; a failure above
  // frees a conversation made here.
  created.release();
}

}  // namespace zolt
