// The asynchronous thread: the persistent queue's consumer.

#include "Source/Server/Dispatch/XMLAsyncThread.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt {

namespace {

constexpr std::string_view kCategory = "TXMLAsyncThread";
// The pool of asynchronous requests.
constexpr std::string_view kPoolName = "Async";

ITracedRequest* Traced(IXMLRequest2* request) { return dynamic_cast<ITracedRequest*>(request); }

}  // namespace

TXMLAsyncThread::TXMLAsyncThread(TXMLApplication& application, std::string folder,
                                 const platform::os::Clock& clock)
    : TXMLThread("TXMLAsyncThread"),
      application_(application),
      queue_(folder, XMLUtils::CombinePath(folder, "Index.txt"), true, clock) {}

TXMLAsyncThread::~TXMLAsyncThread() { Stop(); }

void TXMLAsyncThread::Stop() {
  Terminate();
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (current_) current_->Kill();
  }
  WaitFor();
}

int TXMLAsyncThread::Finished() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return finished_;
}

int TXMLAsyncThread::Failed() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return failed_;
}

void TXMLAsyncThread::Execute() {
  try {
    queue_.RestoreIndex();
  } catch (const Exception& e) {
    // What cannot be queued again stays listed and in place for the next start.
    if (TraceErrorOn)
      TraceError(TraceLog, nullptr, kCategory, "Execute - RestoreIndex - " + e.Message());
  }
  while (!Terminated()) {
    // The collections are marked for re-initialisation already; the flag only keeps
    // ExecuteAsync from starting this thread before the host does.
    if (application_.GetNeedToInitialize()) application_.SetNeedToInitialize(false);
    TXMLRequestQueue::TRequestRef request;
    try {
      request = queue_.Dequeue();
    } catch (const Exception& e) {
      if (TraceErrorOn)
        TraceError(TraceLog, nullptr, kCategory, "Execute - Dequeue - " + e.Message());
    }
    if (request) {
      Run(request);
      continue;
    }
    // Suspended before the last look at the queue: an ExecuteAsync that queues after that look
    // finds the thread suspended and resumes it, so no request is left waiting.
    Suspend();
    if (queue_.Count() > 0 || Terminated())
      Resume();
    else
      WaitWhileSuspended();
  }
}

void TXMLAsyncThread::Run(const TXMLRequestQueue::TRequestRef& request) {
  // A file-held request that could not be read is in the error folder already.
  if (!request->GetQueueFileName().empty() && request->Context()->Count() == 0) {
    const std::lock_guard<std::mutex> hold(lock_);
    ++failed_;
    return;
  }
  {
    const std::lock_guard<std::mutex> hold(lock_);
    current_ = request;
  }
  // Stop kills the current request; one taken just as Stop came is killed here.
  if (Terminated()) request->Kill();
  bool ok = false;
  try {
    TXMLCollectionPool* pool = application_.FindPool(kPoolName);
    if (pool == nullptr) pool = application_.FindPool("");
    if (pool == nullptr) throw Exception("TXMLAsyncThread.Execute - no pool");
    application_.LogRequest(request.get(), "RequestStart");
    bool handled = false;
    application_.GetAvailableXMLCollectionAndDispatchRequest(*pool, request.get(), handled);
    ok = true;
  } catch (const std::exception& e) {
    if (TraceErrorOn)
      TraceError(TraceLog, Traced(request.get()), kCategory, std::string("Execute - ") + e.what());
    if (!Terminated()) {
      request->LogError("TXMLAsyncThread.Execute");
      // Logged as any failed request, but never answered through the error page: nobody reads
      // an asynchronous request's answer.
      request->Context()->SetValue("ZOLT_DisplayFormError", "0");
      if (request->Context()->GetValue("ZOLT_RaiseException") != "1")
        application_.HandleException(e, request.get());
    }
  }
  {
    const std::lock_guard<std::mutex> hold(lock_);
    current_ = nullptr;
  }
  // A request that Stop cut short stays listed and runs again after the next start.
  if (!ok && Terminated()) return;
  if (ok)
    queue_.Finished(*request);
  else
    queue_.Error(*request);
  const std::lock_guard<std::mutex> hold(lock_);
  ++(ok ? finished_ : failed_);
}

}  // namespace zolt
