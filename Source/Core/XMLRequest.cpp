/*
 * Keeps the working state of one request: its context and saved copies of it, the call and service
 * stacks, the error log and the web request and response it answers through. Construction stamps
 * the request with a number and start times and adds it to RequestList when one exists;
 * destruction saves the profile, takes it off that list and deletes leftover uploads. SaveContext
 * and RestoreContext work as a pair, as do Stack and Unstack, and StackXMLService and
 * UnstackXMLService. Call stack changes happen under callStackLock_, because CopyForReader reads
 * the stack under the same lock.
 */
#include "Source/Core/XMLRequest.h"

#include <pthread.h>

#include <cmath>
#include <sstream>

#include "Source/Core/RequestList.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsText.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

constexpr std::string_view kCategory = "TXMLRequest";

// A stream of its own with the same bytes and position; the source's position is kept.
platform::host::TContentStream CopyOfStream(const platform::host::TContentStream& source) {
  if (!source) return nullptr;
  std::istream& in = *source;
  // tellg returns -1 on a stream in a failed state, for example after a read past its end, so the
  // state is cleared before the position is taken.
  in.clear();
  const std::streampos position = in.tellg();
  in.seekg(0);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  in.clear();
  in.seekg(position);
  // With 10 bytes of which 4 are read, the copy holds all 10 and its next read starts at offset 4,
  // like the source's.
  auto copy = std::make_shared<std::istringstream>(bytes.str());
  copy->seekg(position);
  return copy;
}

}  // namespace

TXMLRequest::TXMLRequest(Ref<platform::host::IWebRequest> webRequest,
                         Ref<platform::host::IWebResponse> webResponse,
                         const platform::os::Clock& wallClock)
    : wallClock_(wallClock),
      webRequest_(std::move(webRequest)),
      webResponse_(std::move(webResponse)),
      context_(MakeRef<TXMLContext>()),
      outputDoc_(MakeRef<TXMLCursor>()),
      profileDoc_(MakeRef<TXMLCursor>()),
      threadHandle_(pthread_self()) {
  creationTime_ = wallClock_.Now();
  requestNo_ = NextRequestNo();
  startTicks_ = XMLUtils::PerformanceCounter();
  startTime_ = XMLUtils::ClockDateTime();
  isHEAD_ = webRequest_ && WideUpperCase(webRequest_->Method()) == "HEAD";
  // Comes last, so that the list receives a request whose number and times are already set.
  if (TRequestList* list = RequestList.load()) list->Add(this);
}

TXMLRequest::~TXMLRequest() {
  // An exception leaving a destructor would end the process, so none from the save may pass.
  try {
    SaveProfilerDoc(false);
  } catch (...) {
    // The profile of a request is worth less than its clean end.
  }
  // The list was given a bare pointer, which would dangle if it outlived this object.
  if (TRequestList* list = RequestList.load()) list->Remove(this);
  DeleteRemainingUploads();
}

std::string TXMLRequest::LogXML() const {
  // The date is the moment of this call, not the start of the request. With no errors logged,
  // LogItems is written empty.
  std::string xml = "<Date>" +
                    platform::os::FormatDateTime("yyyy/mm/dd hh:nn:ss", wallClock_.Now()) +
                    "</Date><LogItems>";
  if (logErrors_)
    for (const TWideStringItem& item : logErrors_->Items())
      xml += "<LogItem><![CDATA[" + XMLUtils::EscapeCDATA(item.FString) + "]]></LogItem>";
  return xml + "</LogItems>";
}

void TXMLRequest::InsertLogError(std::string_view text) {
  if (!logErrors_) logErrors_ = std::make_unique<TWideStrings>();
  logErrors_->Insert(0, text);
}

void TXMLRequest::LogError(std::string_view text) {
  if (TraceDetailOn) TraceDetail(TraceLog, this, kCategory, "LogError: " + std::string(text));
  if (!logErrors_) logErrors_ = std::make_unique<TWideStrings>();
  logErrors_->Add(text);
}

void TXMLRequest::RaiseError(std::string_view code, std::string_view message) {
  if (TraceDetailOn)
    TraceDetail(TraceLog, this, kCategory,
                "RaiseError: " + std::string(code) + " " + std::string(message));
  // The message goes only to the log; the exception carries just the code, which errorCode_ keeps
  // as well.
  LogError(message);
  errorCode_ = code;
  throw Exception(std::string(code));
}

