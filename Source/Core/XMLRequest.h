#pragma once
// IXMLRequest / IXMLRequest2: one request of the framework, the unit of work that the
// dispatcher runs through a collection, that instructions and scripts read and write, and that
// finally answers the client. The request wraps the host's web request and response (either
// may be absent: a request read back from a queue, or a sub-request, has neither) and owns its
// context, cookies, HTTP fields, uploaded files, call stack, errors, saved contexts, output
// document, session, service stack and asynchronous sub-requests.
//
// IXMLRequest is what scripts see; IXMLRequest2 is the framework's extension. Methods throw;
// an index outside a list raises that list's index error. A request is run by one thread at a
// time; the administration pages read its counters and texts from another thread under the
// RequestList lock and may call Kill, whose flag the running thread reads without a lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Source/Core/SpinLock.h"
#include "Source/Core/TraceLog.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLInstructionIntf.h"
#include "platform/automation/Ref.h"
#include "platform/host/WebObjects.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"

namespace zolt {

class TXMLRequest;
using platform::os::TDateTime;

// Scripts call these methods by name (XMLDispatch.h), all but SetContentStream, whose stream
// no script can make.
class IXMLRequest : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // Adds a cookie to the response, or replaces the one of that name, domain and path it has; its
  // expiry date is set only when expires is not 0. The session's cookies (the session key, a
  // secret name of XMLUtils::IsSecretName, ZOLT_UserID and ZOLT_UserName) are HttpOnly and
  // SameSite=Strict. With InitParams ZOLT_SecureCookies "1" every cookie is Secure. Nothing
  // for an asynchronous request or without a response.
  virtual void SetCookie(std::string_view name, std::string_view value, std::string_view domain,
                         std::string_view path, TDateTime expires) = 0;
  // Lets an administrator through: the context values ZOLT_SupervisorEmail and
  // ZOLT_SupervisorPassword must match the configured supervisor (the password, or an unexpired
  // proof cookie that a former check set). Raises ZOLT_ADM_AUTHENTIFICATION_REQUIRED otherwise,
  // and ZOLT_ADM_CROSS_SITE_REQUEST for a request that another origin started
  // (IXMLRequest2::IsCrossSiteRequest with sameOrigin). A pass without a live proof among the
  // request's cookies sets the cookies ZOLT_SupervisorEmail and ZOLT_SupervisorPassword (the
  // proof), HttpOnly and SameSite=Strict, for InitParams ZOLT_SupervisorProofHours (8) hours,
  // the proof's lifetime.
  virtual void CheckSupervisor() = 0;
  // Whether CheckSupervisor would let the request through; changes nothing (no error, no
  // cookie).
  virtual bool IsSupervisor() const = 0;
  // The call-stack lines, each followed by CR LF.
  virtual std::string CallStack() const = 0;
  // The value of the request cookie name; empty when absent.
  virtual std::string GetCookie(std::string_view name) const = 0;
  // "<Date>" now as yyyy/mm/dd hh:nn:ss "</Date><LogItems>", one
  // "<LogItem><![CDATA[" entry "]]></LogItem>" per error-list entry, "</LogItems>".
  virtual std::string LogXML() const = 0;
  // The whole content of uploaded file index, read as text.
  virtual std::string GetUploadedFile(int index) const = 0;
  virtual int UploadedFileCount() const = 0;
  // The form field name of uploaded file index.
  virtual std::string GetUploadedFileName(int index) const = 0;
  // Puts text first in the error list.
  virtual void InsertLogError(std::string_view text) = 0;
  virtual bool Killed() const = 0;
  // Marks the request as stopped; the dispatcher and long-running instructions test it.
  virtual void Kill() = 0;
  // Appends text to the error list.
  virtual void LogError(std::string_view text) = 0;
  // Takes the last copy pushed by SaveContext back into the context's own values; nothing
  // before the first SaveContext.
  virtual void RestoreContext() = 0;
  // Pushes a copy of the context's own values.
  virtual void SaveContext() = 0;
  // The response sends a redirect to url at once. Header texts here and in SetContentType and
  // SetCustomHeader lose any CR and LF, so that no value can start a header of its own.
  virtual void Redirect(std::string_view url) = 0;
  // Content := text and, with a response, the response's content := text in the encoding that
  // the text declares (XMLUtils::AnswerEncoding), named again by the content type's charset.
  // Nothing for an asynchronous request.
  virtual void SetContent(std::string_view text) = 0;
  // The request takes the stream over, to be sent instead of the content. Nothing (the stream
  // is dropped) for an asynchronous request or without a response.
  virtual void SetContentStream(platform::host::TContentStream stream) = 0;
  // The response's content type (without CR and LF), with the charset of the content already
  // set. Nothing for an asynchronous request or without a response.
  virtual void SetContentType(std::string_view type) = 0;
  // SetCookie (name, value, no domain, InitParams ZOLT_CookiesPath, now + 1000 days).
  virtual void SetCookieValue(std::string_view name, std::string_view value) = 0;
  // The response's custom header name := value; an empty value removes it.
  virtual void SetCustomHeader(std::string_view name, std::string_view value) = 0;
  // The response's Date and Expires headers.
  virtual void SetDate(TDateTime value) = 0;
  virtual void SetExpires(TDateTime value) = 0;
  // Sends the answer once the request is done: opens a file left by StreamFile (not for HEAD),
  // compresses the content stream or the content with gzip when the application
  // (InitParams ZOLT_GZIP "1"), the request (context ZOLT_GZIP not "0") and the client
  // (Request.AcceptEncoding) allow it, strips the body of a HEAD request, and sends the
  // response unless it has gone out already. An answer with no content, stream or type yet is
  // left to the first WriteString (or to the host at the request's end), so that it goes out
  // with the type and charset of what is written. Nothing with the context value
  // ZOLT_SkipSendResponse "1". A failing compression fails the call before anything is sent.
  virtual void SendResponse() = 0;
  // Pushes a call-stack line.
  virtual void Stack(std::string_view text) = 0;
  // Pops the last call-stack line; nothing on an empty stack.
  virtual void Unstack() = 0;
  // Writes text straight to the client through the web request, in the encoding that the first
  // text written declares (XMLUtils::AnswerEncoding), which the headers it sends name.
  virtual void WriteString(std::string_view text) = 0;
  virtual platform::automation::Ref<IXMLContext> Context() const = 0;
  // Logs message, sets the error code and raises an exception whose message is code.
  [[noreturn]] virtual void RaiseError(std::string_view code, std::string_view message) = 0;
  // The code of the last RaiseError.
  virtual std::string ErrorCode() const = 0;
  // Clears the error code and empties the error list.
  virtual void ClearErrors() = 0;
  virtual IXMLCursor::Ref OutputDoc() const = 0;
  // The session document; none until set.
  virtual IXMLCursor::Ref Session() const = 0;
  // The user's profile document: an empty cursor when the request is made, replaced when the
  // user's profile is loaded; every service appends it to its output.
  virtual IXMLCursor::Ref ProfileDoc() const = 0;
  // Moves (or, across file systems, copies) uploaded file index to fileName, replacing it.
  virtual void SaveUploadedFile(int index, const std::string& fileName) = 0;
  // Forgets the uploaded files (they stay on disk).
  virtual void ClearUploadedFiles() = 0;
  // Answers with the file fileName, which must exist ("There is no file to be streamed for this
  // attachment/URL." otherwise): read into memory now (InternalStreamFile) when immediately is
  // set, else left for SendResponse to open. Works for an asynchronous request too; its headers
  // then go nowhere and the file is never sent.
  virtual void StreamFile(const std::string& fileName, bool immediately) = 0;
};

