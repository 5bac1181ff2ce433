/*
 * Tests the request queue in two forms: held in memory, and backed by a folder of request files
 * with an index that lists them. In the second form, putting a request in writes its file and then
 * its index line. Taking it out leaves both in place until Finished removes them, or until a
 * failed load moves the file to an error folder. RestoreIndex uses the index and the folder to
 * fill a new queue after a restart. The clock is pinned, which makes file names and waiting times
 * exact.
 */
#include "Source/Server/Dispatch/XMLRequestQueue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Source/Core/XMLUtilsFiles.h"
#include "tests/Core/RequestFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using testsupport::TempFolder;
using TRequestRef = TXMLRequestQueue::TRequestRef;

// Keeps the permission bits together with the set-id and sticky bits and drops the file type. A
// path that cannot be read gives 0, which fails a comparison with 0600 or 0700.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A queue of requests, some of them killed, and a Dequeue with or without a given request.
struct DequeueCase {
  std::string name;
  std::vector<bool> killed;  // the queued requests, in order
  int given;                 // index of the given request; -1 none, -2 one that is not queued
  int returned;              // index of the request returned; -1 none, -2 the outsider
  std::vector<int> left;     // the requests still queued, in order
};

// The value-parameterised interface is added separately because RequestTest is already a test
// fixture.
class QueueDequeue : public testsupport::RequestTest,
                     public ::testing::WithParamInterface<DequeueCase> {};

TEST_P(QueueDequeue, TakesTheGivenOrTheFirstLiveRequest) {
  const DequeueCase& c = GetParam();
  // Built without paths, so these cases work in memory.
  TXMLRequestQueue queue;
  std::vector<TRequestRef> requests;
  for (const bool killed : c.killed) {
    requests.push_back(MakeRequest());
    // Killed before it is queued: the queue accepts such a request and sorts it out on the way
    // back.
    if (killed) requests.back()->Kill();
    queue.Enqueue(requests.back());
  }
  const TRequestRef outsider = MakeRequest();
  // Turns the index from the case into a request: 0 and up is a queued one, -2 the outsider, -1
  // none.
  const TRequestRef given = c.given >= 0 ? requests[c.given] : c.given == -2 ? outsider : nullptr;
  const TRequestRef result = queue.Dequeue(given);
  const TRequestRef expected = c.returned >= 0    ? requests[c.returned]
                               : c.returned == -2 ? outsider
                                                  : nullptr;
  EXPECT_EQ(result.get(), expected.get());
  std::vector<int> left;
  // Empties the queue to see what the first call left behind, turning each request back into its
  // index. The loop ends at the first null result.
  while (const TRequestRef next = queue.Dequeue())
    left.push_back(
        static_cast<int>(std::find(requests.begin(), requests.end(), next) - requests.begin()));
  // Draining drops killed requests at the head; the expectation lists the live ones.
  EXPECT_EQ(left, c.left);
}

// Killed requests are passed over only when none is asked for by name: with requests 0 and 1
// killed, a plain Dequeue returns 2 and leaves 3, while a given killed request is handed back. A
// given request that is not queued comes back as long as the queue holds something; an empty queue
// gives none even then.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueDequeue,
    ::testing::Values(
        DequeueCase{
            "TheFirstTwoKilledAreDroppedForTheThird", {true, true, false, false}, -1, 2, {3}},
        DequeueCase{
            "AGivenRequestNotQueuedIsReturnedAndNothingMoves", {false, false}, -2, -2, {0, 1}},
        DequeueCase{"AnEmptyQueueGivesNone", {}, -1, -1, {}},
        DequeueCase{"AnEmptyQueueGivesNoneAlsoForAGivenRequest", {}, -2, -1, {}},
        DequeueCase{"AGivenKilledRequestIsRemovedAndReturned", {false, true, false}, 1, 1, {0, 2}},
        DequeueCase{"AGivenRequestLeavesFromTheMiddle", {false, false, false}, 1, 1, {0, 2}},
        DequeueCase{"OnlyKilledRequestsGiveNone", {true, true}, -1, -1, {}}),
    testsupport::CaseName());

