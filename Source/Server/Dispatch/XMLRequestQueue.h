#pragma once
// TXMLRequestQueue: a locked first-in-first-out list of requests.
//
// In memory it is a pool's waiting list: a request goes in before it waits for a free
// collection and comes out again, by identity, when the wait ends; the administration pages
// list the waiting requests and kill them. Persistent, it is the asynchronous queue: every
// queued request is also written to a file of its own (Folder/yyyymmdd/<unique name>.<request
// number>.log, a Request XML document) whose name is listed in an index file (one full name a
// line, CR LF), so that queued work survives the process; a stored file can be queued by name,
// and a file that cannot be read back is moved to Folder/Errors/yyyymmdd/. Request files, the
// index file and the folders the queue makes are readable by their owner only: they hold the
// requests' cookies and context values.
//
// Every operation takes the queue's lock for its work on the list, the pending file names and
// the index file, so any thread may call any of them. Dequeue reads a file-held request after
// releasing the lock. Killing never removes a request: a waiter notices its own flag, and the
// next Dequeue without a given request drops killed requests at the head.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"
#include "platform/automation/Ref.h"
#include "platform/os/Clock.h"

namespace zolt {

class TXMLRequestQueue {
 public:
  using TRequestRef = platform::automation::Ref<IXMLRequest2>;

  // A queue in memory.
  TXMLRequestQueue();
  // A queue whose files go below folder and whose index file is indexFileName (full names);
  // persistent false keeps it in memory all the same. clock gives the day of the error folder;
  // it must outlive the queue.
  TXMLRequestQueue(std::string folder, std::string indexFileName, bool persistent,
                   const platform::os::Clock& clock = platform::os::SystemClock());
  TXMLRequestQueue(const TXMLRequestQueue&) = delete;
  TXMLRequestQueue& operator=(const TXMLRequestQueue&) = delete;

  // Appends request; persistent, also writes its file (its QueueFileName) and lists it in the
  // index. When the file or the index cannot be written, the request leaves the list again,
  // the partial file is deleted and its name unlisted, the request's error list gets
  // "TXMLRequestQueue.Enqueue" and the error is raised again.
  void Enqueue(const TRequestRef& request);
  // Appends a new request without host objects (Async, QueueFileName fileName, an empty
  // context) that Dequeue reads from fileName; persistent, lists fileName in the index.
  void EnqueueFile(const std::string& fileName);
  // Takes request out of the queue, or, without one, the first request not killed (killed
  // ones at the head are dropped on the way); none when the queue is empty (also when request
  // is given) or holds only killed requests. A given request that is not queued is returned
  // and nothing changes. A file-held request is read from its file here, with the
  // application's InitParams and GlobalParams; when it cannot be read its file goes to the
  // error folder and it is returned unread. The pending names and the index are unchanged.
  TRequestRef Dequeue(const TRequestRef& request = nullptr);
  // Moves request's file to the error folder of the day and unlists it; nothing when the file
  // is not listed. Failures are traced, never raised.
  void Error(IXMLRequest2& request);
  // Appends under cursor an element elementName (attributes RowCount: every queued request,
  // MaxRows) with one WAITING row per queued request, at most maxRows.
  void GetXML(IXMLCursor& cursor, std::string_view elementName, int maxRows);
  // Kills the first queued request whose number, in decimal, is requestID.
  void Kill(std::string_view requestID);
  void KillAll();

  // For the asynchronous thread, which consumes the persistent queue.
  // Queues, as EnqueueFile does, every file that the index file lists and that still exists, in
  // the index's order, then every request file of the day folders that the index does not name
  // (by name), and rewrites the index once with those names. Returns how many were queued.
  int RestoreIndex();
  // Deletes the file of a request that ran and unlists it; nothing for a file not listed.
  void Finished(IXMLRequest2& request);

  // The number of queued requests, killed ones included.
  int Count() const;
  // The listed file names, one a line.
  std::string PendingFilesText() const;
  bool Persistent() const { return persistent_; }
  const std::string& Folder() const { return folder_; }
  const std::string& IndexFileName() const { return indexFileName_; }

 private:
  // Under lock_.
  // The index is replaced whole (a new file renamed over it), never truncated in place.
  void SaveIndexLocked();
  // Appends a request to be read from fileName and lists the file; the index is not saved.
  void QueueFileLocked(const std::string& fileName);
  // Appends to listed the request files of the day folders that it does not hold, day by day
  // and by name.
  void AddUnlistedFiles(TWideStrings& listed) const;
  void UnlistLocked(const std::string& fileName);
  // The error folder's name for fileName, with the day of now.
  std::string ErrorTarget(const std::string& fileName) const;

  const platform::os::Clock& clock_;
  mutable std::mutex lock_;
  std::deque<TRequestRef> requests_;
  std::string indexFileName_;
  TWideStrings pendingFiles_;
  std::string folder_;
  bool persistent_ = false;
};

}  // namespace zolt
