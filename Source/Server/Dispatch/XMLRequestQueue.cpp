/*
 * Keeps requests in arrival order and, when persistent, backs them with files that outlive the
 * process. Three records work together: requests_ holds what still waits, pendingFiles_ names the
 * files not yet settled, and the index file is pendingFiles_ written out. Dequeue shortens only
 * the first, so a request being run is still listed; Finished or Error then settles its file, and
 * RestoreIndex refills the records from disk at a start. Methods ending in Locked expect the
 * caller to hold lock_. That mutex is not recursive, so a method that takes it must not be called
 * with it held.
 */
#include "Source/Server/Dispatch/XMLRequestQueue.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/os/CodePage.h"
#include "platform/os/DateTime.h"
#include "platform/os/Files.h"
#include "platform/os/SystemError.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::QueryInterface;

constexpr std::string_view kCategory = "TXMLRequestQueue";

// Gives null for a null request and for one that does not implement ITracedRequest.
ITracedRequest* Traced(IXMLRequest2* request) { return dynamic_cast<ITracedRequest*>(request); }

std::string FolderOf(const std::string& fileName) {
  return std::filesystem::path(fileName).parent_path().string();
}

std::string NameOf(const std::string& fileName) {
  return std::filesystem::path(fileName).filename().string();
}

// The queue's folders hold requests with their cookies and context: owner only.
void MakeOwnerFolders(const std::string& folder) {
  // A file name without a folder part has an empty parent, and there is nothing to make.
  if (folder.empty()) return;
  if (const int error = platform::os::MakeFolders(folder, 0700))
    throw EInOutError("Cannot create folder " + folder + " " +
                      platform::os::SystemErrorMessage(error));
}

// How the listing shows a request's action.
std::string ListedPath(const std::string& action) {
  // For example "/orders/list" is shown as "ORDERS/LIST", while "report" stays as it is.
  if (action.empty()) return "Default";
  if (action.front() == '/') return WideUpperCase(std::string_view(action).substr(1));
  return action;
}

// Looks for the same request object, not an equal number, and takes out the first match. The
// result is false when the request is not queued, which leaves the list unchanged.
bool Remove(std::deque<TXMLRequestQueue::TRequestRef>& requests,
            const TXMLRequestQueue::TRequestRef& request) {
  const auto it = std::find(requests.begin(), requests.end(), request);
  if (it == requests.end()) return false;
  requests.erase(it);
  return true;
}

}  // namespace

TXMLRequestQueue::TXMLRequestQueue() : clock_(platform::os::SystemClock()) {}

