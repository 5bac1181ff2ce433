#pragma once
// What the console's inspection pages build, apart from the module that serves them: the list
// of the framework's threads, the list of live requests, the dump of one request, the stop of
// an upload, and the script line that ends a progress page with an error.
//
// Threads: the lists are written under the lock of ThreadList or RequestList, so that no entry
// goes while it is written; another request's context and call stack are read through the
// request's own copying method. The functions write only into the cursors they are given.

#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt::XMLAdm {

// Appends item + "s" to parent and, per entry of list, one item with Name (the part before the
// separator) and Value (the part after it; "..." for a secret name, XMLUtils::IsSecretName).
void AddNameValueRows(IXMLCursor& parent, const TWideStrings& list, std::string_view item);
// Appends item + "s" to parent and, per entry of list, one item with the entry as its text.
void AddTextRows(IXMLCursor& parent, const TWideStrings& list, std::string_view item);

// Appends Threads (attribute Count) with one Thread per registered thread (ID, DateCreated,
// TimeCreated, Name, Infos, Suspended "1"/"0"), dates in the process's short date and long
// time formats. Nothing without a thread registry.
void AppendThreads(IXMLCursor& output);

// Appends Requests (attribute Count) with one Request per live request (ID, Async,
// DateCreated, TimeCreated, RequestContentLength, RequestContentReadClient, Action,
// RemoteHost, ZOLT_UserID, ResponseContentLength, ResponseContentWriteClient "0" and, unless
// skipCallStack, CALLSTACK with one LINE per call-stack line). Nothing without a request
// registry.
void AppendRequests(IXMLCursor& output, bool skipCallStack);

// Appends request as its stored document (a Request element) with its HTTPFields, Cookies and
// Context texts replaced by the lists HTTPFields/HTTPField, Cookies/Cookie, Contexts/Context
// (Name and Value each, secrets as "...") and the list CallStacks/CallStack after the
// CallStack text. Password values of the GlobalParams and Profile texts show as "..." too.
void AppendRequestDump(IXMLCursor& output, TXMLRequest& request);

// How an upload stop ended.
enum class TUploadStop {
  None,     // no live request holds the id (or the id is empty)
  Stopped,  // the first request holding it got ZOLT_UploadKilled "1"
  Refused,  // it is held by a request of another user, and the caller is no supervisor
};

// Under the RequestList lock: the first live request (other than caller, which names the
// upload by the same value) whose context value ZOLT_RequestID is id gets ZOLT_UploadKilled
// "1", when supervisor is set or callerUserID is not empty and equals that request's
// ZOLT_UserID. The search ends at the first match either way.
TUploadStop StopUpload(std::string_view id, bool supervisor, std::string_view callerUserID,
                       const IXMLRequest* caller = nullptr);

// Whether callerUserID is not empty and is the ZOLT_UserID of the first live request (other
// than caller) whose ZOLT_RequestID is id (under the RequestList lock).
bool OwnsUpload(std::string_view id, std::string_view callerUserID,
                const IXMLRequest* caller = nullptr);

// The caller's stop of the upload named by its context value ZOLT_RequestID (StopUpload with
// the caller's ZOLT_UserID): a supervisor stops any upload, a user only its own. A refused stop
// raises the supervisor check's error (ZOLT_ADM_AUTHENTIFICATION_REQUIRED) and marks nothing.
void KillUpload(IXMLRequest& caller);

// The request that collection index of pool serves, kept alive for the caller; none for an idle
// collection. An index outside the pool raises "Bad index for XMLCollection".
platform::automation::Ref<IXMLRequest2> ServedRequest(TXMLCollectionPool& pool, int index);

// Appends User with a copy of userID's cached profile document under it; nothing when the
// user's profile is not cached.
void AppendCachedProfile(TXMLApplication& application, std::string_view userID, IXMLCursor& output);

// The error page's document: every child of the root of the exception document (context
// ZOLT_ExceptionXML) copied to output, and output value ExceptionMessage := context
// ExceptionMessage. An unparsable exception document raises the parser's error.
void AppendExceptionDocument(IXMLContext& context, IXMLCursor& output);

// When the failed request was streaming a progress page (context ZOLT_Progress.Current not
// empty): ends that page with the error line of context ExceptionMessage and the footer
// template ZOLT_Progress.Footer.html (looked up in folder, else in the application's XML
// folder) and returns true. Otherwise writes nothing and returns false.
bool EndProgressPageWithError(IXMLRequest2& request, IXMLContext& context, std::string_view folder);

// The line that ends a progress page with message: "<script>SEL('" message "');</script>",
// the message without line breaks and safe inside the script string.
std::string ProgressErrorLine(std::string_view message);

}  // namespace zolt::XMLAdm
