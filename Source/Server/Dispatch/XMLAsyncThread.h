#pragma once
// TXMLAsyncThread: runs the application's asynchronous requests. It owns the persistent
// request queue that TXMLApplication::ExecuteAsync fills (its files below Folder, listed in
// Folder/Index.txt) and runs each queued request on a collection of the pool "Async" (the first
// pool when there is none of that name), as any request of the application: a request waits for
// a collection without time limit, in passes of its waiting time.
//
// Life: created suspended; the first Resume (the host's start-up, or the first ExecuteAsync)
// starts it. At start it queues again every request file that the index lists, so that work
// queued before a stop runs after the restart. Then it takes the queue's requests in order: a
// request that ran is deleted with its index line; one that failed (its error is logged on the
// request and traced) goes to the queue's error folder of the day. With nothing queued it
// suspends itself until ExecuteAsync resumes it, whatever the application's NeedToInitialize
// flag says once the thread has run. Each time it wakes it clears that flag (the collections
// are marked already and initialise again at their next request).
//
// Stop (and the destructor) ends it: the request it waits with or runs is killed, and a request
// that did not finish keeps its file listed, so the next start runs it again. Queue, Stop and
// the TXMLThread operations may be called from any thread; the queue has its own lock.

#include <mutex>
#include <string>

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLThread.h"
#include "Source/Server/Dispatch/XMLRequestQueue.h"
#include "platform/automation/Ref.h"
#include "platform/os/Clock.h"

namespace zolt {

class TXMLApplication;

class TXMLAsyncThread : public TXMLThread {
 public:
  // A suspended thread over the persistent queue in folder (the queue makes its folders
  // owner-only) for application, which must outlive it. clock gives the error folder's day.
  TXMLAsyncThread(TXMLApplication& application, std::string folder,
                  const platform::os::Clock& clock = platform::os::SystemClock());
  // Stop.
  ~TXMLAsyncThread() override;

  TXMLRequestQueue& Queue() noexcept { return queue_; }

  // Ends the thread and waits until it has ended; nothing for a thread that never started or
  // has ended. Not from the thread itself.
  void Stop();

  // Requests run and requests moved to the error folder since the start (for the
  // administration pages and the tests).
  int Finished() const;
  int Failed() const;

 protected:
  void Execute() override;

 private:
  // Runs one dequeued request and books its outcome in the queue.
  void Run(const TXMLRequestQueue::TRequestRef& request);

  TXMLApplication& application_;
  TXMLRequestQueue queue_;
  // The request now run; Stop kills it.
  mutable std::mutex lock_;
  TXMLRequestQueue::TRequestRef current_;
  int finished_ = 0;
  int failed_ = 0;
};

}  // namespace zolt
