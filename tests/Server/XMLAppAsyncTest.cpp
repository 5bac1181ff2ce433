// Asynchronous execution end to end: ExecuteAsync prepares and queues a request, the
// asynchronous thread dispatches it on a collection of the Async pool through the real dispatch
// and deletes its file, a restart runs what the index still lists, a failed dispatch goes to
// the error folder, a request outwaits its waiting time for a busy collection, and the
// application events may rename the action or take the request.
//
// The action Work belongs to a module of the User pool only; with ZOLT_PoolRedirect "1" its
// dispatch on the Async pool's collection succeeds by handing the action back to its pool, and
// a request without action fails there with BLANK_ACTION_AT_XMLCOLLECTIONDISPATCHREQUEST.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Dispatch/XMLAsyncThread.h"
#include "platform/os/Files.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/RegistryGuard.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;
using platform::automation::Ref;

// A module with one action, Work.
class TAsyncWorkModule : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass() {
    static const TXMLModuleClass moduleClass(
        "TdmdAsyncWork", &TXMLModule::StaticClass(),
        [](TComponent* o) { return new TAsyncWorkModule(o); },
        TComponentTree{{}, {}, {{&TXMLComponent::StaticClass(), "Work", {}, {}}}}, {});
    return moduleClass;
  }
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }
};

// Renames the action old to Work, and takes every request queued while take is set.
class TRenamingEvents : public TCustomXMLApplicationEvents {
 public:
  using TCustomXMLApplicationEvents::TCustomXMLApplicationEvents;
  static const TComponentClass& StaticClass() {
    static const TComponentClass componentClass("TRenamingEvents",
                                                &TCustomXMLApplicationEvents::StaticClass(),
                                                ComponentTables::Factory<TRenamingEvents>(), {});
    return componentClass;
  }
  const TComponentClass& ClassType() const override { return StaticClass(); }
  void DoAfterDispatch(IXMLApplication*) override {}
  void DoBeforeDispatch(IXMLApplication*) override {}
  void DoActionNotFound(IXMLApplication*, TActionNotFoundEventArgs* e) override {
    if (e->Action == "old") {
      e->NewAction = "Work";
      e->Handled = true;
    } else if (e->Action == "same") {
      e->NewAction = "same";
      e->Handled = true;
    }
  }
  void DoCreate(IXMLApplication*) override {}
  void DoDestroy(IXMLApplication*) override {}
  void DoEnqueueAsyncRequest(IXMLApplication*, TEnqueueAsyncRequestEventArgs* e) override {
    if (take) e->Handled = true;
  }
  void DoException(IXMLApplication*, TXMLApplicationOnExceptionEventArgs*) override {}
  void DoInitialize(IXMLApplication*) override {}
  static inline bool take = false;
};

// Waits (at most 20 s) until done() holds.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// The files below folder, by their path from it.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
  return files;
}

class AsyncTest : public PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    TRenamingEvents::take = false;
    TXMLApplication::AddModuleClass(TAsyncWorkModule::StaticClass());
    app.RootPath = folder.Path() + "/";
    app.InitParams->SetValue("ZOLT_SaveEventLog", "0");
    // The actions here need no script objects.
    app.InitParams->SetValue("ZOLT_UseActiveScript", "0");
    app.InitParams->SetValue("ZOLT_PoolRedirect", "1");
    app.XMLModules = MakeRef<TXMLCursor>();
    app.XMLModules->LoadXML(
        "<XMLModules><XMLModule><Name>dmdAsyncWork</Name>"
        "<Pools><Pool><Name>User</Name></Pool></Pools></XMLModule></XMLModules>");
    app.AddPool("User");
    app.AddPool("Async");
    app.AddNewModule(nullptr, "User");
    app.AddNewModule(nullptr, "Async");
    queueFolder = folder / "queue";
  }
  void TearDown() override {
    app.AsyncThread.reset();
    PinnedClock::TearDown();
  }

  void StartQueue() { app.AsyncThread = std::make_unique<TXMLAsyncThread>(app, queueFolder); }

  // A request for the queue with its Note.
  static Ref<IXMLRequest2> Request(const std::string& note) {
    Ref<IXMLRequest2> request = MakeRef<TXMLRequest>(nullptr, nullptr);
    request->Context()->SetValue("Note", note);
    return request;
  }

  std::string IndexText() const { return app.AsyncThread->Queue().PendingFilesText(); }

  TempFolder folder;
  ModuleClassRegistryGuard registry;
  ScopedApplication application;
  TXMLApplication& app = application.app;
  std::string queueFolder;
};