// What another thread reads of a running request: copies, so nothing of them changes under
// the reader.
struct TRequestReaderCopy {
  platform::automation::Ref<IXMLContext> Context;
  // The call-stack lines, each followed by CR LF (CallStack's form).
  std::string CallStack;
};

class IXMLRequest2 : public IXMLRequest {
 public:
  using TSavedContexts = std::vector<platform::automation::Ref<IXMLContext2>>;
  using TAsyncRequests = std::vector<platform::automation::Ref<IXMLRequest2>>;

  // Takes over source's action, state, lists, context, host objects and number (nothing for
  // none); what it does not name keeps its own value.
  virtual void Assign(IXMLRequest2* source) = 0;

  // The debugger and profiler (while Debug is on; the application allows them through
  // InitParams ZOLT_Debug and ZOLT_Profiler). Items form a tree of what ran (services, grams,
  // instructions, events) in the document held under the context value ZOLT_DebugDoc; the
  // debugger also records numbered steps, each with the context and the output document kept
  // in DebugFiles, and saves the document after every step; the profiler times each item and
  // saves once, when the request goes. Recording never fails the request: failures become
  // warning lines.
  //
  // Records a step: its number, the instruction's name, event, current item and time; the
  // context as n.Context.xml and output (when given; node marked ZOLT_Expanded) as
  // n.OutputDoc.xml in the debug folder. Only while the profiler is off.
  virtual void DebugDump(IXMLInstruction* instruction, std::string_view event, IXMLCursor* output,
                         IXMLCursor* node) = 0;
  // DebugStack (summary on), DebugDump, DebugUnstack.
  virtual void DebugEvent(std::string_view className, std::string_view operation,
                          std::string_view name, bool main, IXMLInstruction* instruction,
                          std::string_view event, IXMLCursor* output, IXMLCursor* node) = 0;
  // Records the request's first exception: the context values ZOLT_ExceptionLogFileName (a
  // dated log name) and ZOLT_ExceptionMessage, then an "Exception" event. Later calls do
  // nothing.
  virtual void LogException(std::string_view name, std::string_view operation,
                            IXMLInstruction* instruction, IXMLCursor* output, IXMLCursor* node,
                            std::string_view message) = 0;
  // A "Step" event of that name.
  virtual void DebugStep(std::string_view name, IXMLCursor* output, IXMLCursor* node) = 0;
  // Enters the item name under the current item (one item per name and parent); summary marks
  // it and its parent. A service is also listed once under XMLServices.
  virtual void DebugStack(std::string_view className, std::string_view operation,
                          std::string_view name, bool main, bool summary) = 0;
  // Leaves the current item for its parent.
  virtual void DebugUnstack() = 0;

