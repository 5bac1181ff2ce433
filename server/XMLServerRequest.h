#pragma once
// How the server program turns one HTTP request into a framework request and answers it.
//
// The action is the path's single segment, percent-decoded; "/" takes the client's field
// Action, else the Server section's DefaultAction; a path of more segments is answered 404.
// The context gets the query string's fields, then the body's form fields (a later value of a
// name replaces an earlier one), then the cookies for names still unset; the request's cookie,
// HTTP field and uploaded-file lists are filled from the same request, an uploaded file's field
// taking the client's file name without folders. The host values Request.RemoteAddr,
// Request.RemoteHost, Request.URL, Request.Referer and Request.AcceptEncoding come last.
//
// A SOAP call (server/XMLServerSoap.h) gives its message's values in the body fields' place and
// by their rules; its action becomes the value Action (which "/" runs) and its answer is SOAP
// (ZOLT_OutputFormat). A request that cannot be read (an envelope that is not one) is answered
// by the application's error answer: a SOAP fault for a SOAP call.
//
// Client fields never set a name of XMLApp::HostReservedNames (the names the framework, the
// security and the error answers set themselves): such a value is dropped with a detail trace line.
// ZOLT_Guest and ZOLT_UserID may come from a cookie of their name; "ZOLT_" followed by the name
// of a configured data source is reserved as well (it switches a data source's database).
//
// The context's entry XMPPServer carries the host's XMPP server object in its flags (whatever a
// client sent under that name), so that the Messenger instruction pushes to its connections
// before it turns to MSN.
//
// Before the dispatch, a request of a recorded browser session (the utilities module's
// ZOLT_AllowReplaySession "1" and a ZOLT_ReplaySessionID cookie) is saved into its recording;
// a recording that cannot be written is traced as an error and the request still runs.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Source/Core/XMLRequest.h"
#include "Source/Net/XMLXMPP.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLAppReservedNames.h"
#include "platform/host/HttpWebObjects.h"
#include "server/XMLServerSettings.h"

namespace zolt::XMLServer {

// Where a client value comes from.
enum class TFieldSource { Query, Body, Cookie };

// Whether a client value of name from source is refused (XMLApp::IsReservedName; ZOLT_Guest and
// ZOLT_UserID may come from their cookies). Names compare without regard to case.
bool IsHostReservedName(std::string_view name, TFieldSource source,
                        const std::set<std::string>& dataSourceSwitches);

// The action of a request path as the client sent it: the segment, percent-decoded (empty for
// "/"); none for a path of more than one segment.
std::optional<std::string> ActionOfPath(std::string_view rawPath);

// Fills request (whose web objects are web's) as the header says.
void FillRequest(IXMLRequest2& request, const platform::host::THttpWebRequest& web,
                 const std::set<std::string>& dataSourceSwitches);

// Answers one HTTP request through application: 404 for a nested path, else the dispatch of
// the filled request and its response.
void HandleRequest(TXMLApplication& application, const TServerSettings& settings,
                   const std::set<std::string>& dataSourceSwitches, TXMLXMPPServer& xmppServer,
                   const platform::automation::Ref<platform::host::THttpWebRequest>& web,
                   const platform::automation::Ref<platform::host::THttpWebResponse>& response);

}  // namespace zolt::XMLServer