TEST_F(AsyncTest, AQueuedRequestRunsOnTheAsyncPoolAndItsFileGoes) {
  StartQueue();
  const Ref<IXMLRequest2> request = Request("n1");
  app.ExecuteAsync(request.get(), "work");
  EXPECT_EQ(request->GetAction(), "WORK");
  EXPECT_EQ(request->Context()->GetValue("Action"), "WORK");
  EXPECT_TRUE(request->GetAsync());
  EXPECT_FALSE(request->GetQueueFileName().empty());
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Finished() == 1; }))
      << request->GetLogErrors()->Text();
  EXPECT_EQ(request->Context()->GetValue("ZOLT_Async"), "1");
  EXPECT_EQ(request->Context()->GetValue("Request.RemoteAddr"), "127.0.0.1");
  EXPECT_EQ(app.AsyncThread->Failed(), 0);
  EXPECT_FALSE(fs::exists(request->GetQueueFileName()));
  EXPECT_EQ(IndexText(), "");
  EXPECT_EQ(FilesBelow(queueFolder), (std::vector<std::string>{"Index.txt"}));
  // The Async pool's collection ran it and is free again.
  EXPECT_EQ(app.FindPool("Async")->FreeCount, 1);
  // With nothing queued the thread sleeps until the next request wakes it.
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Suspended(); }));
  app.ExecuteAsync(Request("n2").get(), "Work");
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Finished() == 2; }));
}

TEST_F(AsyncTest, ARequestMadeForTheQueueGetsTheLocalClientAndTheApplicationsValues) {
  StartQueue();
  app.SetNeedToInitialize(true);  // keeps the thread asleep
  app.ExecuteAsync(nullptr, "work");
  const Ref<IXMLRequest2> queued = app.AsyncThread->Queue().Dequeue();
  ASSERT_TRUE(queued);
  const Ref<IXMLContext> context = queued->Context();
  EXPECT_EQ(context->GetValue("Action"), "WORK");
  EXPECT_EQ(context->GetValue("ZOLT_Async"), "1");
  EXPECT_EQ(context->GetValue("Request.RemoteAddr"), "127.0.0.1");
  EXPECT_EQ(context->GetValue("Request.RemoteHost"), "localhost");
  EXPECT_GE(context->IndexOf("NextAction"), 0);
  EXPECT_EQ(context->GetValue("NextAction"), "");
  EXPECT_EQ(queued->GetInitParams().get(), static_cast<IXMLContext*>(app.InitParams.get()));
  EXPECT_EQ(app.AsyncThread->Finished(), 0);
}

TEST_F(AsyncTest, RestartRunsWhatTheIndexStillLists) {
  StartQueue();
  // The flag keeps ExecuteAsync from starting the thread: both stay queued in their files.
  app.SetNeedToInitialize(true);
  app.ExecuteAsync(Request("first").get(), "Work");
  app.ExecuteAsync(Request("second").get(), "Work");
  const std::string listed = IndexText();
  EXPECT_EQ(FilesBelow(queueFolder).size(), 3u);
  app.AsyncThread.reset();  // the process stops

  StartQueue();
  EXPECT_EQ(app.AsyncThread->Queue().Count(), 0);
  app.AsyncThread->Resume();
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Finished() == 2; }));
  // Each was read from its file: without its action the dispatch would have failed.
  EXPECT_EQ(app.AsyncThread->Failed(), 0);
  // Waking, the thread cleared the flag that kept ExecuteAsync from waking it.
  EXPECT_FALSE(app.GetNeedToInitialize());
  EXPECT_EQ(IndexText(), "");
  EXPECT_EQ(FilesBelow(queueFolder), (std::vector<std::string>{"Index.txt"}));
  EXPECT_NE(listed, "");
}

TEST_F(AsyncTest, AReinitialisationWhileTheThreadSleepsLetsTheNextRequestsWakeIt) {
  StartQueue();
  app.ExecuteAsync(Request("Avant : révisée, prête à 9 900 €").get(), "Work");
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Finished() == 1; }));
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Suspended(); }));
  // The supervisor's re-initialisation comes while the thread sleeps.
  app.SetNeedToInitialize(true);
  IXMLCollection2& collection = *app.FindPool("Async")->Collections[0];
  ASSERT_TRUE(collection.GetNeedToInitialize());
  const Ref<IXMLRequest2> after = Request("Après : révisée, prête à 9 900 €");
  app.ExecuteAsync(after.get(), "Work");
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Finished() == 2; }))
      << "still queued: " << IndexText();
  EXPECT_EQ(app.AsyncThread->Failed(), 0);
  EXPECT_FALSE(app.GetNeedToInitialize());
  // The collection that ran it read its configuration again first.
  EXPECT_FALSE(collection.GetNeedToInitialize());
  EXPECT_EQ(IndexText(), "");
  // And the thread, asleep again, wakes for the next one too.
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Suspended(); }));
  app.ExecuteAsync(Request("Encore : 12 500 €").get(), "Work");
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Finished() == 3; }));
}