  // Queues a copy of this request, with the context value Action := action, for asynchronous
  // execution after this request. The copy has its own copy of the content stream.
  virtual void AddAsyncRequest(std::string_view action) = 0;
  // The actions already dispatched in this request.
  virtual TWideStrings& GetDispatchedActions() = 0;
  virtual TXMLRequest* GetInstance() = 0;
  virtual std::string GetAction() const = 0;
  virtual bool GetAsync() const = 0;
  virtual std::string GetQueueFileName() const = 0;
  virtual TWideStrings& GetCallStackList() = 0;
  // For a thread other than the one running the request (the administration pages): a copy
  // of the context's values with its fall-backs and of the call stack, each taken under the
  // lock that the running thread's own changes of it take (Stack, Unstack, Assign, loading).
  virtual TRequestReaderCopy CopyForReader() const = 0;
  virtual std::string GetContent() const = 0;
  virtual platform::host::TContentStream GetContentStream() const = 0;
  // None before the first SaveContext.
  virtual const TSavedContexts* GetSavedContexts() const = 0;
  virtual TWideStrings& GetCookies() = 0;
  virtual TDateTime GetCreationTime() const = 0;
  // The time since StartTime: whole milliseconds followed by "ms", or the time of day of the
  // span beyond ten days.
  virtual std::string GetElapsedTime() const = 0;
  virtual bool GetDebug() const = 0;
  virtual int64_t GetWaitingStart() const = 0;
  virtual std::string GetErrorCode() const = 0;
  // None before the first AddAsyncRequest.
  virtual const TAsyncRequests* GetAsyncRequests() const = 0;
  // One name=full path item per uploaded file.
  virtual TWideStrings& GetUploadedFiles() = 0;
  virtual TWideStrings& GetHTTPFields() = 0;
  virtual platform::automation::Ref<IXMLContext> GetInitParams() const = 0;
  virtual bool GetKilled() const = 0;
  // None before the first entry.
  virtual TWideStrings* GetLogErrors() = 0;
  virtual int32_t GetMaxWaitingTime() const = 0;
  virtual bool GetProfiler() const = 0;
  // The response's reason string; empty without a response.
  virtual std::string GetReasonString() const = 0;
  virtual std::string GetRemoteHost() const = 0;
  virtual platform::automation::Ref<platform::host::IWebRequest> GetWebRequest() const = 0;
  virtual int32_t GetRequestContentLength() const = 0;
  virtual int32_t GetRequestContentReadClient() const = 0;
  virtual int32_t GetRequestNo() const = 0;
  virtual platform::automation::Ref<platform::host::IWebResponse> GetWebResponse() const = 0;
  virtual int32_t GetResponseContentLength() const = 0;
  virtual bool GetIsHEAD() const = 0;
  // The names of the running services, innermost last.
  virtual TWideStrings& GetXMLServiceStack() = 0;
  virtual int64_t GetStartTicks() const = 0;
  virtual TDateTime GetStartTime() const = 0;
  // The response's status code; 0 without a response.
  virtual int GetStatusCode() const = 0;
  // The web request's field name (a header or server variable); empty without a web request.
  virtual std::string GetRequestHeader(std::string_view name) const = 0;
  // Whether another site started the request: the browser says so (Sec-Fetch-Site
  // "cross-site"), or its Origin or Referer header names a host other than its Host header's
  // (an opaque origin such as "null" included). With sameOrigin another port of the host is
  // another site too, and so is a Sec-Fetch-Site "same-site"; without it ports do not count, as
  // for the browser's SameSite cookies.
  // False without a web request.
  virtual bool IsCrossSiteRequest(bool sameOrigin) const = 0;
  // Raises code at where (RaiseError) when IsCrossSiteRequest(sameOrigin): what changes the
  // application's state is never done for a page of another site.
  virtual void RefuseCrossSiteRequest(bool sameOrigin, std::string_view code,
                                      std::string_view where) = 0;
  virtual std::thread::native_handle_type GetThreadHandle() const = 0;
  // The Request XML document: read from the Request element the cursor stands on, written as
  // a Request element under the cursor's current node (or as the root of an empty cursor).
  // Saving may run on another thread than the request's: the context and call stack are read
  // as CopyForReader reads them.
  virtual void InternalLoadFromXML(IXMLCursor& cursor) = 0;
  virtual void InternalSaveToXML(IXMLCursor& cursor) = 0;
  virtual void LoadFromFile(const std::string& fileName) = 0;
  // Writes the document under an ISO-8859-15 declaration to a file readable by its owner only.
  virtual void SaveToFile(const std::string& fileName) = 0;
  virtual void SetAction(std::string_view action) = 0;
  virtual void SetAsync(bool async) = 0;
  virtual void SetQueueFileName(std::string_view fileName) = 0;
  virtual void SetCookies(const TWideStrings& list) = 0;
  // Debug := value when InitParams ZOLT_Debug is "1", else false.
  virtual void SetDebug(bool value) = 0;
  // Profiler := value when InitParams ZOLT_Profiler is "1", else false; switching it on makes
  // the profiler's statistics list.
  virtual void SetProfiler(bool value) = 0;
  virtual void SetWaitingStart(int64_t ticks) = 0;
  virtual void SetHTTPFields(const TWideStrings& list) = 0;
  virtual void SetInitParams(IXMLContext* context) = 0;
  virtual void SetMaxWaitingTime(int32_t milliseconds) = 0;
  // The response's reason string; nothing without a response.
  virtual void SetReasonString(std::string_view text) = 0;
  virtual void SetRemoteHost(std::string_view host) = 0;
  virtual void SetRequestContentLength(int32_t value) = 0;
  virtual void SetRequestContentReadClient(int32_t value) = 0;
  virtual void SetSession(IXMLCursor* cursor) = 0;
  virtual void SetProfileDoc(IXMLCursor* cursor) = 0;
  virtual void SetStartTime(TDateTime value) = 0;
  // The response's status code; nothing without a response.
  virtual void SetStatusCode(int code) = 0;
  // The response's Last-Modified header.
  virtual void SetLastModified(TDateTime value) = 0;
  virtual void SetOutputDoc(IXMLCursor* cursor) = 0;
  virtual void SetThreadHandle(std::thread::native_handle_type handle) = 0;
  // The guard against a service running inside itself: pushes name on the service stack and
  // counts it; a name already counted MaxXMLServiceDepth times raises STACK_OVERFLOW (the name
  // stays pushed; the caller's matching unstack removes it).
  virtual void StackXMLService(std::string_view name) = 0;
  // Pops the service stack's last entry and uncounts name; a name never counted only traces a
  // warning.
  virtual void UnstackXMLService(std::string_view name) = 0;
};

