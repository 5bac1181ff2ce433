// The console's inspection pages: thread and request lists, the dump of a running request, the
// cached profile of a user, the stop of an upload, and the error page FormError.

#include "Source/Modules/XMLAdm/XMLAdmInspection.h"

#include "Source/Core/RequestList.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLThread.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Instructions/Progress.h"
#include "Source/Modules/XMLAdm/XMLAdmInternal.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

// A comma text of name=value items with its secret values as "...".
std::string MaskedCommaText(std::string_view text) {
  TWideStrings list;
  list.SetCommaText(text);
  XMLUtils::MaskSecretValues(list);
  return list.CommaText();
}

// The text of the child name of element, read as comma text into list; the child is deleted.
void TakeCommaList(IXMLCursor& element, std::string_view name, TWideStrings& list) {
  // The list is filled only when the child exists; otherwise it stays as the caller passed it, so
  // callers pass an empty one.
  const IXMLCursor::Ref child = element.Select(name);
  if (child->Count() == 0) return;
  list.SetCommaText(child->GetValue("."));
  // The child has to go because the caller may append rows under the same name: HTTPFields is read
  // here and then rebuilt as HTTPFields with HTTPField rows, and both would otherwise stand side
  // by side.
  child->Delete();
}

void MaskChild(IXMLCursor& element, std::string_view name) {
  const IXMLCursor::Ref child = element.Select(name);
  // An absent child stays absent, so masking adds no empty element to the dump.
  if (child->Count() == 0) return;
  element.SetValue(name, MaskedCommaText(child->GetValue(".")));
}

}  // namespace

// The container is named after the item plus "s": item "Cookie" gives Cookies with one Cookie row
// per entry. An empty list still gives the empty container. Each value goes through DumpedValue
// together with its name instead of being written raw.
void XMLAdm::AddNameValueRows(IXMLCursor& parent, const TWideStrings& list, std::string_view item) {
  const IXMLCursor::Ref rows = parent.AppendChild(std::string(item) + "s", "");
  for (int i = 0; i < list.Count(); ++i) {
    const std::string name = list.Names(i);
    const IXMLCursor::Ref row = rows->AppendChild(item, "");
    row->AppendChild("Name", name);
    row->AppendChild("Value", XMLUtils::DumpedValue(name, list.ValueFromIndex(i)));
  }
}

void XMLAdm::AddTextRows(IXMLCursor& parent, const TWideStrings& list, std::string_view item) {
  const IXMLCursor::Ref rows = parent.AppendChild(std::string(item) + "s", "");
  for (int i = 0; i < list.Count(); ++i) rows->AppendChild(item, list.Strings(i));
}

namespace {

// Appends listName (attribute Count) with one itemName per entry of registry, each written by
// write(row, entry), under the registry's lock; nothing without a registry. Counted while
// listed, so that the count and the rows agree.
template <class Registry, class Write>
void AppendListed(IXMLCursor& output, Registry* registry, std::string_view listName,
                  std::string_view itemName, Write write) {
  // A missing registry leaves no list element at all, while an empty one gives a list with Count
  // 0.
  if (registry == nullptr) return;
  const IXMLCursor::Ref list = output.AppendChild(listName, "");
  int count = 0;
  registry->ForEach([&](auto& entry) {
    ++count;
    write(*list->AppendChild(itemName, ""), entry);
  });
  // Count can be set only after the walk, because the number of entries is known only once ForEach
  // has returned.
  list->SetAttribute("Count", std::to_string(count));
}

// DateCreated and TimeCreated of row: created in the process's short date and long time formats.
void AppendCreated(IXMLCursor& row, platform::os::TDateTime created) {
  // Both texts use one settings object, so date and time follow the same regional formats. They
  // vary with those settings and are meant for display.
  const auto settings = platform::os::CurrentRegionalSettings();
  row.AppendChild("DateCreated", settings->FormatShortDate(created));
  row.AppendChild("TimeCreated", settings->FormatLongTime(created));
}

}  // namespace