class PersistentQueue : public testsupport::RequestTest {
 protected:
  std::string Folder() const { return folder_ / "async"; }
  std::string Index() const { return folder_ / "async/queue.idx"; }
  // Each call opens a new queue over the same folder and index, which is how the tests below
  // imitate a restart.
  TXMLRequestQueue MakeQueue() { return TXMLRequestQueue(Folder(), Index(), true, wallClock); }
  std::string IndexText() const { return testsupport::ReadFile(Index()); }

  TempFolder folder_;
};

TEST_F(PersistentQueue, EnqueueStoresTheRequestOwnerOnlyAndListsIt) {
  TXMLRequestQueue queue = MakeQueue();
  const TRequestRef request = MakeRequest();
  request->Context()->SetValue("Action", "Report");
  queue.Enqueue(request);

  // Read after Enqueue, because that call gives the request its file name.
  const std::string file = request->GetQueueFileName();
  const std::string number = std::to_string(request->GetRequestNo());
  // 2024-03-05 09:07:02 on the pinned clock.
  EXPECT_EQ(file, Folder() + "/20240305/20240305.090702.0000." + number + ".log");
  // The index holds one full path per line, each ended by a carriage return and a line feed.
  EXPECT_EQ(IndexText(), file + "\r\n");
  // Files can be read and written by the owner alone, and the folders entered by the owner alone;
  // group and others get nothing.
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(Index()), 0600u);
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  EXPECT_EQ(ModeOf(Folder() + "/20240305"), 0700u);
  EXPECT_NE(testsupport::ReadFile(file).find("Report"), std::string::npos);
  EXPECT_EQ(queue.Count(), 1);
}

TEST_F(PersistentQueue, RequestsOfOneNumberInOneMicrosecondGetFilesOfTheirOwn) {
  TXMLRequestQueue queue = MakeQueue();
  const TRequestRef parent = MakeRequest();
  const TRequestRef child = MakeRequest();
  // Assign copies the request number. With the clock standing still as well, time and number would
  // give both requests the same file name, so the queue has to make them differ.
  child->Assign(parent.get());
  ASSERT_EQ(child->GetRequestNo(), parent->GetRequestNo());
  // Set after Assign so that each request carries its own text; if the files were shared, one of
  // the two words would be missing.
  parent->Context()->SetValue("Which", "parent");
  child->Context()->SetValue("Which", "child");
  queue.Enqueue(parent);
  queue.Enqueue(child);
  ASSERT_NE(parent->GetQueueFileName(), child->GetQueueFileName());
  EXPECT_NE(testsupport::ReadFile(parent->GetQueueFileName()).find("parent"), std::string::npos);
  EXPECT_NE(testsupport::ReadFile(child->GetQueueFileName()).find("child"), std::string::npos);
  // Index lines follow the order of queueing.
  EXPECT_EQ(IndexText(), parent->GetQueueFileName() + "\r\n" + child->GetQueueFileName() + "\r\n");
}

// Where the write fails: the request's day folder, or the index file.
struct FailedEnqueueCase {
  std::string name;
  bool blockIndex;  // the index file's name is taken by a folder; else the day folder's by a file
};

class PersistentQueueFailure : public PersistentQueue,
                               public ::testing::WithParamInterface<FailedEnqueueCase> {};

TEST_P(PersistentQueueFailure, AFailedEnqueueLeavesNeitherRequestNorFile) {
  // Creating a folder under the index file's name also creates the queue folder, so the request
  // file can be written and the index cannot. In the other case a plain file blocks the day
  // folder, and the request file itself fails.
  if (GetParam().blockIndex)
    std::filesystem::create_directories(Index());
  else
    folder_.Write("async/20240305", "a file where the day folder goes");
  TXMLRequestQueue queue = MakeQueue();
  const TRequestRef request = MakeRequest();
  EXPECT_ANY_THROW(queue.Enqueue(request));
  // The failure reaches the caller, and the queue is left as if the call had not been made: no
  // entry, no pending index text, no file name on the request.
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.Dequeue(), nullptr);
  EXPECT_EQ(queue.PendingFilesText(), "");
  EXPECT_EQ(request->GetQueueFileName(), "");
  // The request's own error log records the failure too, besides the exception.
  ASSERT_NE(request->GetLogErrors(), nullptr);
  EXPECT_NE(request->GetLogErrors()->Text().find("TXMLRequestQueue.Enqueue"), std::string::npos);
  // No request file stays behind.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder()))
    EXPECT_NE(entry.path().extension(), ".log") << entry.path();
}