// The framework's request object. The creator holds the first reference; the request is in
// RequestList (when the host made one) from its construction to its destruction and deletes
// the uploaded files still in place when it goes. Thread-safety as for IXMLRequest.
class TXMLRequest : public platform::automation::TInterfacedObject<IXMLRequest2, ITracedRequest> {
 public:
  // The profiler's statistics: debugger item ID -> its timings.
  using TProfilerStats = std::map<std::string, TStats, std::less<>>;

  // Either host object may be none (a queued request, a sub-request). wallClock dates the
  // creation, the error log and the cookies; it must outlive the request. Needs the framework
  // clock started (XMLUtils::StartClock).
  TXMLRequest(platform::automation::Ref<platform::host::IWebRequest> webRequest,
              platform::automation::Ref<platform::host::IWebResponse> webResponse,
              const platform::os::Clock& wallClock = platform::os::SystemClock());

  // IXMLRequest
  void SetCookie(std::string_view name, std::string_view value, std::string_view domain,
                 std::string_view path, TDateTime expires) override;
  void CheckSupervisor() override;
  bool IsSupervisor() const override;
  std::string CallStack() const override { return callStack_.Text(); }
  std::string GetCookie(std::string_view name) const override { return cookies_.Values(name); }
  std::string LogXML() const override;
  std::string GetUploadedFile(int index) const override;
  int UploadedFileCount() const override { return uploadedFiles_.Count(); }
  std::string GetUploadedFileName(int index) const override;
  void InsertLogError(std::string_view text) override;
  bool Killed() const override { return killed_; }
  void Kill() override { killed_ = true; }
  void LogError(std::string_view text) override;
  void RestoreContext() override;
  void SaveContext() override;
  void Redirect(std::string_view url) override;
  void SetContent(std::string_view text) override;
  void SetContentStream(platform::host::TContentStream stream) override;
  void SetContentType(std::string_view type) override;
  void SetCookieValue(std::string_view name, std::string_view value) override;
  void SetCustomHeader(std::string_view name, std::string_view value) override;
  void SetDate(TDateTime value) override;
  void SetExpires(TDateTime value) override;
  void SendResponse() override;
  void Stack(std::string_view text) override;
  void Unstack() override;
  void WriteString(std::string_view text) override;
  platform::automation::Ref<IXMLContext> Context() const override { return context_; }
  [[noreturn]] void RaiseError(std::string_view code, std::string_view message) override;
  std::string ErrorCode() const override { return errorCode_; }
  void ClearErrors() override;
  IXMLCursor::Ref OutputDoc() const override { return outputDoc_; }
  IXMLCursor::Ref Session() const override { return session_; }
  IXMLCursor::Ref ProfileDoc() const override { return profileDoc_; }
  void SaveUploadedFile(int index, const std::string& fileName) override;
  void ClearUploadedFiles() override { uploadedFiles_.Clear(); }
  void StreamFile(const std::string& fileName, bool immediately) override;