void TXMLRequest::ClearErrors() {
  errorCode_.clear();
  if (logErrors_) logErrors_->Clear();
}

void TXMLRequest::SaveContext() {
  try {
    // A separate map keeps later writes to the context out of the saved state. Objects held by
    // entries are not duplicated: both maps refer to the same ones.
    auto copy = MakeRef<TXMLHashMap>();
    copy->Assign(context_.get());
    if (!savedContexts_) savedContexts_ = std::make_unique<TSavedContexts>();
    savedContexts_->push_back(copy);
  } catch (...) {
    LogError("TXMLRequest.SaveContext");
    throw;
  }
}

void TXMLRequest::RestoreContext() {
  // A request that never saved returns quietly, but once a save has been made, one restore too
  // many raises: after save, restore, a second restore gives EListError.
  if (!savedContexts_) return;
  try {
    if (savedContexts_->empty()) throw EListError("List index out of bounds (-1)");
    // Popped only after the copy succeeded, so a failing Assign leaves the saved context on the
    // stack.
    context_->Assign(savedContexts_->back().get());
    savedContexts_->pop_back();
  } catch (...) {
    LogError("TXMLRequest.RestoreContext");
    throw;
  }
}

void TXMLRequest::Stack(std::string_view text) {
  if (TraceDetailOn) TraceDetail(TraceLog, this, "ZOLT_Stack", text);
  const std::lock_guard<TSpinLock> hold(callStackLock_);
  callStack_.Add(text);
}

void TXMLRequest::Unstack() {
  const int last = callStack_.Count() - 1;
  // An Unstack without a matching Stack is ignored.
  if (last < 0) return;
  if (TraceDetailOn)
    TraceDetail(TraceLog, this, "ZOLT_Stack", "Unstack " + callStack_.Strings(last));
  const std::lock_guard<TSpinLock> hold(callStackLock_);
  callStack_.Delete(last);
}

TRequestReaderCopy TXMLRequest::CopyForReader() const {
  TRequestReaderCopy copy;
  // The context is copied before the lock is taken, so context and call stack may show slightly
  // different moments.
  if (const auto* context = dynamic_cast<const TXMLContext*>(context_.get()))
    copy.Context = context->CopyForReader();
  else {
    auto plain = MakeRef<TXMLContext>();
    plain->Assign(context_.get());
    copy.Context = plain;
  }
  const std::lock_guard<TSpinLock> hold(callStackLock_);
  copy.CallStack = callStack_.Text();
  return copy;
}

void TXMLRequest::StackXMLService(std::string_view name) {
  serviceStack_.Add(name);
  // Depth is counted per name, not over the whole stack: A calling B calling A gives A 2 and B 1.
  const int index = serviceCounts_.IndexOf(name);
  if (index < 0) {
    serviceCounts_.AddData(name, 1);
    return;
  }
  const int64_t count = serviceCounts_.Data(index);
  // With a limit of 3, the third nested call of a name raises its count from 2 to 3 and the fourth
  // raises STACK_OVERFLOW.
  if (count >= MaxXMLServiceDepth)
    RaiseError("STACK_OVERFLOW", "XMLService Stack overflow: " + std::string(name) + " " +
                                     serviceCounts_.CommaText());
  serviceCounts_.SetData(index, count + 1);
}

void TXMLRequest::UnstackXMLService(std::string_view name) {
  if (serviceStack_.Count() > 0) serviceStack_.Delete(serviceStack_.Count() - 1);
  const int index = serviceCounts_.IndexOf(name);
  if (index < 0) {
    if (TraceWarningOn)
      TraceWarning(TraceLog, this, kCategory,
                   "UnstackXMLService - XMLService not found in stack: " + std::string(name));
    return;
  }
  const int64_t count = serviceCounts_.Data(index);
  if (count == 0)
    RaiseError("UNSTACK", "Negative unstack operation: " + std::string(name) + " " +
                              serviceCounts_.CommaText());
  // Dropping the entry at 1 keeps only active services in the counts, so the next call of that
  // name starts again at 1.
  if (count == 1)
    serviceCounts_.Delete(index);
  else
    serviceCounts_.SetData(index, count - 1);
}

