#pragma once
// Messenger: sends one instant message to ToAddress and the lines of ToList. Each address is
// first offered to the framework's XMPP server (the object held as the flags of the context
// entry "XMPPServer"), which delivers a chat stanza when the address is connected there; the
// addresses left over get the message through an MSN conversation of the process's messenger
// (XMLMessenger::Messenger), one for all of them, or one per address with
// DistinctConversations "1". The account and servers are the InitParams IM_UserName,
// IM_Password, IM_Host, IM_Port, IM_DALogin, IM_NexusURL, IM_SiteURL, IM_ClientKey,
// IM_ProductID and IM_CAFile; without IM_UserName or IM_Password the instruction does nothing,
// by XMPP either. IM_QuitSession "0" keeps a conversation with a single participant open, and a
// later message to the same address reuses it.
//
// Properties: the texts of the element's child elements (attributes are not read), expanded
// against the request at each run: DistinctConversations, FromInConversation, FromAddress,
// FromReceiveMessage, ToAddress, ToList (an address, or a name and the address in angle
// brackets, per line), Body (MSN and the plain XMPP body) and BodyHTML (the XMPP HTML body; Body
// when empty).
//
// Errors: the first login's connection failure is raised from XMLMessenger::CheckMessenger;
// later MSN failures are reported by the messenger and its conversations, not to the request,
// which does not wait for delivery. A failed preparation adds "TMessenger.PrepareFromDOMElement
// - Name=<name>" to the request's error trace. Runs on the request's thread; the conversations
// go on on the messenger's threads. The instruction runs no children.

#include <string>

#include "Source/Core/WideStrings.h"
#include "Source/Net/XMLXMPP.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TMessenger : public TXMLInstruction {
 public:
  TMessenger();

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  IXMLCursor::Ref Element;

 private:
  // What one run sends, and from whom.
  struct TMessage {
    std::string From, FromInConversation, FromReceiveMessage, HTML, Body;
    TXMLXMPPServer* XMPP = nullptr;
  };
  // XMPP first (To, then the list lines from the last to the first; each delivered one is
  // dropped), then one MSN conversation for what is left.
  void Conversation(const TMessage& message, TWideStrings& list, std::string to);
  // A chat stanza to address through the XMPP server; false without one or when the address
  // has no available connection there.
  bool PushXMPP(const TMessage& message, const std::string& address);
  void OpenMSNConversation(const TMessage& message, const TWideStrings& list,
                           const std::string& to);
};

}  // namespace zolt