  // IXMLRequest2
  void Assign(IXMLRequest2* source) override;
  void DebugDump(IXMLInstruction* instruction, std::string_view event, IXMLCursor* output,
                 IXMLCursor* node) override;
  void DebugEvent(std::string_view className, std::string_view operation, std::string_view name,
                  bool main, IXMLInstruction* instruction, std::string_view event,
                  IXMLCursor* output, IXMLCursor* node) override;
  void LogException(std::string_view name, std::string_view operation, IXMLInstruction* instruction,
                    IXMLCursor* output, IXMLCursor* node, std::string_view message) override;
  void DebugStep(std::string_view name, IXMLCursor* output, IXMLCursor* node) override;
  void DebugStack(std::string_view className, std::string_view operation, std::string_view name,
                  bool main, bool summary) override;
  void DebugUnstack() override;
  void AddAsyncRequest(std::string_view action) override;
  TWideStrings& GetDispatchedActions() override { return dispatchedActions_; }
  TXMLRequest* GetInstance() override { return this; }
  std::string GetAction() const override { return action_; }
  bool GetAsync() const override { return async_; }
  std::string GetQueueFileName() const override { return queueFileName_; }
  TWideStrings& GetCallStackList() override { return callStack_; }
  TRequestReaderCopy CopyForReader() const override;
  std::string GetContent() const override { return content_; }
  platform::host::TContentStream GetContentStream() const override { return contentStream_; }
  const TSavedContexts* GetSavedContexts() const override { return savedContexts_.get(); }
  TWideStrings& GetCookies() override { return cookies_; }
  TDateTime GetCreationTime() const override { return creationTime_; }
  std::string GetElapsedTime() const override;
  bool GetDebug() const override { return debug_; }
  int64_t GetWaitingStart() const override { return waitingStart_; }
  std::string GetErrorCode() const override { return errorCode_; }
  const TAsyncRequests* GetAsyncRequests() const override { return asyncRequests_.get(); }
  TWideStrings& GetUploadedFiles() override { return uploadedFiles_; }
  TWideStrings& GetHTTPFields() override { return httpFields_; }
  platform::automation::Ref<IXMLContext> GetInitParams() const override { return initParams_; }
  bool GetKilled() const override { return killed_; }
  TWideStrings* GetLogErrors() override { return logErrors_.get(); }
  int32_t GetMaxWaitingTime() const override { return maxWaitingTime_; }
  bool GetProfiler() const override { return profiler_; }
  std::string GetReasonString() const override;
  std::string GetRemoteHost() const override { return remoteHost_; }
  platform::automation::Ref<platform::host::IWebRequest> GetWebRequest() const override {
    return webRequest_;
  }
  int32_t GetRequestContentLength() const override { return requestContentLength_; }
  int32_t GetRequestContentReadClient() const override { return requestContentReadClient_; }
  int32_t GetRequestNo() const override { return requestNo_; }
  platform::automation::Ref<platform::host::IWebResponse> GetWebResponse() const override {
    return webResponse_;
  }
  int32_t GetResponseContentLength() const override { return 0; }
  bool GetIsHEAD() const override { return isHEAD_; }
  TWideStrings& GetXMLServiceStack() override { return serviceStack_; }
  int64_t GetStartTicks() const override { return startTicks_; }
  TDateTime GetStartTime() const override { return startTime_; }
  int GetStatusCode() const override;
  std::string GetRequestHeader(std::string_view name) const override;
  bool IsCrossSiteRequest(bool sameOrigin) const override;
  void RefuseCrossSiteRequest(bool sameOrigin, std::string_view code,
                              std::string_view where) override;
  std::thread::native_handle_type GetThreadHandle() const override { return threadHandle_; }
  void InternalLoadFromXML(IXMLCursor& cursor) override;
  void InternalSaveToXML(IXMLCursor& cursor) override;
  void LoadFromFile(const std::string& fileName) override;
  void SaveToFile(const std::string& fileName) override;
  void SetAction(std::string_view action) override { action_ = action; }
  void SetAsync(bool async) override { async_ = async; }
  void SetQueueFileName(std::string_view fileName) override { queueFileName_ = fileName; }
  void SetCookies(const TWideStrings& list) override { cookies_.Assign(list); }
  void SetDebug(bool value) override { debug_ = value && InitParamIsOn("ZOLT_Debug"); }
  void SetProfiler(bool value) override;
  void SetWaitingStart(int64_t ticks) override { waitingStart_ = ticks; }
  void SetHTTPFields(const TWideStrings& list) override { httpFields_.Assign(list); }
  void SetInitParams(IXMLContext* context) override { initParams_ = context; }
  void SetMaxWaitingTime(int32_t milliseconds) override { maxWaitingTime_ = milliseconds; }
  void SetReasonString(std::string_view text) override;
  void SetRemoteHost(std::string_view host) override { remoteHost_ = host; }
  void SetRequestContentLength(int32_t value) override { requestContentLength_ = value; }
  void SetRequestContentReadClient(int32_t value) override { requestContentReadClient_ = value; }
  void SetSession(IXMLCursor* cursor) override { session_ = cursor; }
  void SetProfileDoc(IXMLCursor* cursor) override { profileDoc_ = cursor; }
  void SetStartTime(TDateTime value) override { startTime_ = value; }
  void SetStatusCode(int code) override;
  void SetLastModified(TDateTime value) override;
  void SetOutputDoc(IXMLCursor* cursor) override { outputDoc_ = cursor; }
  void SetThreadHandle(std::thread::native_handle_type handle) override { threadHandle_ = handle; }
  void StackXMLService(std::string_view name) override;
  void UnstackXMLService(std::string_view name) override;