// The index case is the harder one, because a request file is already on disk by then and has to
// be removed again.
INSTANTIATE_TEST_SUITE_P(Cases, PersistentQueueFailure,
                         ::testing::Values(FailedEnqueueCase{"TheRequestFile", false},
                                           FailedEnqueueCase{"TheIndexFile", true}),
                         testsupport::CaseName());

TEST_F(PersistentQueue, AFileHeldRequestIsReadWhenItIsTakenOut) {
  // These values are set on the application and not on the stored request, so finding them later
  // shows that they are added when the file is loaded.
  testsupport::ScopedApplication application;
  application.app.InitParams = Params("ZOLT_Setting=on");
  application.app.GlobalParams = Params("Shared=everywhere");
  const TRequestRef stored = MakeBareRequest();
  stored->SetAsync(true);
  stored->Context()->SetValue("Action", "Nightly");
  const std::string file = folder_ / "stored/request.log";
  stored->SaveToFile(file);

  TXMLRequestQueue queue = MakeQueue();
  // Lists the path without reading the file; a missing or broken file shows up at Dequeue.
  queue.EnqueueFile(file);
  EXPECT_EQ(IndexText(), file + "\r\n");
  const TRequestRef taken = queue.Dequeue();
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(taken->GetAsync());
  // The request keeps the name of its file, which Finished needs to find the file and the index
  // line.
  EXPECT_EQ(taken->GetQueueFileName(), file);
  EXPECT_EQ(taken->Context()->GetValue("Action"), "Nightly");
  EXPECT_EQ(taken->Context()->GetValue("Shared"), "everywhere");
  ASSERT_NE(taken->GetInitParams(), nullptr);
  EXPECT_EQ(taken->GetInitParams()->GetValue("ZOLT_Setting"), "on");
  // Taking it out leaves the file and its index line to the consumer.
  EXPECT_EQ(IndexText(), file + "\r\n");
  // Ends the request's life on disk. Until this call a restart would still find the file listed
  // and queue it again.
  queue.Finished(*taken);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(IndexText(), "");
}

TEST_F(PersistentQueue, AFileThatCannotBeReadGoesToTheErrorFolderOfTheDay) {
  testsupport::TraceCapture trace;
  // The element is left open, so the file is not well-formed XML and loading fails.
  const std::string file = folder_.Write("stored/broken.log", "<Request>not closed");
  TXMLRequestQueue queue = MakeQueue();
  queue.EnqueueFile(file);
  const TRequestRef taken = queue.Dequeue();
  // A failed load still yields a request, though one with an empty context. Null means that the
  // queue has nothing to give, so a consumer must not read it as a failed load.
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->Context()->Count(), 0);

  // The file keeps its own name and goes under Errors into a folder for the current day.
  const std::string target = Folder() + "/Errors/20240305/broken.log";
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(testsupport::ReadFile(target), "<Request>not closed");
  EXPECT_EQ(ModeOf(Folder() + "/Errors"), 0700u);
  EXPECT_EQ(ModeOf(Folder() + "/Errors/20240305"), 0700u);
  // Taken off the index, so the broken file is not listed for the next start.
  EXPECT_EQ(IndexText(), "");
  EXPECT_TRUE(trace.Has("TXMLRequestQueue.Dequeue - Cannot load request " + file))
      << trace.AllText();
  EXPECT_TRUE(trace.Has(target)) << trace.AllText();
  EXPECT_TRUE(trace.Has("AsyncRequestError")) << trace.AllText();
}