void XMLAdm::AppendThreads(IXMLCursor& output) {
  AppendListed(output, ThreadList.load(), "Threads", "Thread",
               [](IXMLCursor& row, TXMLThread& thread) {
                 row.AppendChild("ID", std::to_string(thread.ID()));
                 AppendCreated(row, thread.StartTime());
                 row.AppendChild("Name", thread.ClassName());
                 row.AppendChild("Infos", thread.Infos());
                 row.AppendChild("Suspended", thread.Suspended() ? "1" : "0");
               });
}

// One row per listed request. The numbers come from the request itself, while the context values
// and the call stack come from one copy made for the reader.
void XMLAdm::AppendRequests(IXMLCursor& output, bool skipCallStack) {
  AppendListed(output, RequestList.load(), "Requests", "Request",
               [skipCallStack](IXMLCursor& row, TXMLRequest& request) {
                 // The copy is held in a local until the row is complete, because the context
                 // reference below points into it.
                 const TRequestReaderCopy shared = request.CopyForReader();
                 const IXMLContext& context = *shared.Context;
                 const auto number = [&](const char* name, int32_t value) {
                   row.AppendChild(name, std::to_string(value));
                 };
                 number("ID", request.GetRequestNo());
                 row.AppendChild("Async", request.GetAsync() ? "1" : "0");
                 AppendCreated(row, request.GetCreationTime());
                 number("RequestContentLength", request.GetRequestContentLength());
                 number("RequestContentReadClient", request.GetRequestContentReadClient());
                 row.AppendChild("Action", context.GetValue("Action"));
                 row.AppendChild("RemoteHost", context.GetValue("Request.RemoteHost"));
                 row.AppendChild("ZOLT_UserID", XMLUtils::TraceUser(*shared.Context));
                 number("ResponseContentLength", request.GetResponseContentLength());
                 row.AppendChild("ResponseContentWriteClient", "0");
                 // This return leaves the row callback, not the listing: the row ends without a
                 // CALLSTACK element and the walk goes on with the next request.
                 if (skipCallStack) return;
                 TWideStrings lines;
                 // Here the call stack is line text, split into one LINE per line; the dump below
                 // reads its CallStack element as comma text instead.
                 lines.SetText(shared.CallStack);
                 const IXMLCursor::Ref stack = row.AppendChild("CALLSTACK", "");
                 for (int i = 0; i < lines.Count(); ++i)
                   stack->AppendChild("LINE", lines.Strings(i));
               });
}

// The request is first saved into a separate document, masked and reshaped there, and appended to
// the output as the last step. New masking belongs before that append, so that unmasked text never
// reaches the page.
void XMLAdm::AppendRequestDump(IXMLCursor& output, TXMLRequest& request) {
  auto document = MakeRef<TXMLCursor>();
  request.InternalSaveToXML(*document);
  IXMLCursor& root = *document;
  MaskChild(root, "GlobalParams");
  MaskChild(root, "Profile");
  const struct {
    std::string_view element;
    std::string_view item;
  } lists[] = {{"HTTPFields", "HTTPField"}, {"Cookies", "Cookie"}, {"Context", "Context"}};
  for (const auto& each : lists) {
    // A fresh list for each element: if the element is missing, its container comes out empty
    // instead of repeating the rows of the element before it.
    TWideStrings list;
    TakeCommaList(root, each.element, list);
    AddNameValueRows(root, list, each.item);
  }
  TWideStrings callStack;
  // The text is read without deleting its element, so the dump keeps CallStack and gains a
  // CallStacks container with one CallStack row per entry.
  callStack.SetCommaText(root.GetValue("CallStack"));
  AddTextRows(root, callStack, "CallStack");
  output.AppendXMLCursor(document);
}