  // ITracedRequest
  int GetRequestNo() override { return requestNo_; }
  platform::automation::Ref<IXMLContext> GetContext() override { return context_; }

  // The text carried only through the Request XML document.
  const std::string& EntryContext() const { return entryContext_; }
  void SetEntryContext(std::string_view text) { entryContext_ = text; }
  // A file that SendResponse is to send; empty for none.
  const std::string& StreamFileName() const { return streamFileName_; }
  void SetStreamFileName(std::string_view fileName) { streamFileName_ = fileName; }
  // Makes fileName the content stream (read wholly into memory with inMemory, else the open
  // file) and sets the headers: Date now, the content type (context ZOLT_OutputContentType,
  // else by the extension), Expires 0, Last-Modified the file's date, and Content-Disposition
  // (context ZOLT_OutputContentDisposition, else inline or attachment with the file name,
  // context ZOLT_OutputFileName or the file's own, and the size; a name outside ASCII goes as
  // filename* in UTF-8 with an ASCII stand-in as filename, for every client alike). A failure
  // answers the client at once with a short error text that names no folder (the details go to the
  // trace) and is raised again; a file that cannot be read fails with "ERR_LOADING_FILE" first.
  void InternalStreamFile(const std::string& fileName, bool inMemory);
  // The debugger's document, made when InitParams ZOLT_Debug is "1" and Debug is set (or the
  // context value ZOLT_Debug is "1"): its root (Debug, or Profiler while the profiler is on)
  // with Stack and Steps, held in the context under ZOLT_DebugDoc with the values
  // ZOLT_DebugFileName, ZOLT_DebugDir, ZOLT_DebugStepID "1" and an empty ZOLT_DebugStackID.
  // None otherwise, or when the action cannot name a folder.
  IXMLCursor::Ref CreateDebugDoc();
  // While Debug and Profiler are on: writes each item's timings into the profiler document
  // and saves it. A failure is traced as a warning and raised again only with raiseErrors.
  void SaveProfilerDoc(bool raiseErrors);
  // The profiler's statistics; none until the profiler is switched on.
  TProfilerStats* ProfilerStats() { return profilerStats_.get(); }
  // Whether host-object operations apply: a response exists and the request is not
  // asynchronous.
  bool HasLiveResponse() const { return webResponse_ && !async_; }
  const platform::os::Clock& WallClock() const { return wallClock_; }