TEST_F(AsyncTest, AFailedRunGoesToTheErrorFolderOfTheDay) {
  StartQueue();
  // Queued without action.
  const Ref<IXMLRequest2> request = Request("bad");
  app.ExecuteAsync(request.get(), "");
  const std::string file = request->GetQueueFileName();
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Failed() == 1; }));
  EXPECT_EQ(app.AsyncThread->Finished(), 0);
  EXPECT_FALSE(fs::exists(file));
  // Errors/<the day of the move>/<the file's own name>.
  const std::vector<std::string> moved = FilesBelow(queueFolder + "/Errors");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(fs::path(moved[0]).filename(), fs::path(file).filename());
  EXPECT_EQ(fs::path(moved[0]).parent_path().string().size(), 8u);
  EXPECT_EQ(IndexText(), "");
  EXPECT_NE(request->GetLogErrors()->Text().find("TXMLAsyncThread.Execute"), std::string::npos);
  // The collection is free for the next one.
  app.ExecuteAsync(Request("good").get(), "Work");
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Finished() == 1; }));
}

// The Async pool's only collection is held by another request while a request named note,
// with a waiting time of 20 ms, is queued and starts waiting for it.
class BusyAsyncTest : public AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    StartQueue();
    pool = app.FindPool("Async");
    busy = TXMLCollection::From(pool->GetItem(0));
    holder = Request("holder");
    ASSERT_TRUE(pool->Semaphore.try_acquire());
    const std::lock_guard<std::mutex> hold(pool->Lock);
    app.AcquireXMLCollection(*pool, *busy, holder.get());
  }

  Ref<IXMLRequest2> QueueWaiting(const std::string& note) {
    const Ref<IXMLRequest2> request = Request(note);
    request->SetMaxWaitingTime(20);
    app.ExecuteAsync(request.get(), "Work");
    EXPECT_TRUE(Eventually([&] { return pool->WaitingQueue.Count() == 1; }));
    return request;
  }
  void Release() { app.UnacquireXMLCollection(*pool, busy, holder.get()); }

  TXMLCollectionPool* pool = nullptr;
  TXMLCollection* busy = nullptr;
  Ref<IXMLRequest2> holder;
};

TEST_F(BusyAsyncTest, ARequestWaitsPastItsWaitingTimeForABusyCollection) {
  const Ref<IXMLRequest2> request = QueueWaiting("patient");
  // Many times its waiting time later it still waits, and nothing failed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pool->WaitingQueue.Count(), 1);
  EXPECT_EQ(app.AsyncThread->Failed(), 0);
  EXPECT_EQ(app.AsyncThread->Finished(), 0);
  Release();
  ASSERT_TRUE(Eventually([&] { return app.AsyncThread->Finished() == 1; }))
      << request->GetLogErrors()->Text();
  EXPECT_EQ(pool->WaitingQueue.Count(), 0);
}

TEST_F(BusyAsyncTest, StoppingCutsAWaitingRequestShortAndKeepsItsFile) {
  const Ref<IXMLRequest2> request = QueueWaiting("cut");
  app.AsyncThread->Stop();
  EXPECT_EQ(app.AsyncThread->Failed(), 0);
  EXPECT_TRUE(fs::exists(request->GetQueueFileName()));
  EXPECT_NE(IndexText(), "");
  Release();
}

TEST_F(AsyncTest, ActionsAreResolvedBeforeQueueingAndQueuedUnderTheNameGiven) {
  app.AddApplicationEvents("Test.Events",
                           [] { return std::make_unique<TRenamingEvents>(nullptr); });
  // Without the thread nothing is made or queued.
  EXPECT_EQ(FailureOf([&] { app.ExecuteAsync(nullptr, "Work"); }),
            "TXMLApplication.ExecuteAsync - XMLService: Work\r\nNo Async thread");
  StartQueue();
  app.SetNeedToInitialize(true);
  TXMLRequestQueue& queue = app.AsyncThread->Queue();
  app.ExecuteAsync(nullptr, "old");
  ASSERT_EQ(queue.Count(), 1);
  EXPECT_EQ(queue.Dequeue()->GetAction(), "OLD");
  EXPECT_EQ(FailureOf([&] { app.ExecuteAsync(nullptr, "nothing"); }),
            "TXMLApplication.ExecuteAsync - XMLService: nothing\r\n"
            "Component \"nothing\" not found.");
  EXPECT_EQ(FailureOf([&] { app.ExecuteAsync(nullptr, "same"); }),
            "TXMLApplication.ExecuteAsync - XMLService: same\r\nComponent \"same\" not found.");
  const Ref<IXMLRequest2> given = Request("given");
  const std::string failure = FailureOf([&] { app.ExecuteAsync(given.get(), "nothing"); });
  EXPECT_EQ(failure, "Component \"nothing\" not found.");
  EXPECT_NE(
      given->GetLogErrors()->Text().find("TXMLApplication.ExecuteAsync - XMLService: nothing"),
      std::string::npos);
  EXPECT_EQ(queue.Count(), 0);
  // A handler that takes the request keeps it out of the queue and the thread asleep.
  TRenamingEvents::take = true;
  app.ExecuteAsync(nullptr, "Work");
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(app.AsyncThread->Finished(), 0);
}

}  // namespace
}  // namespace zolt::testsupport