void TXMLRequest::Assign(IXMLRequest2* source) {
  if (!source) return;
  action_ = source->GetAction();
  async_ = source->GetAsync();
  {
    // Guards this request's call stack only; the source's lock is not taken here.
    const std::lock_guard<TSpinLock> hold(callStackLock_);
    callStack_.Assign(source->GetCallStackList());
  }
  // The context's entries are copied, so the two requests can then change values independently,
  // whereas the documents and web objects below are taken over by reference.
  context_->Assign(source->Context().get());
  if (const TSavedContexts* saved = source->GetSavedContexts())
    savedContexts_ = std::make_unique<TSavedContexts>(*saved);
  cookies_.Assign(source->GetCookies());
  errorCode_ = source->GetErrorCode();
  uploadedFiles_.Assign(source->GetUploadedFiles());
  httpFields_.Assign(source->GetHTTPFields());
  initParams_ = source->GetInitParams();
  killed_ = source->GetKilled();
  if (TWideStrings* errors = source->GetLogErrors()) {
    if (!logErrors_) logErrors_ = std::make_unique<TWideStrings>();
    logErrors_->Assign(*errors);
  } else if (logErrors_) {
    logErrors_->Clear();
  }
  maxWaitingTime_ = source->GetMaxWaitingTime();
  outputDoc_ = source->OutputDoc();
  webRequest_ = source->GetWebRequest();
  // Replaces the number drawn in the constructor, so a sub-request carries its parent's.
  requestNo_ = source->GetRequestNo();
  webResponse_ = source->GetWebResponse();
  remoteHost_ = source->GetRemoteHost();
  session_ = source->Session();
  profileDoc_ = source->ProfileDoc();
  // Elapsed time therefore counts from the source's start, not from this object's creation.
  startTime_ = source->GetStartTime();
  contentStream_ = source->GetContentStream();
}

void TXMLRequest::AddAsyncRequest(std::string_view action) {
  if (!asyncRequests_) asyncRequests_ = std::make_unique<TAsyncRequests>();
  auto request = MakeRef<TXMLRequest>(nullptr, nullptr, wallClock_);
  request->Assign(this);
  // Must follow Assign, which replaces the whole context; the parent's own Action stays as it was.
  request->Context()->SetValue("Action", action);
  // The sub-request runs later, on another thread: it must not read the parent's stream.
  request->contentStream_ = CopyOfStream(contentStream_);
  asyncRequests_->push_back(request);
}

std::string TXMLRequest::GetElapsedTime() const {
  // The difference is in days, and a day has 86400000 ms: 0.25 gives "21600000ms". Fractions of a
  // millisecond are cut off.
  const TDateTime days = XMLUtils::ClockDateTime() - startTime_;
  if (days > 10.0) return platform::os::SystemRegionalSettings().FormatLongTime(days);
  return std::to_string(static_cast<int64_t>(std::trunc(days * 86400000.0))) + "ms";
}

std::string TXMLRequest::GetReasonString() const {
  return webResponse_ ? webResponse_->ReasonString() : std::string();
}

void TXMLRequest::SetReasonString(std::string_view text) {
  if (webResponse_) webResponse_->SetReasonString(text);
}

int TXMLRequest::GetStatusCode() const { return webResponse_ ? webResponse_->StatusCode() : 0; }

void TXMLRequest::SetStatusCode(int code) {
  if (webResponse_) webResponse_->SetStatusCode(code);
}

std::string TXMLRequest::GetRequestHeader(std::string_view name) const {
  return webRequest_ ? webRequest_->GetFieldByName(name) : std::string();
}

void TXMLRequest::SetProfiler(bool value) {
  profiler_ = value && InitParamIsOn("ZOLT_Profiler");
  // Existing statistics are kept when profiling is switched off and on again.
  if (profiler_ && !profilerStats_) profilerStats_ = std::make_unique<TProfilerStats>();
}

bool TXMLRequest::InitParamIsOn(std::string_view name) const {
  // Only the exact text "1" counts as on; without init params every switch is off.
  return initParams_ && initParams_->GetValue(name) == "1";
}

}  // namespace zolt