 protected:
  ~TXMLRequest() override;

 private:
  // The InitParams value name is "1".
  bool InitParamIsOn(std::string_view name) const;
  // Whether the response's body goes out gzip-encoded when the client accepts it.
  bool GZipOffered() const;
  // Whether the response's body goes out gzip-encoded.
  bool GZipApplies() const;
  // Makes text the response's content in the answer's encoding (see SetContent).
  void PutContent(std::string_view text);
  // Remembers the answer's encoding and names it in the response's content type.
  void SetAnswerEncoding(const std::string& encoding);
  // Compresses source (from its start) into a new content stream of the response.
  void CompressIntoResponse(std::istream& source);
  // The document under ZOLT_DebugDoc; made when absent and make is set.
  IXMLCursor::Ref DebugDoc(bool make);
  // The supervisor proof cookie for the configured e-mail and password, valid until expiry
  // (seconds of the wall clock): the expiry, '.', and an HMAC of the three.
  std::string SupervisorProof(std::string_view email, std::string_view password,
                              int64_t expiry) const;
  // Whether text is a proof for the configured e-mail and password that has not expired.
  bool IsLiveProof(std::string_view text, std::string_view email, std::string_view password) const;
  // Whether name is one of the session's cookies: the session key (a secret name),
  // ZOLT_UserID or ZOLT_UserName, without regard to case.
  static bool IsSessionCookieName(std::string_view name);
  // Adds cookie to the response, as SetCookie does; Secure with InitParams ZOLT_SecureCookies.
  void AddCookie(platform::host::TCookie cookie);
  void DeleteRemainingUploads() noexcept;