TXMLRequestQueue::TXMLRequestQueue(std::string folder, std::string indexFileName, bool persistent,
                                   const platform::os::Clock& clock)
    : clock_(clock),
      indexFileName_(XMLUtils::BackslashesToSlashes(indexFileName)),
      folder_(XMLUtils::BackslashesToSlashes(folder)),
      persistent_(persistent) {
  // An empty folder stays empty; adding the slash would turn it into the root folder.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

void TXMLRequestQueue::SaveIndexLocked() {
  MakeOwnerFolders(FolderOf(indexFileName_));
  // Never truncated in place: a process killed while saving leaves the former index whole.
  XMLUtils::ReplaceFile(indexFileName_, [&](const std::string& temporary) {
    XMLUtils::WriteAnsiStringToFile(platform::os::Utf8ToAnsi(pendingFiles_.Text()), temporary,
                                    true);
  });
}

void TXMLRequestQueue::QueueFileLocked(const std::string& fileName) {
  // Async together with an empty context is the mark by which Dequeue knows that the request must
  // still be read from its file.
  TRequestRef request = MakeRef<TXMLRequest>(nullptr, nullptr);
  request->SetAsync(true);
  request->SetQueueFileName(fileName);
  requests_.push_back(request);
  if (persistent_) pendingFiles_.Add(fileName);
}

void TXMLRequestQueue::UnlistLocked(const std::string& fileName) {
  if (const int index = pendingFiles_.IndexOf(fileName); index >= 0) pendingFiles_.Delete(index);
}

void TXMLRequestQueue::Enqueue(const TRequestRef& request) {
  std::unique_lock lock(lock_);
  // Goes into the list before its file exists, but the lock is held until the file and the index
  // are written, so no other thread can take it half stored.
  requests_.push_back(request);
  if (!persistent_) return;
  std::string path;
  try {
    // Request 42 gets a name ending in ".42.log"; if that name is taken, the loop below tries
    // ".42.1.log", then ".42.2.log" and so on.
    const std::string number = "." + std::to_string(request->GetRequestNo());
    path = XMLUtils::CombinePath(folder_, XMLUtils::UniqueFileName("yyyymmdd", number + ".log"));
    // Two requests with one number (a request and its sub-requests) queued within one
    // microsecond would get one name, the second file replacing the first: a count tells them
    // apart.
    for (int count = 1; pendingFiles_.IndexOf(path) >= 0 || XMLUtils::FileExists(path); ++count)
      path = XMLUtils::CombinePath(
          folder_,
          XMLUtils::UniqueFileName("yyyymmdd", number + "." + std::to_string(count) + ".log"));
    MakeOwnerFolders(FolderOf(path));
    request->SetQueueFileName(path);
    // Whole and on the disk before its index line is: a request file is either complete or
    // absent.
    XMLUtils::ReplaceFile(path,
                          [&](const std::string& temporary) { request->SaveToFile(temporary); });
    pendingFiles_.Add(path);
    SaveIndexLocked();
  } catch (const std::exception&) {
    // A request that is not stored is not queued either: its caller learns of the failure.
    Remove(requests_, request);
    if (!path.empty()) {
      platform::os::RemoveFile(path);
      // The name is listed only once the file was written, so this holds when saving the index was
      // what failed. The index is then saved again without the name.
      if (pendingFiles_.IndexOf(path) >= 0) {
        UnlistLocked(path);
        try {
          SaveIndexLocked();
        } catch (const std::exception&) {
          // The index keeps a name whose file is gone; reading it back passes over it.
        }
      }
      // Without a file name, a later Finished or Error leaves this request alone.
      request->SetQueueFileName({});
    }
    // The lock is released first, so the request's own error logging does not run inside the
    // queue's lock.
    lock.unlock();
    request->LogError("TXMLRequestQueue.Enqueue");
    // The inner catch has ended by now, so this raises the error that stopped the storing, not one
    // from saving the index a second time.
    throw;
  }
}

void TXMLRequestQueue::EnqueueFile(const std::string& fileName) {
  try {
    const std::lock_guard lock(lock_);
    QueueFileLocked(fileName);
    if (persistent_) SaveIndexLocked();
  } catch (const std::exception&) {
    if (TraceErrorOn)
      TraceError(TraceLog, nullptr, kCategory,
                 "TXMLRequestQueue.EnqueueFile - FileName: " + fileName);
    throw;
  }
}

TXMLRequestQueue::TRequestRef TXMLRequestQueue::Dequeue(const TRequestRef& request) {
  TRequestRef result;
  try {
    {
      const std::lock_guard lock(lock_);
      if (requests_.empty()) return nullptr;
      if (request) {
        // A given request is taken as it is, without a look at its place in the list or its killed
        // flag.
        result = request;
      } else {
        // With A and B killed and C alive, A and B are popped and C is chosen. C itself is taken
        // out by Remove below, as a given request is.
        while (!requests_.empty() && !result) {
          result = requests_.front();
          if (result->GetKilled()) {
            requests_.pop_front();
            result = nullptr;
          }
        }
      }
      if (!result) return nullptr;
      Remove(requests_, result);
      // A killed request is handed back without reading its file, since it is not going to run.
      if (result->GetKilled()) return result;
    }
    // A request held as a file reference is read now, outside the lock.
    if (result->GetAsync() && result->Context()->Count() == 0) {
      try {
        result->LoadFromFile(result->GetQueueFileName());
        // Only the context values were stored with the request; the application's parameters are
        // set afresh, when there is an application.
        if (XMLApplication) {
          result->SetInitParams(XMLApplication->GetInitParams());
          if (const auto context = QueryInterface<IXMLContext3>(result->Context()))
            context->SetGlobalParams(XMLApplication->GetGlobalParams());
        }
      } catch (const std::exception&) {
        if (TraceErrorOn)
          TraceError(
              TraceLog, Traced(request.get()), kCategory,
              "TXMLRequestQueue.Dequeue - Cannot load request " + result->GetQueueFileName());
        // Error takes lock_ itself, so it can be called here only because the block above has
        // released it. The request is still returned, with what it holds at that point.
        Error(*result);
      }
    }
    return result;
  } catch (const std::exception& e) {
    if (TraceErrorOn)
      TraceError(TraceLog, Traced(request.get()), kCategory,
                 std::string("TXMLRequestQueue.Dequeue - ") + e.what());
    throw;
  }
}

// The day is that of the move, not of the queueing: a request queued before midnight that fails
// after it goes under the later day. The file keeps its own name.
std::string TXMLRequestQueue::ErrorTarget(const std::string& fileName) const {
  return XMLUtils::CombinePaths({folder_, "Errors",
                                 platform::os::FormatDateTime("yyyymmdd", clock_.Now()),
                                 NameOf(fileName)});
}

void TXMLRequestQueue::Error(IXMLRequest2& request) {
  ITracedRequest* traced = Traced(&request);
  try {
    const std::lock_guard lock(lock_);
    const std::string file = request.GetQueueFileName();
    // A second call for the same request ends here, because the first one unlisted the file.
    if (file.empty() || pendingFiles_.IndexOf(file) < 0) return;
    const std::string target = ErrorTarget(file);
    MakeOwnerFolders(FolderOf(target));
    try {
      if (!XMLUtils::MoveFile(file, target, false, false) && TraceWarningOn)
        TraceWarning(TraceLog, traced, kCategory,
                     "TXMLRequestQueue.Error - Cannot MoveFile " + file + " -> " + target);
    } catch (const std::exception& e) {
      if (TraceWarningOn)
        TraceWarning(TraceLog, traced, kCategory,
                     "TXMLRequestQueue.Error - MoveFile " + file + " -> " + target + e.what());
    }
    // Done whether or not the move worked. A file that stayed in its day folder is found again by
    // AddUnlistedFiles at the next RestoreIndex.
    UnlistLocked(file);
    SaveIndexLocked();
    if (TraceErrorOn) TraceError(TraceLog, traced, "AsyncRequestError", target);
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      TraceWarning(TraceLog, traced, kCategory,
                   std::string("TXMLRequestQueue.Error - MoveFile - ") + e.what());
  }
}

void TXMLRequestQueue::GetXML(IXMLCursor& cursor, std::string_view elementName, int maxRows) {
  const std::lock_guard lock(lock_);
  try {
    const IXMLCursor::Ref node = cursor.AppendChild(elementName, {});
    node->SetAttribute("RowCount", std::to_string(requests_.size()));
    // The index is compared as a signed number, so a negative maxRows gives no rows instead of
    // being taken as a huge unsigned limit. With five requests and maxRows 3, RowCount says 5 and
    // three rows follow.
    for (size_t index = 0; static_cast<int64_t>(index) < maxRows && index < requests_.size();
         ++index) {
      IXMLRequest2& request = *requests_[index];
      const IXMLCursor::Ref row = node->AppendChild("WAITING", {});
      row->SetValue("WAITING_INDEX", std::to_string(request.GetRequestNo()));
      row->SetValue("CLIENT_NAME", request.GetRemoteHost());
      if (request.GetKilled()) row->SetValue("CLIENT_KILLED", "(Kill requested)");
      row->SetValue("PATH", ListedPath(request.GetAction()));
      row->SetValue("CUR_WAITING", request.GetElapsedTime());
      row->SetValue("MAX_WAITING", std::to_string(request.GetMaxWaitingTime()));
    }
    node->SetAttribute("MaxRows", std::to_string(maxRows));
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLRequestQueue.GetXML");
  }
}

void TXMLRequestQueue::Kill(std::string_view requestID) {
  const std::lock_guard lock(lock_);
  try {
    // The numbers are compared as text, so "042" does not find request 42.
    for (const TRequestRef& request : requests_)
      if (std::to_string(request->GetRequestNo()) == requestID) {
        request->Kill();
        break;
      }
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLRequestQueue.Kill");
  }
}

void TXMLRequestQueue::KillAll() {
  const std::lock_guard lock(lock_);
  try {
    for (const TRequestRef& request : requests_) request->Kill();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLRequestQueue.KillAll");
  }
}

void TXMLRequestQueue::AddUnlistedFiles(TWideStrings& listed) const {
  TWideStrings days;
  // Takes names of eight characters, and the test below keeps those made of digits. "Errors" has
  // six, so failed requests are not queued again from there.
  XMLUtils::ListDirectory(folder_, "????????", days, true);
  // Day names are year, month, day with fixed widths, so sorting them as text puts the oldest day
  // first.
  days.Sort();
  for (int d = 0; d < days.Count(); ++d) {
    const std::string day = days.Strings(d);
    if (!std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const std::string dayFolder = XMLUtils::CombinePath(folder_, day);
    TWideStrings files;
    XMLUtils::ListDirectory(dayFolder, "*.log", files, false);
    files.Sort();
    for (int f = 0; f < files.Count(); ++f) {
      const std::string file = XMLUtils::CombinePath(dayFolder, files.Strings(f));
      if (listed.IndexOf(file) < 0) listed.Add(file);
    }
  }
}

int TXMLRequestQueue::RestoreIndex() {
  if (!persistent_) return 0;
  TWideStrings listed;
  if (XMLUtils::FileExists(indexFileName_))
    listed.SetText(platform::os::AnsiToUtf8(XMLUtils::ReadAnsiStringFromFile(indexFileName_)));
  // A request file whose index line was never saved (the process ended in between) is still a
  // queued request.
  AddUnlistedFiles(listed);
  // The disk was read into a local list before this; the lock is needed from here on, where the
  // queue's own records change.
  const std::lock_guard lock(lock_);
  int restored = 0;
  for (int i = 0; i < listed.Count(); ++i) {
    const std::string fileName = listed.Strings(i);
    // Passes over blank lines, names whose file is gone and names already pending. As
    // QueueFileLocked lists a name at once, a name that stands twice in the index is queued once.
    if (fileName.empty() || !XMLUtils::FileExists(fileName) || pendingFiles_.IndexOf(fileName) >= 0)
      continue;
    QueueFileLocked(fileName);
    ++restored;
  }
  // Saved even when nothing was restored, which clears the index of names whose files are gone.
  SaveIndexLocked();
  return restored;
}

void TXMLRequestQueue::Finished(IXMLRequest2& request) {
  const std::lock_guard lock(lock_);
  const std::string file = request.GetQueueFileName();
  if (file.empty() || pendingFiles_.IndexOf(file) < 0) return;
  // The file goes before its index line. If the process ends in between, the index names a missing
  // file, which RestoreIndex skips; in the other order the unlisted file would be found and the
  // request run twice.
  platform::os::RemoveFile(file);
  UnlistLocked(file);
  SaveIndexLocked();
}

int TXMLRequestQueue::Count() const {
  const std::lock_guard lock(lock_);
  return static_cast<int>(requests_.size());
}

std::string TXMLRequestQueue::PendingFilesText() const {
  const std::lock_guard lock(lock_);
  return pendingFiles_.Text();
}

}  // namespace zolt
