#pragma once
// TXMLThread: the base of every framework thread (collection threads, socket readers, mail
// senders, asynchronous remote calls), and ThreadList, the process-wide registry of the live
// ones that the administration pages list.
//
// A thread starts in two phases: construction registers it (id, class name, start time) and
// leaves it suspended; Resume then runs Execute on a new thread, so Execute always sees a fully
// built object. Suspension is cooperative: Suspend asks the thread to stop, and it stops at its
// next safe point (WaitWhileSuspended). Terminate only asks; Execute tests Terminated.
//
// A thread object is driven by its creator; Suspend, Resume, Terminate and the readers may be
// called from any thread. The registry serialises its operations on its own lock; readers walk
// it under that lock (ForEach).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "Source/Core/Registry.h"
#include "platform/os/DateTime.h"

namespace zolt {

class TThreadList;

class TXMLThread {
 public:
  TXMLThread(const TXMLThread&) = delete;
  TXMLThread& operator=(const TXMLThread&) = delete;

  // Leaves ThreadList. An owner that frees a thread which does not free itself first makes it
  // end (Terminate, WaitFor): the derived part is gone while this destructor runs, so it only
  // waits for a thread still running as a last resort.
  virtual ~TXMLThread();

  // The number given by ThreadList (0 without a registry).
  int ID() const noexcept { return id_; }
  // The class name given by the subclass.
  const std::string& ClassName() const noexcept { return className_; }
  // The wall-clock date and time of construction.
  platform::os::TDateTime StartTime() const noexcept { return startTime_; }
  // A free description set by the creator (a pool name, the method and URL of a remote call).
  std::string Infos() const;
  void SetInfos(std::string infos);

  // Starts a thread that has not run yet, or lets a suspended one go on.
  void Resume();
  // Asks the thread to stop at its next safe point.
  void Suspend();
  // True before the first Resume and between Suspend and Resume.
  bool Suspended() const;
  // True once the first Resume has started the thread (also after it has ended).
  bool Started() const;

  // Asks Execute to end; a thread waiting at a safe point goes on so that it can end.
  void Terminate();
  bool Terminated() const noexcept { return terminated_; }

  // Waits until Execute has ended (at once for a thread that never started). Not for a thread
  // that frees itself, and not from the thread itself.
  void WaitFor();

  // When set before Execute ends, the object deletes itself afterwards.
  void SetFreeOnTerminate(bool value) noexcept { freeOnTerminate_ = value; }
  bool FreeOnTerminate() const noexcept { return freeOnTerminate_; }

  // What escaped Execute, if anything (an escaping error ends the thread, not the process).
  std::exception_ptr FatalException() const;

 protected:
  // Registers the thread; it runs only once Resume is called.
  explicit TXMLThread(std::string className);

  // The thread procedure.
  virtual void Execute() = 0;

  // A safe point: while the thread is suspended, waits until it is resumed or terminated.
  void WaitWhileSuspended();

 private:
  friend class TThreadList;

  void Run();

  const std::string className_;
  const platform::os::TDateTime startTime_;
  int id_ = 0;                       // written under the registry's lock
  TThreadList* registry_ = nullptr;  // the registry that listed the thread

  mutable std::mutex lock_;  // guards what follows
  std::condition_variable resumed_;
  std::thread thread_;
  bool started_ = false;
  bool suspended_ = true;
  std::string infos_;
  std::exception_ptr fatal_;

  std::atomic<bool> terminated_{false};
  std::atomic<bool> freeOnTerminate_{false};
};

// The registry of live framework threads, in registration order (TRegistry: its own lock).
class TThreadList : private TRegistry<TXMLThread> {
 public:
  // Gives thread the next id (0, 1, 2, ...) and appends it, under the lock.
  void Add(TXMLThread& thread);
  // Removes the first thread with this id; an unknown id changes nothing.
  void Remove(int id);
  // Calls visit(TXMLThread&) for each thread in order, under the lock: visit must not create
  // or free threads.
  using TRegistry::Count;
  using TRegistry::ForEach;

 private:
  uint32_t counter_ = 0;  // ids wrap around after 2^32 threads
};

// The process-wide thread registry; none until the host creates it (threads made before then
// keep id 0 and are never listed).
inline std::atomic<TThreadList*> ThreadList{nullptr};

}  // namespace zolt