  const platform::os::Clock& wallClock_;
  platform::automation::Ref<platform::host::IWebRequest> webRequest_;
  platform::automation::Ref<platform::host::IWebResponse> webResponse_;
  std::string action_;
  bool async_ = false;
  std::string queueFileName_;
  TWideStrings callStack_;
  // Guards callStack_ against CopyForReader; uncontended but for an administration page.
  mutable TSpinLock callStackLock_;
  TWideStrings dispatchedActions_;
  std::string content_;
  // The encoding of the answer's text; fixed once WriteString has sent the headers.
  std::string answerEncoding_;
  bool answerStarted_ = false;
  // Set when SendResponse met a blank answer and left it to the first WriteString.
  bool sendDeferred_ = false;
  platform::automation::Ref<IXMLContext> context_;
  std::unique_ptr<TSavedContexts> savedContexts_;
  TWideStrings cookies_;
  TDateTime creationTime_ = 0;
  bool debug_ = false;
  int64_t waitingStart_ = 0;
  std::string entryContext_;
  std::string errorCode_;
  std::unique_ptr<TAsyncRequests> asyncRequests_;
  std::string streamFileName_;
  TWideStrings uploadedFiles_;
  TWideStrings httpFields_;
  std::atomic<bool> killed_{false};
  platform::automation::Ref<IXMLContext> initParams_;
  std::unique_ptr<TWideStrings> logErrors_;
  int32_t maxWaitingTime_ = 2000;
  IXMLCursor::Ref outputDoc_;
  bool profiler_ = false;
  std::unique_ptr<TProfilerStats> profilerStats_;
  int32_t requestContentLength_ = 0;
  int32_t requestContentReadClient_ = 0;
  int32_t requestNo_ = 0;
  std::string remoteHost_;
  IXMLCursor::Ref session_;
  IXMLCursor::Ref profileDoc_;
  bool isHEAD_ = false;
  TWideStrings serviceCounts_;
  TWideStrings serviceStack_;
  int64_t startTicks_ = 0;
  TDateTime startTime_ = 0;
  platform::host::TContentStream contentStream_;
  std::thread::native_handle_type threadHandle_;
};

}  // namespace zolt
