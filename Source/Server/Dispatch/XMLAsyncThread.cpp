// The asynchronous thread: the persistent queue's consumer.

#include "Source/Server/Dispatch/XMLAsyncThread.h"

#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt {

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
  // The dispatch of queued requests comes with the request dispatch.
  (void)application_;
}

void TXMLAsyncThread::Run(const TXMLRequestQueue::TRequestRef&) {}

}  // namespace zolt