TEST_F(PersistentQueue, ErrorForAFileNotListedDoesNothing) {
  const std::string file = folder_.Write("elsewhere/request.log", "kept");
  TXMLRequestQueue queue = MakeQueue();
  const TRequestRef request = MakeRequest();
  // The request names a real file, but the queue did not list it. Error acts on listed files only,
  // so the file stays and no error folder is created.
  request->SetQueueFileName(file);
  queue.Error(*request);
  EXPECT_EQ(testsupport::ReadFile(file), "kept");
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/Errors"));
}

TEST_F(PersistentQueue, AFailedMoveStillUnlistsTheFile) {
  testsupport::TraceCapture trace;
  TXMLRequestQueue queue = MakeQueue();
  const std::string file = folder_ / "vanished.log";
  queue.EnqueueFile(file);  // never written: the move finds nothing
  const TRequestRef taken = queue.Dequeue();
  ASSERT_NE(taken, nullptr);
  // The index line is dropped although there was no file to move; the failed move itself is only
  // traced, with both paths.
  EXPECT_EQ(IndexText(), "");
  EXPECT_TRUE(trace.Has("TXMLRequestQueue.Error - Cannot MoveFile " + file + " -> " + Folder() +
                        "/Errors/20240305/vanished.log"))
      << trace.AllText();
}

TEST_F(PersistentQueue, TheIndexOfAFormerRunIsQueuedAgain) {
  std::string listed;
  {
    // The inner scope ends the former queue before the new one opens; its files and index stay on
    // disk.
    TXMLRequestQueue former = MakeQueue();
    for (const char* action : {"First", "Second"}) {
      const TRequestRef request = MakeRequest();
      request->Context()->SetValue("Action", action);
      former.Enqueue(request);
      now += 1000;  // one microsecond later
    }
    // Read before the extra line is added, so it holds just the two real requests.
    listed = IndexText();
  }
  // A name whose file is gone is passed over.
  testsupport::WriteFile(Index(), listed + Folder() + "/20240305/gone.log\r\n");
  TXMLRequestQueue queue = MakeQueue();
  // Returns the number of requests queued: the index has three lines, one names a missing file, so
  // 2.
  EXPECT_EQ(queue.RestoreIndex(), 2);
  // Restoring also cleans the index: the line for the missing file is gone and the other two keep
  // their order.
  EXPECT_EQ(IndexText(), listed);
  EXPECT_EQ(queue.Dequeue()->Context()->GetValue("Action"), "First");
  EXPECT_EQ(queue.Dequeue()->Context()->GetValue("Action"), "Second");
}

TEST_F(PersistentQueue, ARequestFileThatNoIndexLineNamesIsQueuedAfterTheListedOnes) {
  std::string secondFile;
  {
    TXMLRequestQueue former = MakeQueue();
    for (const char* action : {"First", "Second"}) {
      const TRequestRef request = MakeRequest();
      request->Context()->SetValue("Action", action);
      // Accented letters and the euro sign lie outside ASCII; they must survive being written to
      // the file and read back.
      request->Context()->SetValue("Note", "Révision à 150 €");
      former.Enqueue(request);
      // Overwritten on each pass, so after the loop it names the second request's file.
      secondFile = request->GetQueueFileName();
      now += 1000;
    }
  }
  // The process ended after writing the second file and before listing it; the error folder
  // and a file of another kind are no requests.
  testsupport::WriteFile(Index(), IndexText().substr(0, IndexText().find(secondFile)));
  folder_.Write("Errors/20240305/failed.log", "failed");
  folder_.Write("20240305/notes.txt", "other");
  TXMLRequestQueue queue = MakeQueue();
  // One request comes from the index line that is left and one from the file found in the folder.
  EXPECT_EQ(queue.RestoreIndex(), 2);
  // The file that was found is listed again, so another restart would find it through the index.
  EXPECT_NE(IndexText().find(secondFile), std::string::npos) << IndexText();
  EXPECT_EQ(queue.Dequeue()->Context()->GetValue("Action"), "First");
  const TRequestRef second = queue.Dequeue();
  EXPECT_EQ(second->Context()->GetValue("Action"), "Second");
  EXPECT_EQ(second->Context()->GetValue("Note"), "Révision à 150 €");
  EXPECT_EQ(queue.Dequeue(), nullptr);
}