namespace {

// Calls found(request, its copied context) for the first live request other than caller whose
// context value ZOLT_RequestID is id, under the RequestList lock; nothing for an empty id or
// none found. The caller names the upload by the same value, and is never the upload.
template <class Found>
void WithFirstUploadHolder(std::string_view id, const IXMLRequest* caller, Found found) {
  TRequestList* requests = RequestList.load();
  if (id.empty() || requests == nullptr) return;
  bool done = false;
  requests->ForEach([&](TXMLRequest& request) {
    // ForEach goes on to the end of the list, so this flag makes the remaining requests do nothing
    // once a holder has been found.
    if (done || &request == caller) return;
    // The reference keeps the copied context alive after the temporary copy is gone. The id is
    // compared on this copy; a change meant for the running request must go through
    // request.Context().
    const Ref<IXMLContext> context = request.CopyForReader().Context;
    if (context->GetValue("ZOLT_RequestID") != id) return;
    done = true;
    found(request, *context);
  });
}

// An empty caller id owns nothing. Without that test, a caller with no user id would match an
// upload that has none either, since both values are empty.
bool IsOwner(IXMLContext& holder, std::string_view callerUserID) {
  return !callerUserID.empty() && holder.GetValue("ZOLT_UserID") == callerUserID;
}

}  // namespace

// Gives None when no other request holds the id, Refused when the caller is neither supervisor nor
// owner, and Stopped once the mark is set. The right is checked and the mark written in the same
// callback, so the request that was judged is the one marked.
XMLAdm::TUploadStop XMLAdm::StopUpload(std::string_view id, bool supervisor,
                                       std::string_view callerUserID, const IXMLRequest* caller) {
  TUploadStop result = TUploadStop::None;
  WithFirstUploadHolder(id, caller, [&](TXMLRequest& request, IXMLContext& holder) {
    if (!supervisor && !IsOwner(holder, callerUserID)) {
      result = TUploadStop::Refused;
      return;
    }
    // The context's own lock makes this write safe against the uploading thread.
    request.Context()->SetValue("ZOLT_UploadKilled", "1");
    // Stopped means that the mark has been set in the upload's context; nothing here waits for the
    // upload to end.
    result = TUploadStop::Stopped;
  });
  return result;
}

// Judges ownership alone, without regard to supervisor rights, and changes nothing. It is false
// when no request holds the id.
bool XMLAdm::OwnsUpload(std::string_view id, std::string_view callerUserID,
                        const IXMLRequest* caller) {
  bool owns = false;
  WithFirstUploadHolder(
      id, caller, [&](TXMLRequest&, IXMLContext& holder) { owns = IsOwner(holder, callerUserID); });
  return owns;
}

void XMLAdm::KillUpload(IXMLRequest& caller) {
  const Ref<IXMLContext> context = caller.Context();
  const bool supervisor = caller.IsSupervisor();
  // The supervisor check runs only after a refusal, so an owner can stop an upload without that
  // right, and an id that matches no request ends quietly.
  if (StopUpload(context->GetValue("ZOLT_RequestID"), supervisor, context->GetValue("ZOLT_UserID"),
                 &caller) == TUploadStop::Refused)
    caller.CheckSupervisor();
}

Ref<IXMLRequest2> XMLAdm::ServedRequest(TXMLCollectionPool& pool, int index) {
  Ref<IXMLCollection2> collection;
  {
    // The lock covers just the range check and the copying of the reference; GetXMLRequest is
    // called after it is released, so the pool is not held during that call.
    const std::lock_guard<std::mutex> hold(pool.Lock);
    // Valid indexes run from 0 to the size less one: with two collections, 0 and 1 pass, while -1
    // and 2 throw. An empty pool refuses every index.
    if (index < 0 || index >= static_cast<int>(pool.Collections.size()))
      throw Exception("Bad index for XMLCollection");
    // The reference keeps the collection even if it is removed from the pool meanwhile.
    collection = pool.Collections[static_cast<size_t>(index)];
  }
  return collection->GetXMLRequest();
}

// Both null checks come before the append, so a user without a cached profile leaves the output
// unchanged, with no empty User element.
void XMLAdm::AppendCachedProfile(TXMLApplication& application, std::string_view userID,
                                 IXMLCursor& output) {
  const Ref<IXMLCursor> profile = application.CachedProfileDocument(userID);
  if (!profile) return;
  const Ref<IXMLCursor> root = profile->RootCursor();
  if (!root) return;
  output.AppendChild("User", "")->AppendXMLCursor(root);
}

