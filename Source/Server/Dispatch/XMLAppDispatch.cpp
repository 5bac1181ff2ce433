// The entry of one request: its context's defaults, its pool, the wait for a free collection,
// the dispatch on it, the commit and close of its data sources and the hand-over of its
// asynchronous sub-requests; what fails goes to the collection's OnException event and then to
// the error answers.

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Dispatch/XMLAppDispatchSupport.h"
#include "Source/Server/Dispatch/XMLCollectionThread.h"

namespace zolt {

using platform::automation::Ref;
using namespace XMLAppDispatch;

namespace {

// A woken request that finds no free collection gives its count back and retries after this.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

std::string InitParam(const TXMLApplication& app, std::string_view name) {
  return app.InitParams ? app.InitParams->GetValue(name) : std::string();
}

// A value the request's context holds itself or inherits.
bool HasValue(IXMLContext& context, std::string_view name) { return context.IndexOf(name) >= 0; }

}  // namespace

void TXMLApplication::DispatchRequest(IXMLRequest2* request, std::string_view action) {
  if (request == nullptr) return;
  // Keeps the request alive for the whole dispatch, whatever a handler does with it.
  const Ref<IXMLRequest2> hold(request);
  try {
    const Ref<IXMLContext> context = request->Context();
    if (!action.empty()) {
      const std::string upper = WideUpperCase(action);
      context->SetValue("Action", upper);
      request->SetAction(upper);
    }
    // A request the system builds itself comes from this host.
    if (!HasValue(*context, "Request.RemoteAddr"))
      context->SetValue("Request.RemoteAddr", "127.0.0.1");
    if (!HasValue(*context, "Request.RemoteHost"))
      context->SetValue("Request.RemoteHost", "localhost");
    context->SetValue("NextAction", "");
    context->SetValue("ExceptionAction", "");
    request->SetInitParams(InitParams.get());
    if (auto* context3 = dynamic_cast<IXMLContext3*>(context.get()))
      context3->SetGlobalParams(GlobalParams.get());
    LogRequest(request, "RequestStart");
    bool handled = false;
    TXMLCollectionPool* pool = FindPool(FindActionPool(context->GetValue("Action")));
    if (pool == nullptr) throw Exception("TXMLApplication.DispatchRequest - No pool");
    GetAvailableXMLCollectionAndDispatchRequest(*pool, request, handled);
    Info(request, "", "RequestSuccess");
  } catch (const std::exception& e) {
    // The error page stays reachable: only its own nested dispatch forbids it
    // (ZOLT_DisplayFormError "0"), so that a failure of the page ends in the XML answer instead of
    // another page.
    try {
      const Ref<IXMLContext> context = request->Context();
      if (context->GetValue("ZOLT_RaiseException") != "1") HandleException(e, request);
    } catch (...) {
      // HandleException never raises; the context may, and nothing must leave the dispatch.
    }
  } catch (...) {
    try {
      if (request->Context()->GetValue("ZOLT_RaiseException") != "1")
        HandleException(EZOLTException("Unknown exception"), request);
    } catch (...) {
    }
  }
}

void TXMLApplication::GetAvailableXMLCollectionAndDispatchRequest(TXMLCollectionPool& pool,
                                                                  IXMLRequest2* request,
                                                                  bool& handled) {
  Named(request, "TXMLApplication.GetAvailableXMLCollectionAndDispatchRequest", [&] {
    Detail(request, "begin TXMLApplication.GetAvailableXMLCollectionAndDispatchRequest");
    TXMLCollection* collection = GetAvailableXMLCollection(pool, request);
    Detail(request, "after GetAvailableXMLCollection");

    std::exception_ptr failure;
    try {
      if (collection == nullptr) throw Exception("XMLCollection is nil");
      try {
        int64_t start = 0;
        if (XMLCursor::TimingStatsOn) {
          const int64_t wait = collection->AcquiredAt - request->GetWaitingStart();
          {
            const std::lock_guard<std::mutex> hold(pool.Lock);
            collection->WaitTicks += wait;
            pool.TotalWaitTicks += wait;
          }
          XMLUtils::UpdateStatsTime(
              pool.WaitStats,
              static_cast<int64_t>(std::trunc(request->GetStartTime() * 24 * 3600 *
                                              static_cast<double>(XMLUtils::ClockFrequency))));
          start = XMLUtils::PerformanceCounter();
        }
        // The commit, the hand-over of the sub-requests and the booking run whatever failed
        // before them; the first failure is the one that goes on.
        std::exception_ptr stepFailure;
        try {
          if (collection->Thread != nullptr) {
            TXMLCollectionThread::Dispatch(*collection->Thread, request, handled);
          } else {
            Detail(
                nullptr,
                "GetAvailableXMLCollectionAndDispatchRequest - XMLCollectionDispatchRequest start");
            XMLCollectionDispatchRequest(collection, collection->CurrentRequest.get(), handled);
            Detail(
                nullptr,
                "GetAvailableXMLCollectionAndDispatchRequest - XMLCollectionDispatchRequest done");
          }
        } catch (...) {
          stepFailure = std::current_exception();
        }
        try {
          ForceCommitAndCloseNeededDataSources(collection, request);
        } catch (...) {
          if (!stepFailure) stepFailure = std::current_exception();
        }
        try {
          ExecuteQueuedAsyncRequests(request->GetAsyncRequests());
        } catch (...) {
          if (!stepFailure) stepFailure = std::current_exception();
        }
        if (XMLCursor::TimingStatsOn) XMLUtils::UpdateStats(pool.DispatchStats, start);
        if (stepFailure) std::rethrow_exception(stepFailure);
      } catch (const std::exception& e) {
        if (TraceErrorOn)
          Error(request,
                "GetAvailableXMLCollectionAndDispatchRequest - Exception: " + MessageOf(e));
        bool handled2 = false;
        DoException(collection, request, e, handled2);
        if (!handled2) throw;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The collection goes back on every path; a failure of the release does not hide the
    // request's own.
    try {
      UnacquireXMLCollection(pool, collection, request);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    Detail(request, "end TXMLApplication.GetAvailableXMLCollectionAndDispatchRequest");
  });
}

TXMLCollection* TXMLApplication::GetAvailableXMLCollection(TXMLCollectionPool& pool,
                                                           IXMLRequest2* request) {
  return Named(request, "TXMLApplication.GetAvailableXMLCollection", [&] {
    request->SetWaitingStart(XMLUtils::ClockTicks());
    const Ref<IXMLRequest2> waiting(request);
    pool.WaitingQueue.Enqueue(waiting);
    // The request leaves the waiting list on every path.
    struct TLeave {
      TXMLCollectionPool& pool;
      const Ref<IXMLRequest2>& request;
      ~TLeave() {
        try {
          pool.WaitingQueue.Dequeue(request);
        } catch (...) {
          // An in-memory queue only unlinks; nothing to report.
        }
      }
    } leave{pool, waiting};
    TXMLCollection* collection = WaitForAvailableXMLCollection(pool, request);
    if (collection == nullptr) throw Exception("Unavailable Module");
    return collection;
  });
}

TXMLCollection* TXMLApplication::WaitForAvailableXMLCollection(TXMLCollectionPool& pool,
                                                               IXMLRequest2* request) {
  return Named(
      request, "TXMLApplication.GetAvailableXMLCollection.WaitForAvailableXMLCollection",
      [&]() -> TXMLCollection* {
        const bool async = request->GetAsync();
        const int64_t maxWaitingTime = request->GetMaxWaitingTime();
        int64_t remaining = maxWaitingTime;
        for (;;) {
          // An asynchronous request waits in passes of its waiting time (at least a
          // millisecond, so that a zero time does not spin).
          const int64_t pass =
              async ? std::max<int64_t>(remaining, 1) : std::max<int64_t>(remaining, 0);
          if (!pool.Semaphore.try_acquire_for(std::chrono::milliseconds(pass))) {
            if (!async) throw EZOLTExit("WAIT_TIMEOUT");
            if (request->GetKilled()) throw EZOLTExit("RequestKilled");
            continue;
          }
          // The count taken goes back unless a collection is kept with it.
          TXMLCollection* collection = nullptr;
          try {
            if (!async) {
              const double elapsed =
                  static_cast<double>(XMLUtils::ClockTicks() - request->GetWaitingStart()) /
                  static_cast<double>(XMLUtils::ClockFrequency) * 1000.0;
              if (static_cast<double>(maxWaitingTime) < elapsed) throw EZOLTExit("Timeout");
              // What is left of the whole waiting time, measured from the start of the wait.
              remaining = maxWaitingTime - static_cast<int64_t>(std::trunc(elapsed));
            }
            if (request->GetKilled()) throw EZOLTExit("RequestKilled");
            collection = InternalGetAvailableXMLCollection(pool, request);
          } catch (...) {
            pool.Semaphore.release();
            throw;
          }
          if (collection != nullptr) return collection;
          pool.Semaphore.release();
          std::this_thread::sleep_for(kRetryPause);
        }
      });
}

TXMLCollection* TXMLApplication::InternalGetAvailableXMLCollection(TXMLCollectionPool& pool,
                                                                   IXMLRequest2* request) {
  // A thread that takes again the collection it ran last (its ThreadHandle) finds the
  // collection's documents made by this thread, so freed here rather than handed back across
  // threads, and its data still in this processor's cache: under load a list page costs 10-20%
  // less processor time. (Only a free collection's handle is read: its last dispatch wrote it
  // before giving the collection back under this lock.)
  const pthread_t self = pthread_self();
  const std::lock_guard<std::mutex> hold(pool.Lock);
  const auto take = [&](const auto& wanted) -> TXMLCollection* {
    for (const Ref<IXMLCollection2>& item : pool.Collections) {
      TXMLCollection* collection = TXMLCollection::From(item.get());
      if (collection == nullptr || !collection->Enabled || collection->Acquired) continue;
      if (!wanted(*collection)) continue;
      if (AcquireXMLCollection(pool, *collection, request)) return collection;
    }
    return nullptr;
  };
  // A suspended collection holds its request until it is resumed: it is taken only when the
  // pool has no other to wait for.
  const auto usable = [&](const TXMLCollection& collection) {
    return !collection.Suspended ||
           std::none_of(pool.Collections.begin(), pool.Collections.end(), [](const auto& item) {
             const TXMLCollection* other = TXMLCollection::From(item.get());
             return other != nullptr && other->Enabled && !other->Suspended;
           });
  };
  const auto ranHere = [&](const TXMLCollection& collection) {
    return usable(collection) && pthread_equal(collection.ThreadHandle, self);
  };
  TXMLCollection* collection = take(ranHere);
  return collection != nullptr ? collection : take(usable);
}

void TXMLApplication::ForceCommitAndCloseNeededDataSources(TXMLCollection* collection,
                                                           IXMLRequest2* request) {
  Detail(nullptr,
         "GetAvailableXMLCollectionAndDispatchRequest.ForceCommitAndCloseNeededDataSources - "
         "Begin");
  try {
    const bool commit = InitParam(*this, "ZOLT_ForceCommit") != "0";
    const int count = collection->GetDatabaseCount();
    for (int i = 0; i < count; ++i) {
      TDacDatabase* database = collection->GetDacDatabaseNo(i);
      if (database == nullptr || !database->GetConnected()) continue;
      if (commit) database->ForceCommit();
      if (database->KeepConnection) continue;
      try {
        database->Close();
      } catch (const std::exception&) {
        Error(request, "ForceCommitAndCloseNeededDataSources - Database.Close");
      }
    }
  } catch (const std::exception& e) {
    if (TraceErrorOn)
      Error(request,
            "GetAvailableXMLCollectionAndDispatchRequest.ForceCommitAndCloseNeededDataSources - "
            "Exception: " +
                MessageOf(e));
    throw;
  }
  Detail(nullptr,
         "GetAvailableXMLCollectionAndDispatchRequest.ForceCommitAndCloseNeededDataSources - "
         "Done");
}

void TXMLApplication::ExecuteQueuedAsyncRequests(const IXMLRequest2::TAsyncRequests* requests) {
  if (requests == nullptr) return;
  // A copy: queueing may add to the request's list.
  const IXMLRequest2::TAsyncRequests list = *requests;
  for (const Ref<IXMLRequest2>& async : list)
    ExecuteAsync(async.get(), async->Context()->GetValue("Action"));
}

void TXMLApplication::DoException(TXMLCollection* collection, IXMLRequest2* request,
                                  const std::exception& error, bool& handled) {
  Detail(request, "GetAvailableXMLCollectionAndDispatchRequest.DoException - Begin");
  if (collection == nullptr) return;
  const TDebugStep step(request, "OnException");
  try {
    const int slot = static_cast<int>(TXMLCollectionEvent::OnException);
    TWideStrings& components = collection->GetXMLCollectionEvents();
    const int handlers = collection->GetEventHandlerCount(slot);
    if (components.Count() == 0 && handlers == 0 && collection->GetScriptEventCount(slot) == 0 &&
        GetEventID("XMLCollection.OnException") == 0)
      return;
    // Each listener gets a debugger item of its own.
    const auto listener = [&](const std::string& name, const auto& call) {
      const auto item = step.Event(name);
      call();
    };
    bool stopped = false;
    {
      TXMLCollectionExceptionEventArgs args(error.what(), handled);
      for (int i = 0; i < components.Count() && !stopped; ++i) {
        auto* component = dynamic_cast<TCustomXMLCollectionEvents*>(components.Objects(i));
        if (component == nullptr) continue;
        listener(component->Name(), [&] { component->DoException(collection, &args); });
        handled = args.Handled;
        stopped = handled;
      }
      // A component that handles it ends the whole event.
      if (stopped) {
        Detail(request, "GetAvailableXMLCollectionAndDispatchRequest.DoException - Done");
        return;
      }
      for (int i = 0; i < handlers; ++i) {
        const auto handler =
            collection->GetEventHandler(slot, i).As<TXMLCollectionExceptionEvent>();
        if (!handler) continue;
        listener(collection->GetEventHandlerModule(slot, i), [&] { handler(collection, &args); });
        handled = args.Handled;
        if (handled) break;
      }
    }
    const Ref<IXMLContext> context = request->Context();
    context->SetValue("ZOLT_Handled", "");
    collection->ExecuteHooks("XMLCollection.OnException", nullptr, nullptr);
    if (context->GetValue("ZOLT_Handled") == "1") handled = true;
  } catch (const std::exception& e) {
    if (TraceErrorOn)
      Error(request,
            "GetAvailableXMLCollectionAndDispatchRequest.DoException - Exception: " + MessageOf(e));
    throw;
  }
  Detail(request, "GetAvailableXMLCollectionAndDispatchRequest.DoException - Done");
}

}  // namespace zolt