// Uses a queue without files; the pinned clock keeps the waiting times at 0ms.
class QueueListing : public testsupport::RequestTest {};

TEST_F(QueueListing, GetXMLListsTheWaitingRequestsUpToMaxRows) {
  TXMLRequestQueue queue;
  std::vector<TRequestRef> requests;
  for (const char* action : {"", "/report", "Other"}) {
    requests.push_back(MakeRequest());
    // The listing shows the action as a path: "/report" comes out as REPORT.
    requests.back()->SetAction(action);
    requests.back()->SetRemoteHost("client.test");
    requests.back()->SetMaxWaitingTime(250);
    queue.Enqueue(requests.back());
  }
  // Killed after queueing. It stays in the listing and is marked there, since killing does not
  // take a request out.
  requests[1]->Kill();
  auto document = MakeRef<TXMLCursor>();
  document->LoadXML("<Admin/>");
  // RowCount gives all three waiting requests, while MaxRows limits the rows written to two, so
  // "Other" is counted but not shown.
  queue.GetXML(*document, "Waiting", 2);
  // A limit of zero writes no rows at all; it does not mean unlimited. The counts are still given.
  queue.GetXML(*document, "None", 0);
  const std::string n0 = std::to_string(requests[0]->GetRequestNo());
  const std::string n1 = std::to_string(requests[1]->GetRequestNo());
  EXPECT_EQ(document->XML(),
            "<Admin><Waiting RowCount=\"3\" MaxRows=\"2\">"
            "<WAITING><WAITING_INDEX>" +
                n0 +
                "</WAITING_INDEX><CLIENT_NAME>client.test</CLIENT_NAME>"
                "<PATH>Default</PATH><CUR_WAITING>0ms</CUR_WAITING><MAX_WAITING>250</MAX_WAITING></"
                "WAITING>"
                "<WAITING><WAITING_INDEX>" +
                n1 +
                "</WAITING_INDEX><CLIENT_NAME>client.test</CLIENT_NAME>"
                "<CLIENT_KILLED>(Kill requested)</CLIENT_KILLED><PATH>REPORT</PATH>"
                "<CUR_WAITING>0ms</CUR_WAITING><MAX_WAITING>250</MAX_WAITING></WAITING>"
                "</Waiting><None RowCount=\"3\" MaxRows=\"0\"></None></Admin>");
}

TEST_F(QueueListing, KillMarksOnlyTheFirstRequestOfTheNumberAndKillAllMarksEvery) {
  TXMLRequestQueue queue;
  const TRequestRef other = MakeRequest();
  const TRequestRef parent = MakeRequest();
  const TRequestRef child = MakeRequest();
  // Gives child the number of parent, so one number now matches two queued requests.
  child->Assign(parent.get());
  for (const TRequestRef& request : {other, parent, child}) queue.Enqueue(request);

  // The number is passed as text and the queue is searched from the front; parent was queued
  // before child and is the one marked.
  queue.Kill(std::to_string(parent->GetRequestNo()));
  EXPECT_FALSE(other->GetKilled());
  EXPECT_TRUE(parent->GetKilled());
  EXPECT_FALSE(child->GetKilled());
  EXPECT_EQ(queue.Count(), 3) << "killing removes nothing";
  // A text that matches no request is ignored without an error.
  queue.Kill("no such number");
  queue.KillAll();
  EXPECT_TRUE(other->GetKilled());
  EXPECT_TRUE(child->GetKilled());
  // All three are killed by now, so this one call drops them all, finds no live request and leaves
  // the count at 0.
  EXPECT_EQ(queue.Dequeue(), nullptr);
  EXPECT_EQ(queue.Count(), 0);
}

}  // namespace
}  // namespace zolt
