#pragma once
// TCustomXMLCollectionThread: the state of a collection's own dispatch thread, which runs every
// request dispatched on that collection instead of the host thread that received it, so that
// the collection's script engines are always created and called on one thread.
//
// The dispatching thread hands a request over through two auto-reset events, StartEvent
// ("SE" + the object's address in decimal) and FinishEvent ("FE" + the same number): it sets
// Handled, Request and Exception, sets StartEvent, waits for FinishEvent without time limit,
// clears Request and raises Exception when set. Those fields are written before StartEvent and
// read after FinishEvent, so the events order every access and no lock is needed.
//
// The thread procedure is left to the derived class (it calls the application's dispatch);
// this class knows nothing of the application. The thread frees itself when its procedure ends.
// The collection and the thread point at each other; each clears the other's pointer when it
// goes: the collection's Free clears Collection, asks the thread to terminate and sets
// StartEvent; the thread wakes, sees the request to end and frees itself without touching the
// collection.

#include <exception>
#include <string>

#include "Source/Core/SyncEvent.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLThread.h"
#include "platform/automation/Ref.h"

namespace zolt {

class TXMLCollection;

class TCustomXMLCollectionThread : public TXMLThread {
 public:
  // Clears the collection's Thread when Collection is set; the events go with the object, then
  // the thread leaves the thread list.
  ~TCustomXMLCollectionThread() override;

  // "SE<address>" and "FE<address>".
  const std::string StartEventName;
  TAutoResetEvent StartEvent;
  const std::string FinishEventName;
  TAutoResetEvent FinishEvent;
  // The dispatch's handled flag, carried in and out.
  bool Handled = false;
  // A copy of the error the dispatch raised (same class, same message); none after success.
  std::exception_ptr Exception;
  // The collection served; set by the pool code, cleared by the collection's Free.
  TXMLCollection* Collection = nullptr;
  // The request handed over; none between requests.
  platform::automation::Ref<IXMLRequest2> Request;

  // The thread's events named for an object at address (the administration pages list them).
  static std::string StartEventNameFor(const void* address);
  static std::string FinishEventNameFor(const void* address);

 protected:
  // A suspended, self-freeing thread with both events clear. Its creator calls Resume once the
  // whole object is built; the thread then starts and blocks on StartEvent at once.
  explicit TCustomXMLCollectionThread(std::string className = "TCustomXMLCollectionThread");
};

}  // namespace zolt