void XMLAdm::AppendExceptionDocument(IXMLContext& context, IXMLCursor& output) {
  auto document = MakeRef<TXMLCursor>();
  document->LoadXML(context.GetValue("ZOLT_ExceptionXML"));
  output.AppendXMLCursor(document->Select("*"));
  // Set after the exception document has been appended, so the message comes from the context
  // value.
  output.SetValue("ExceptionMessage", context.GetValue("ExceptionMessage"));
}

// A non-empty ZOLT_Progress.Current means a progress page is under way. The error is then written
// into that page, followed by its footer, and true tells the caller that the response is complete.
// Otherwise nothing is written and the result is false.
bool XMLAdm::EndProgressPageWithError(IXMLRequest2& request, IXMLContext& context,
                                      std::string_view folder) {
  if (context.GetValue("ZOLT_Progress.Current").empty()) return false;
  request.WriteString(ProgressErrorLine(context.GetValue("ExceptionMessage")));
  std::string footer;
  TProgress::GetTemplateFileName("ZOLT_Progress.Footer.html", folder, footer);
  TProgress::WriteTemplate(request, context, footer);
  return true;
}

std::string XMLAdm::ProgressErrorLine(std::string_view message) {
  // The message sits in a single-quoted script literal, so it must be escaped first; a raw
  // apostrophe would end the literal early. The message Disk full gives the call SEL('Disk full').
  return "<script>SEL('" + XMLUtils::EscapeScriptString(message) + "');</script>";
}

void TdmdXMLAdm::ZOLT_ListThreadsAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  XMLAdm::AppendThreads(*OutputDoc);
}

void TdmdXMLAdm::ZOLT_ListRequestsAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  // Only the exact value "1" leaves out the call stacks; a missing value or "true" lists them.
  XMLAdm::AppendRequests(*OutputDoc, GetContext()->GetValue("SkipCallStack") == "1");
}

void TdmdXMLAdm::ZOLT_DumpRequestBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc, bool&) {
  const Ref<IXMLContext> context = GetContext();
  // A missing or non-numeric number falls back to 0, the first collection of the pool.
  const int index = XMLUtils::StrToIntDef(context->GetValue("XMLCollectionNo"), 0);
  TXMLCollectionPool& pool =
      XMLAdm::RequirePool(context->GetValue("ZOLT_Pool"), "TdmdXMLAdm.ZOLT_DumpRequest");
  const Ref<IXMLRequest2> served = XMLAdm::ServedRequest(pool, index);
  // Without a request from the collection, the output is left as it is. The reference in served is
  // held until the dump is finished.
  if (!served) return;
  XMLAdm::AppendRequestDump(*OutputDoc, *served->GetInstance());
}

void TdmdXMLAdm::ZOLT_DumpProfileUserBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc,
                                                   bool&) {
  XMLAdm::AppendCachedProfile(XMLAdm::Application(), GetContext()->GetValue("UserID"), *OutputDoc);
}

void TdmdXMLAdm::ZOLT_KillUploadBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  XMLAdm::KillUpload(*GetXMLRequest());
}

void TdmdXMLAdm::FormErrorBeforeXMLService(IXMLService* XMLService, bool& Handled) {
  auto* service = dynamic_cast<IXMLService2*>(XMLService);
  // The template folder is the service's own path if it has one, then ExpandedPath, then
  // XMLPath(). A null service, or one without the IXMLService2 interface, goes straight to the
  // fallbacks.
  std::string folder = service != nullptr ? service->GetXMLPath() : std::string();
  if (folder.empty()) folder = ExpandedPath.empty() ? XMLPath() : ExpandedPath;
  // Handled is set but never cleared here, so a value of true set before this handler survives.
  if (XMLAdm::EndProgressPageWithError(*GetXMLRequest(), *GetContext(), folder)) Handled = true;
}

void TdmdXMLAdm::FormErrorAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  XMLAdm::AppendExceptionDocument(*GetContext(), *OutputDoc);
}

}  // namespace zolt
