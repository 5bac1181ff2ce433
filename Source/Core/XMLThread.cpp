/*
 * Runs a subclass's Execute on its own std::thread and shares its state with callers under lock_.
 * The constructor lists the object in ThreadList when there is one; the first Resume creates the
 * system thread, whose Run calls Execute, keeps an escaped exception and, if asked, deletes the
 * object. Suspend and Terminate only set flags, which take effect where Execute calls
 * WaitWhileSuspended or tests Terminated.
 */
#include "Source/Core/XMLThread.h"

#include "platform/os/Clock.h"

namespace zolt {

TXMLThread::TXMLThread(std::string className)
    : className_(std::move(className)), startTime_(platform::os::SystemClock().Now()) {
  if (TThreadList* registry = ThreadList.load()) registry->Add(*this);
}

TXMLThread::~TXMLThread() {
  // Unlisted first, so that a ForEach walk no longer reaches an object being destroyed.
  if (registry_ != nullptr) registry_->Remove(id_);
  std::unique_lock<std::mutex> hold(lock_);
  if (!thread_.joinable()) return;
  // Reached when the thread's own code deletes the object: a thread cannot join itself, so the
  // handle is let go.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  terminated_ = true;
  suspended_ = false;
  resumed_.notify_all();
  std::thread running = std::move(thread_);
  // Run takes this lock before it ends, so joining while holding it would deadlock.
  hold.unlock();
  running.join();
}

std::string TXMLThread::Infos() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return infos_;
}

void TXMLThread::SetInfos(std::string infos) {
  const std::lock_guard<std::mutex> hold(lock_);
  infos_ = std::move(infos);
}

void TXMLThread::Resume() {
  const std::lock_guard<std::mutex> hold(lock_);
  suspended_ = false;
  if (started_) {
    resumed_.notify_all();
    return;
  }
  started_ = true;
  // Run takes the lock before it touches thread_, so it sees the handle assigned here.
  thread_ = std::thread(&TXMLThread::Run, this);
}

void TXMLThread::Suspend() {
  const std::lock_guard<std::mutex> hold(lock_);
  suspended_ = true;
}

bool TXMLThread::Suspended() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return suspended_;
}

bool TXMLThread::Started() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return started_;
}

void TXMLThread::Terminate() {
  terminated_ = true;
  // With the lock taken after the flag is set, a waiter either has yet to test the flag or is
  // already asleep and gets the notification.
  const std::lock_guard<std::mutex> hold(lock_);
  resumed_.notify_all();
}

void TXMLThread::WaitFor() {
  std::thread running;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    running = std::move(thread_);
  }
  running.join();
}

std::exception_ptr TXMLThread::FatalException() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return fatal_;
}

void TXMLThread::WaitWhileSuspended() {
  std::unique_lock<std::mutex> hold(lock_);
  resumed_.wait(hold, [this] { return !suspended_ || terminated_; });
}

void TXMLThread::Run() {
  std::exception_ptr fatal;
  try {
    Execute();
  } catch (...) {
    fatal = std::current_exception();
  }
  bool freeSelf;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    fatal_ = fatal;
    freeSelf = freeOnTerminate_;
    // Once detached, the handle is not joinable, so the destructor run by the delete below returns
    // without a join.
    if (freeSelf) thread_.detach();
  }
  if (freeSelf) delete this;
}

void TThreadList::Add(TXMLThread& thread) {
  WithItems([&](std::vector<TXMLThread*>& threads) {
    thread.id_ = static_cast<int>(counter_++);
    thread.registry_ = this;
    threads.push_back(&thread);
  });
}

void TThreadList::Remove(int id) {
  RemoveIf([id](const TXMLThread& thread) { return thread.id_ == id; });
}

}  // namespace zolt
