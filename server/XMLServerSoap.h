#pragma once
// SOAP 1.1 calls to the server program: how a posted envelope becomes the request a form would
// have made.
//
// A call is a POST whose Content-Type is text/xml and that carries a SOAPAction header or whose
// body's root is a SOAP 1.1 Envelope. Its body is read in the encoding its Content-Type charset
// names, else its XML declaration's; a body that names none is read as form values are (UTF-8 when
// it is well-formed UTF-8, else the system code page). The message is the first element of the
// envelope's Body (a Header before it is passed over); each of its child elements gives one value,
// named by the element's local name (its prefix dropped), holding the element's text, in the order
// sent, as a form's fields would. The call's action is the SOAPAction header's value without its
// quotes; with an empty one, the message's Action child names it, else the message element's local
// name (a WSDL's rpc and document messages are named after their operation).

#include <optional>
#include <string>

#include "platform/host/HttpWebObjects.h"

namespace zolt::XMLServer {

struct TSoapCall {
  // Empty when the message's Action child names the action.
  std::string Action;
  platform::host::TFieldList Values;
  // Why the body cannot be read as a call ("XMLServer.ReadSoapCall - " and the reason), for a
  // request that declared itself SOAP with its SOAPAction header; empty when it was read.
  std::string Failure;
};

// The call web makes; none when web is not a SOAP call.
std::optional<TSoapCall> ReadSoapCall(const platform::host::THttpWebRequest& web);

}  // namespace zolt::XMLServer
