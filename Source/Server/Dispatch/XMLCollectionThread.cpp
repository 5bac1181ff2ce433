/*
 * Lets a caller run a request on the collection's own thread as if it were a direct call. Dispatch
 * fills the shared fields (Handled, Request, Exception), sets StartEvent and blocks on
 * FinishEvent; Execute wakes, passes the request to the application and answers through the same
 * fields. No lock guards those fields here: the two events decide whose turn it is, so the
 * dispatching side must leave them alone until FinishEvent. A wake that is no termination has to
 * end in FinishEvent, or the caller waits for ever.
 */
#include "Source/Server/Dispatch/XMLCollectionThread.h"

#include <exception>
#include <utility>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

using platform::automation::Ref;

namespace {

constexpr std::string_view kCategory = "TXMLCollectionThread";

void Detail(std::string_view text) {
  if (TraceDetailOn) TraceDetail(TraceLog, nullptr, kCategory, text);
}

// The error to carry back: the same class with the same message for a framework error, an
// EZOLTException with its message for any other.
std::exception_ptr CarriedError(std::exception_ptr caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const Exception& e) {
    if (TraceErrorOn)
      TraceError(
          TraceLog, nullptr, kCategory,
          "Execute - Exception in XMLApplication.XMLCollectionDispatchRequest: " + e.Message());
    try {
      // Raising from the caught object keeps its real class, which a copy made from the Exception
      // reference would lose; the catch below turns the raised error into a pointer.
      e.RaiseWithMessage(e.Message());
    } catch (...) {
      return std::current_exception();
    }
  } catch (const std::exception& e) {
    return std::make_exception_ptr(EZOLTException(e.what()));
  } catch (...) {
    return std::make_exception_ptr(EZOLTException("Unknown exception"));
  }
  return nullptr;
}

}  // namespace

TXMLCollectionThread::TXMLCollectionThread() : TCustomXMLCollectionThread("TXMLCollectionThread") {}

TXMLCollectionThread* TXMLCollectionThread::Create(TXMLCollection& collection, std::string infos) {
  auto* thread = new TXMLCollectionThread();
  thread->Collection = &collection;
  thread->SetInfos(std::move(infos));
  thread->Resume();
  return thread;
}

void TXMLCollectionThread::Dispatch(TCustomXMLCollectionThread& thread, IXMLRequest2* request,
                                    bool& handled) {
  thread.Handled = handled;
  thread.Request = request;
  thread.Exception = nullptr;
  {
    const XMLInstruction::TStackLine line(request, [] {
      return "TXMLApplication.DispatchRequest.InternalXMLCollectionDispatchRequest - Resuming "
             "Thread";
    });
    thread.StartEvent.Set();
    thread.FinishEvent.Wait();
    thread.Request = nullptr;
  }
  // The field is emptied before the raise, so the thread keeps no old error. On this path the
  // caller's handled stays as it was.
  if (thread.Exception) std::rethrow_exception(std::exchange(thread.Exception, nullptr));
  handled = thread.Handled;
}

void TXMLCollectionThread::Execute() {
  // Nothing to initialise per thread here: the collection's script hosts are created on this
  // thread the first time a request needs them, and stay bound to it.
  while (!Terminated()) {
    Detail("Execute - StartEvent.WaitFor");
    StartEvent.Wait();
    Detail("Execute - StartEvent.WaitFor signaled");
    // Ending the thread also goes through StartEvent, so the flag is tested again after the wait.
    if (Terminated()) {
      Detail("Execute - Thread terminated");
      break;
    }
    if (!Request) {
      if (TraceErrorOn) TraceError(TraceLog, nullptr, kCategory, "Execute - XMLRequest is nil");
      // Answers even without a request, because a dispatcher may be blocked on FinishEvent.
      FinishEvent.Set();
      continue;
    }
    {
      const Ref<IXMLRequest2> request = Request;
      const XMLInstruction::TStackLine line(request.get(),
                                            [] { return "TXMLCollectionThread.Execute"; });
      try {
        TXMLCollection* collection = Collection;
        if (collection == nullptr || XMLApplication == nullptr)
          throw zolt::Exception("TXMLCollectionThread.Execute - XMLCollection is nil");
        // The administration's safe point: a suspended collection takes no request.
        XMLApplication->WaitWhileSuspended(*collection);
        bool handled = Handled;
        XMLApplication->XMLCollectionDispatchRequest(collection, request.get(), handled);
        Handled = handled;
      } catch (...) {
        Exception = CarriedError(std::current_exception());
      }
    }
    // Must come before FinishEvent: once that is set, the dispatcher may hand over the next
    // request, and a later clearing would wipe it out.
    Request = nullptr;
    Detail("Execute - FinishEvent.SetEvent");
    FinishEvent.Set();
    Detail("Execute - FinishEvent.SetEvent done");
  }
}

}  // namespace zolt
