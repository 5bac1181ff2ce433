// The dispatch of requests through pools of real collections: the chain of actions, the wait
// for a free collection, killed waiters, the collection's OnException event, the commit after a
// failed gram on the live PostgreSQL, and the Databases file.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <thread>

#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Collection/DispatchAdapter.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/Server/DispatchFixture.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {
namespace {

// Fixture for the chains of actions. A leads to B and B to C; the other services each end a chain
// in their own way. Each service holds one probe, and the probe names recorded in ProbeRuns tell
// which services really ran and in what order.
class ChainTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    // The case of the names matters here: Self points at SELF, and Loop2 points back at Loop1
    // although a dispatch for Loop1 is recorded as LOOP1. The chains are therefore recognised as
    // ended or circular only if action names are compared without regard to case.
    WriteServices("Shop",
                  {
                      Service("A", Probe("a"), Element("NextAction", "B")),
                      Service("B", Probe("b"), Element("NextAction", "C")),
                      Service("C", Probe("c")),
                      Service("Self", Probe("self"), Element("NextAction", "SELF")),
                      Service("Loop1", Probe("l1"), Element("NextAction", "Loop2")),
                      Service("Loop2", Probe("l2"), Element("NextAction", "Loop1")),
                      Service("Lost", Probe("lost"), Element("NextAction", "Nowhere")),
                      Service("ToReport", Probe("toreport"), Element("NextAction", "Report")),
                  });
  }
};

// One pool with one collection serves all the rows, so a row that left the collection taken or the
// request queued would also disturb the rows after it.
TEST_F(ChainTest, TheChainFollowsNextActionUntilItEndsFailsOrLeavesForAnotherPool) {
  struct {
    const char* Name;
    const char* Action;
    const char* InitParams;
    // Probe names in the order they ran. They can fall short of Dispatched: the row Lost runs just
    // "lost" but lists LOST,Nowhere, because an action is listed before it turns out to be
    // unknown.
    const char* Runs;
    // The action given to DispatchRequest appears in upper case, while those reached through
    // NextAction keep the spelling of the services file, hence LOOP1,Loop2.
    const char* Dispatched;   // the request's dispatched actions
    const char* Answer;       // a text of the content
    const char* ActionAfter;  // the context value Action afterwards
  } const cases[] = {
      {"ThreeActionsInOrder", "a", "", "a,b,c", "A,B,C", "<document", "A"},
      {"NextActionEqualEndsWithoutError", "Self", "", "self", "SELF", "<document", "SELF"},
      {"ActionRunEarlierIsCircular", "Loop1", "", "l1,l2", "LOOP1,Loop2",
       "<html><body>CIRCULAR_DISPATCH_DETECTED</body></html>", "LOOP1"},
      {"UnknownNextAction", "Lost", "", "lost", "LOST,Nowhere",
       "<html><body>Component &quot;Nowhere&quot; not found.</body></html>", "LOST"},
      {"ActionOfAnotherPoolWithoutRedirect", "ToReport", "", "toreport", "TOREPORT,Report",
       "Component &quot;Report&quot; not found.", "TOREPORT"},
      {"ActionOfAnotherPoolRedirects", "ToReport", "ZOLT_PoolRedirect=1", "toreport",
       "TOREPORT,Report", "<document", "Report"},
  };
  TXMLCollectionPool& pool = MakePool("User", 1);
  // Report is assigned to a pool named Reports, which this test does not make. The redirect row
  // can therefore show that the request's Action became Report and that the answer is a document,
  // but not a run of Report.
  application.app.AddActionPool("Report", "Reports");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The probes add to ProbeRuns, so without this a row would also see the runs of the rows
    // before it.
    ProbeRuns.clear();
    // Set in each row, including those with an empty string, so that no row depends on the
    // parameters of another.
    SetInitParams(c.InitParams);
    const auto request = NewRequest();
    application.app.DispatchRequest(request.get(), c.Action);
    EXPECT_EQ(Runs(), c.Runs);
    EXPECT_EQ(request->GetDispatchedActions().CommaText(), c.Dispatched);
    EXPECT_NE(request->GetContent().find(c.Answer), std::string::npos) << request->GetContent();
    EXPECT_EQ(request->Context()->GetValue("Action"), c.ActionAfter);
    EXPECT_EQ(request->Context()->GetValue("NextAction"), "");
    // The collection is free again and the request out of the waiting list.
    EXPECT_FALSE(CollectionOf(pool, 0)->Acquired);
    EXPECT_EQ(pool.WaitingQueue.Count(), 0);
  }
}

// Checks the error trace of a circular chain from the inside out: the message, the detail with the
// actions, then the methods the failure passed on its way up.
TEST_F(ChainTest, ACircularChainNamesTheActionAndThoseBeforeIt) {
  MakePool("User", 1);
  const auto request = NewRequest();
  application.app.DispatchRequest(request.get(), "Loop1");
  const Lines errors = ErrorTraceOf(*request);
  ASSERT_GE(errors.size(), 3u);
  // The answer put the message first; the request error and the dispatch's name follow.
  EXPECT_EQ(errors[0], "CIRCULAR_DISPATCH_DETECTED");
  // Loop1 is recorded as LOOP1 and leads to Loop2, whose NextAction is Loop1 again. That third
  // step matches the first entry and is refused before it is added, so the previous actions are
  // two and the current one stands apart.
  EXPECT_EQ(errors[1], "Current action:Loop1 - Previous actions: LOOP1,Loop2");
  EXPECT_EQ(errors[2], "TXMLApplication.XMLCollectionDispatchRequest");
  EXPECT_EQ(errors[3], "TXMLApplication.GetAvailableXMLCollectionAndDispatchRequest");
  EXPECT_EQ(request->GetErrorCode(), "CIRCULAR_DISPATCH_DETECTED");
  // Every call-stack line pushed on the way was popped again.
  EXPECT_EQ(request->GetCallStackList().Count(), 0);
  // A fault, not a routine exit: answered in full and logged.
  EXPECT_EQ(Header("ExceptionClass"), "Exception");
  EXPECT_EQ(LogFiles().size(), 1u);
}

// Covers what a dispatch fills in before the action runs and which pool it picks, both for an
// action that a pool registered and for one that none did.
TEST_F(ChainTest, TheRequestGetsItsDefaultsAndTheChosenPool) {
  TXMLCollectionPool& user = MakePool("User", 1);
  // This pool is here to be passed over: its count must still be 0 after both dispatches below.
  TXMLCollectionPool& other = MakePool("Other", 1, false);
  // The request arrives with both names already filled. The check on ExceptionAction below proves
  // that such a value does not survive into the dispatch.
  const auto request = NewRequest({{"NextAction", "Stale"}, {"ExceptionAction", "Stale"}});
  request->Context()->SetValue("Request.RemoteAddr", "192.0.2.7");
  application.app.GlobalParams->SetValue("Shared", "from the application");
  application.app.DispatchRequest(request.get(), "c");
  EXPECT_EQ(request->GetAction(), "C");
  const auto context = request->Context();
  EXPECT_EQ(context->GetValue("Request.RemoteAddr"), "192.0.2.7");  // the host's value stays
  EXPECT_EQ(context->GetValue("Request.RemoteHost"), "localhost");
  EXPECT_EQ(context->GetValue("ExceptionAction"), "");
  EXPECT_EQ(context->GetValue("Shared"), "from the application");
  EXPECT_EQ(request->GetInitParams().get(), application.app.InitParams.get());
  // Derived from the action's upper-case name: c becomes C, and the element tns:CResponse.
  EXPECT_EQ(context->GetValue("ZOLT_SOAPBodyElementName"), "tns:CResponse");
  // C is registered by the first pool; an action nobody registered also runs there.
  EXPECT_EQ(CollectionOf(user, 0)->DispatchStats.Count, 1);
  ProbeRuns.clear();
  application.app.DispatchRequest(NewRequest().get(), "Unregistered");
  // Counts add up over the collection's life: 1 after C, 2 once the unregistered action has fallen
  // back to the same pool.
  EXPECT_EQ(CollectionOf(user, 0)->DispatchStats.Count, 2);
  EXPECT_EQ(CollectionOf(other, 0)->DispatchStats.Count, 0);
  EXPECT_TRUE(trace.Has("RequestSuccess"));
  // The trace holds the lines of both dispatches, and the loop asks whether each line is there,
  // not in which order they came.
  for (const char* line :
       {"begin TXMLApplication.GetAvailableXMLCollectionAndDispatchRequest",
        "after GetAvailableXMLCollection", "begin XMLCollectionDispatchRequest",
        "after NeedToInitialize", "after ExecuteXMLCollectionBeforeDispatch",
        "after CheckAuthentication", "after CheckXMLServicesFile",
        "XMLCollectionDispatchRequest - While RequestPath=C", "after CheckAuthorization",
        "before ExecuteActionComponent C", "after ExecuteActionComponent C",
        "GetAvailableXMLCollectionAndDispatchRequest - XMLCollectionDispatchRequest done",
        "ForceCommitAndCloseNeededDataSources - Done",
        "end TXMLApplication.GetAvailableXMLCollectionAndDispatchRequest"})
    EXPECT_TRUE(trace.Has(line)) << line;
  EXPECT_EQ(request->GetCallStackList().Count(), 0);
}

// The last argument of MakePool gives the collection a thread of its own. The test shows that the
// chain runs there, that an exception crosses back to the caller, and that the same thread
// survives it.
TEST_F(ChainTest, ACollectionWithItsOwnThreadRunsEveryRequestThereAndCarriesFailuresBack) {
  TXMLCollectionPool& pool = MakePool("User", 1, true, true);
  TXMLCollection* collection = CollectionOf(pool, 0);
  const auto first = NewRequest();
  application.app.DispatchRequest(first.get(), "A");
  EXPECT_EQ(Runs(), "a,b,c");
  // Kept for the comparison at the end: an equal handle after the failure means that the thread
  // was not replaced.
  const pthread_t served = collection->ThreadHandle;
  EXPECT_FALSE(pthread_equal(served, pthread_self()));

  // A failure comes back as the same class and message, and the thread serves the next one.
  bool handled = false;
  // The action travels as a request value because Dispatch, called directly below, takes none. It
  // is in upper case, the form DispatchRequest gives it.
  const auto failing = NewRequest({{"Action", "LOST"}});
  // Taking the collection and calling Dispatch by hand leaves out DispatchRequest, which would
  // turn the failure into an answer and hide the exception's class from the test.
  TXMLCollection* taken = application.app.GetAvailableXMLCollection(pool, failing.get());
  try {
    TXMLCollectionThread::Dispatch(*collection->Thread, failing.get(), handled);
    ADD_FAILURE() << "no error";
  } catch (const EZOLTExit& e) {
    EXPECT_EQ(e.Message(), "Component \"Nowhere\" not found.");
  }
  // The pool has one collection, so it must be given back here or the dispatch of C below would
  // wait for it until its time ran out.
  application.app.UnacquireXMLCollection(pool, taken, failing.get());
  ProbeRuns.clear();
  application.app.DispatchRequest(NewRequest().get(), "C");
  EXPECT_EQ(Runs(), "c");
  EXPECT_TRUE(pthread_equal(collection->ThreadHandle, served));
}

// The handler throws a std::runtime_error on the collection's thread. The caller must receive an
// EZOLTException with the same text, since a C++ exception cannot leave the thread it was thrown
// on by itself.
TEST_F(ChainTest, AnErrorOfNoFrameworkClassComesBackFromTheThreadAsEZOLTException) {
  TXMLCollectionPool& pool = MakePool("User", 1, true, true);
  TXMLCollection* collection = CollectionOf(pool, 0);
  const int slot = static_cast<int>(TXMLCollectionEvent::BeforeDispatch);
  // A handler is registered by hand in two lists kept per event: the name of its module goes into
  // one and the method into the other, both under the event's number.
  collection->EventHandlerModules[slot].Add("Shop");
  collection->EventHandlers[slot].push_back(
      TXMLCollectionBeforeDispatchEvent(
          [](IXMLCollection*, TXMLCollectionBeforeDispatchEventArgs*) {
            throw std::runtime_error("outside the framework");
          },
          nullptr, "Throws")
          .ToMethod());
  const auto request = NewRequest({{"Action", "C"}});
  TXMLCollection* taken = application.app.GetAvailableXMLCollection(pool, request.get());
  bool handled = false;
  try {
    TXMLCollectionThread::Dispatch(*collection->Thread, request.get(), handled);
    ADD_FAILURE() << "no error";
  } catch (const EZOLTException& e) {
    EXPECT_EQ(e.Message(), "outside the framework");
  }
  application.app.UnacquireXMLCollection(pool, taken, request.get());
  // BeforeDispatch comes ahead of the action, so its failure must keep the probe of C from
  // running.
  EXPECT_EQ(Runs(), "");
}

// Wakes the thread without giving it a request. It must still report that it has finished, or a
// caller waiting on FinishEvent would hang, and it must be able to serve a real request
// afterwards.
TEST_F(ChainTest, AStartWithoutRequestIsAnsweredAndTheThreadStaysIdle) {
  TXMLCollectionPool& pool = MakePool("User", 1, true, true);
  TCustomXMLCollectionThread& thread = *CollectionOf(pool, 0)->Thread;
  // The event's name ends in the thread object's address as a decimal number, which keeps the
  // names of two living thread objects apart.
  EXPECT_EQ(thread.StartEventName, "SE" + std::to_string(reinterpret_cast<uintptr_t>(&thread)));
  thread.StartEvent.Set();
  EXPECT_TRUE(thread.FinishEvent.WaitFor(std::chrono::seconds(10)));
  // The line is written by the other thread, so the test polls for it instead of expecting it at
  // once.
  EXPECT_TRUE(Eventually([&] { return trace.Has("Execute - XMLRequest is nil"); }));
  application.app.DispatchRequest(NewRequest().get(), "C");
  EXPECT_EQ(Runs(), "c");
}

// --- The dispatch events

class EventsTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    WriteServices("Shop", {Service("A", Probe("a"), Element("NextAction", "S1"))});
    WriteServices("Stock", {Service("S1", Probe("s1"), Element("NextAction", "S2")),
                            Service("S2", Probe("s2"))});
    // Both modules are listed before a test makes its pool, so that the pool's collections can
    // find Shop and Stock by name.
    application.app.XMLModules =
        Document("<XMLModules>" + Module("Shop") + Module("Stock") + "</XMLModules>");
  }
  // The module's Before- and AfterDispatch record into events; BeforeDispatch handles the
  // request when handleBefore is set.
  void WatchModule(TXMLCollection* collection, const std::string& name, bool handleBefore = false) {
    TXMLModule* module = collection->GetModule(name);
    ASSERT_NE(module, nullptr);
    // The lambdas hold name and handleBefore by value because they are called during a later
    // dispatch, long after WatchModule has returned.
    module->OnBeforeDispatch = TXMLBeforeDispatchEvent(
        [this, name, handleBefore](TObject*, bool& handled) {
          events.push_back(name + ".Before");
          handled = handleBefore;
        },
        nullptr, "Before");
    module->OnAfterDispatch = TXMLBeforeDispatchEvent(
        [this, name](TObject*, bool&) { events.push_back(name + ".After"); }, nullptr, "After");
  }
  // Adds a handler to one of the collection's events. Event and Args must be named by the caller
  // and must belong to the slot, because the slot is a plain index and the handler is stored as an
  // untyped method. The body is copied into the handler, which outlives this call.
  template <class Event, class Args>
  void OnCollectionEvent(TXMLCollection* collection, TXMLCollectionEvent slot,
                         std::function<void(Args*)> body) {
    const int index = static_cast<int>(slot);
    collection->EventHandlerModules[index].Add("Shop");
    collection->EventHandlers[index].push_back(
        Event([body](IXMLCollection*, Args* e) { body(e); }, nullptr, "Handler").ToMethod());
  }
  Lines events;
};

// A enters Shop, then S1 enters Stock and S2 stays there, so each module hears one BeforeDispatch.
// Shop hears no AfterDispatch, since the chain ended in Stock. The collection's own events enclose
// those of the modules.
TEST_F(EventsTest, EachModuleOfTheChainHearsBeforeDispatchOnceAndOnlyTheLastOneAfterDispatch) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  TXMLCollection* collection = CollectionOf(pool, 0);
  WatchModule(collection, "Shop");
  WatchModule(collection, "Stock");
  // The scripts' shared adapters point at the request only while it is dispatched: a script
  // run attaches them (as here), the end of the dispatch detaches them.
  const auto sharedRequest = [collection]() -> Ref<platform::automation::IDispatch> {
    auto* adapter =
        dynamic_cast<IDispatchAdapter*>(collection->Adapters->GetObject("XMLRequest").get());
    return adapter ? adapter->GetDispatch() : nullptr;
  };
  const auto request = NewRequest();
  bool attached = false;
  OnCollectionEvent<TXMLCollectionBeforeDispatchEvent, TXMLCollectionBeforeDispatchEventArgs>(
      collection, TXMLCollectionEvent::BeforeDispatch, [&](TXMLCollectionBeforeDispatchEventArgs*) {
        events.push_back("Collection.Before");
        collection->GetDispatchAdapterShared("XMLRequest", request);
        attached = sharedRequest() != nullptr;
      });
  OnCollectionEvent<TXMLCollectionAfterDispatchEvent, TXMLCollectionAfterDispatchEventArgs>(
      collection, TXMLCollectionEvent::AfterDispatch,
      [this](TXMLCollectionAfterDispatchEventArgs*) { events.push_back("Collection.After"); });
  application.app.DispatchRequest(request.get(), "A");
  EXPECT_TRUE(attached);
  EXPECT_EQ(sharedRequest(), nullptr);
  EXPECT_EQ(Runs(), "a,s1,s2");
  EXPECT_EQ(events, (Lines{"Collection.Before", "Shop.Before", "Stock.Before", "Stock.After",
                           "Collection.After"}));
  // The statistics count actions, not entries into the module: one for A in Shop, two for S1 and
  // S2 in Stock.
  EXPECT_EQ(collection->GetModule("Shop")->Stats.Count, 1);
  EXPECT_EQ(collection->GetModule("Stock")->Stats.Count, 2);
}

// Handled stops the dispatch at the point where it is set. In the first row nothing runs; in the
// second A has already run when Stock handles the request, so S1 and S2 are left out. In neither
// row does an After event follow.
TEST_F(EventsTest, AHandledBeforeDispatchEndsTheDispatchBeforeAnyActionOrAfterEvent) {
  struct {
    const char* Name;
    bool CollectionHandles;
    bool StockHandles;
    const char* Runs;
    Lines Events;
  } const cases[] = {
      {"Collection", true, false, "", {"Collection.Before"}},
      {"SecondModule", false, true, "a", {"Collection.Before", "Shop.Before", "Stock.Before"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Dropping the pools drops the collection with its handlers. Otherwise the handlers of the
    // first row would be heard in the second as well.
    application.app.Pools.clear();
    ProbeRuns.clear();
    events.clear();
    TXMLCollectionPool& pool = MakePool("User", 1);
    TXMLCollection* collection = CollectionOf(pool, 0);
    WatchModule(collection, "Shop");
    WatchModule(collection, "Stock", c.StockHandles);
    const bool handles = c.CollectionHandles;
    OnCollectionEvent<TXMLCollectionBeforeDispatchEvent, TXMLCollectionBeforeDispatchEventArgs>(
        collection, TXMLCollectionEvent::BeforeDispatch,
        [this, handles](TXMLCollectionBeforeDispatchEventArgs* e) {
          events.push_back("Collection.Before");
          e->Handled = handles;
        });
    OnCollectionEvent<TXMLCollectionAfterDispatchEvent, TXMLCollectionAfterDispatchEventArgs>(
        collection, TXMLCollectionEvent::AfterDispatch,
        [this](TXMLCollectionAfterDispatchEventArgs*) { events.push_back("Collection.After"); });
    const auto request = NewRequest();
    application.app.DispatchRequest(request.get(), "A");
    EXPECT_EQ(Runs(), c.Runs);
    EXPECT_EQ(events, c.Events);
    // Ending a dispatch through Handled is a regular end: it leaves no error, and the collection
    // is given back as usual.
    EXPECT_EQ(ErrorTraceOf(*request), Lines{});
    EXPECT_FALSE(collection->Acquired);
  }
}

// S3 is not in the file when the pool is made and first used, so it can be found only if the
// collection notices the newer file and reads it again.
TEST_F(EventsTest, AServicesFileChangedOnDiskIsReadAgainBeforeTheNextRequest) {
  MakePool("User", 1);
  application.app.DispatchRequest(NewRequest().get(), "S2");
  EXPECT_EQ(Runs(), "s2");
  WriteServices("Stock", {Service("S2", Probe("s2")), Service("S3", Probe("s3"))});
  const auto file = folder / "shop/StockServices.xml";
  // The two writes may lie so close together that the file system gives them the same time. Moving
  // the time five seconds ahead makes the change visible in any case.
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  ProbeRuns.clear();
  const auto request = NewRequest();
  application.app.DispatchRequest(request.get(), "S3");
  EXPECT_EQ(Runs(), "s3");
  EXPECT_EQ(ErrorTraceOf(*request), Lines{});
}

// --- Waiting for a collection

class WaitTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    WriteServices("Shop", {Service("A", Probe("a"))});
  }
};

// A wait that ends with no collection free is a routine exit: the client gets WAIT_TIMEOUT, but
// there is no ExceptionClass header and no log, unlike the circular chain above.
TEST_F(WaitTest, EveryCollectionBusyEndsInWaitTimeoutAndTheRequestLeavesTheQueue) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  const auto holder = NewRequest();
  Occupy(pool, CollectionOf(pool, 0), holder.get());
  const auto request = NewRequest();
  request->SetMaxWaitingTime(30);
  application.app.DispatchRequest(request.get(), "A");
  EXPECT_EQ(request->GetContent(), "<html><body>WAIT_TIMEOUT</body></html>");
  EXPECT_EQ(Header("Cache-control"), "no-cache");
  EXPECT_EQ(Header("ExceptionClass"), "");
  EXPECT_FALSE(LogFolderExists());
  EXPECT_EQ(pool.WaitingQueue.Count(), 0);
  EXPECT_EQ(Runs(), "");
  const Lines errors = ErrorTraceOf(*request);
  ASSERT_GE(errors.size(), 3u);
  EXPECT_EQ(errors[1], "TXMLApplication.GetAvailableXMLCollection.WaitForAvailableXMLCollection");
  EXPECT_EQ(errors[2], "TXMLApplication.GetAvailableXMLCollection");
  EXPECT_EQ(errors[3], "TXMLApplication.GetAvailableXMLCollectionAndDispatchRequest");
  EXPECT_EQ(request->GetCallStackList().Count(), 0);

  application.app.UnacquireXMLCollection(pool, CollectionOf(pool, 0), holder.get());
  // The queue and the pool's count must have survived the timeout, so a new request is served as
  // soon as the holder has let go.
  application.app.DispatchRequest(NewRequest().get(), "A");
  EXPECT_EQ(Runs(), "a");
}

// Here the wait does obtain a collection, but too late. The failure is then Timeout rather than
// WAIT_TIMEOUT, and what the waiter obtained must go back to the pool.
TEST_F(WaitTest, AWaitThatUsedUpItsTimeEndsInTimeoutAndGivesTheCountBack) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  TXMLCollection* collection = CollectionOf(pool, 0);
  const auto holder = NewRequest();
  Occupy(pool, collection, holder.get());
  const auto request = NewRequest();
  // The collection comes free once three seconds of the framework clock have passed: more
  // than the request's two.
  std::thread releaser([&] {
    // Advancing the clock before the request is queued would move its starting time too, and no
    // waiting time would have passed.
    ASSERT_TRUE(Eventually([&] { return pool.WaitingQueue.Count() == 1; }));
    // The clock counts in nanoseconds, so this is three seconds. It comes before the release so
    // that the waiter, once woken, already finds its time used up.
    now += 3'000'000'000;
    application.app.UnacquireXMLCollection(pool, collection, holder.get());
  });
  EXPECT_EQ(FailureOf([&] { application.app.GetAvailableXMLCollection(pool, request.get()); }),
            "Timeout");
  releaser.join();
  EXPECT_EQ(pool.WaitingQueue.Count(), 0);
  // The count went back with the collection free: the next request takes both at once.
  const auto next = NewRequest();
  // With no time to wait, the request succeeds only if both the count and the collection are there
  // immediately. A count lost by the earlier waiter would show up here as a failure.
  next->SetMaxWaitingTime(0);
  EXPECT_EQ(application.app.GetAvailableXMLCollection(pool, next.get()), collection);
  application.app.UnacquireXMLCollection(pool, collection, next.get());
}

// An asynchronous request waits in the queue like the others but can be ended from another thread.
// The kill must remove it from the queue and leave the collection with its holder.
TEST_F(WaitTest, AKilledAsynchronousWaiterEndsWithRequestKilled) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  TXMLCollection* collection = CollectionOf(pool, 0);
  const auto holder = NewRequest();
  Occupy(pool, collection, holder.get());
  const auto request = MakeBareRequest();
  request->SetAsync(true);
  request->SetMaxWaitingTime(20);
  // The administration kills it through the pool's waiting list.
  std::thread administrator([&] {
    // Kill finds the request by its number in the waiting list, so the thread must not call it
    // before the request is listed.
    ASSERT_TRUE(Eventually([&] { return pool.WaitingQueue.Count() == 1; }));
    pool.WaitingQueue.Kill(std::to_string(request->GetRequestNo()));
  });
  EXPECT_EQ(FailureOf([&] { application.app.GetAvailableXMLCollection(pool, request.get()); }),
            "RequestKilled");
  administrator.join();
  EXPECT_EQ(pool.WaitingQueue.Count(), 0);
  EXPECT_TRUE(collection->Acquired);
  application.app.UnacquireXMLCollection(pool, collection, holder.get());
  // No count was kept by the killed waiter.
  const auto next = NewRequest();
  next->SetMaxWaitingTime(0);
  EXPECT_EQ(application.app.GetAvailableXMLCollection(pool, next.get()), collection);
  application.app.UnacquireXMLCollection(pool, collection, next.get());
}

// The pool counts two collections but can use one. The first request gets the second collection;
// the next finds a count without a usable collection behind it and must end by its time limit
// instead of retrying forever.
TEST_F(WaitTest, ADisabledOrRemovedCollectionIsPassedOverUntilAnotherIsFree) {
  TXMLCollectionPool& pool = MakePool("User", 2);
  CollectionOf(pool, 0)->Enabled = false;
  const auto request = NewRequest();
  EXPECT_EQ(application.app.GetAvailableXMLCollection(pool, request.get()), CollectionOf(pool, 1));
  // The disabled one's count is still there, but nothing can use it: the wait gives it back,
  // retries every 100 ms and ends when the framework clock (running here) says its time is up.
  XMLUtils::SetPerformanceCounter(nullptr);
  const auto second = NewRequest();
  second->SetMaxWaitingTime(150);
  EXPECT_EQ(FailureOf([&] { application.app.GetAvailableXMLCollection(pool, second.get()); }),
            "Timeout");
  EXPECT_EQ(pool.WaitingQueue.Count(), 0);
  application.app.UnacquireXMLCollection(pool, CollectionOf(pool, 1), request.get());
}

// A thread prefers the collection it used last if that one is free, and otherwise takes the first
// free one in list order. The three steps below check the preference, a thread without a history,
// and a preferred collection that is busy.
TEST_F(WaitTest, AThreadTakesAgainTheFreeCollectionItRanLastOthersTakeTheFirstFree) {
  TXMLCollectionPool& pool = MakePool("User", 3);
  const auto holder = NewRequest();
  // With the first two taken, the dispatch below must run on the third, which makes it this
  // thread's last collection and not merely the first in the list.
  Occupy(pool, CollectionOf(pool, 0), holder.get());
  Occupy(pool, CollectionOf(pool, 1), holder.get());
  application.app.DispatchRequest(NewRequest().get(), "A");
  EXPECT_EQ(Runs(), "a");
  application.app.UnacquireXMLCollection(pool, CollectionOf(pool, 0), holder.get());
  application.app.UnacquireXMLCollection(pool, CollectionOf(pool, 1), holder.get());

  // All three free: this thread ran the third last, and takes it again.
  const auto again = NewRequest();
  EXPECT_EQ(application.app.GetAvailableXMLCollection(pool, again.get()), CollectionOf(pool, 2));
  // Another thread never ran any: the first free in list order.
  TXMLCollection* taken = nullptr;
  // The thread is joined before taken is read, so the variable needs no lock. The thread gives the
  // collection back itself, leaving the first one free for the next step.
  std::thread([&] {
    const auto other = NewRequest();
    taken = application.app.GetAvailableXMLCollection(pool, other.get());
    application.app.UnacquireXMLCollection(pool, taken, other.get());
  }).join();
  EXPECT_EQ(taken, CollectionOf(pool, 0));
  // Its own busy, this thread too takes the first free.
  const auto busy = NewRequest();
  EXPECT_EQ(application.app.GetAvailableXMLCollection(pool, busy.get()), CollectionOf(pool, 0));
  application.app.UnacquireXMLCollection(pool, CollectionOf(pool, 0), busy.get());
  application.app.UnacquireXMLCollection(pool, CollectionOf(pool, 2), again.get());
}

// Suspension outweighs the preference for the collection a thread ran last, but it yields when
// there is nothing else: a pool suspended as a whole still serves requests.
TEST_F(WaitTest, ASuspendedCollectionIsTakenOnlyWhenTheWholePoolIsSuspended) {
  TXMLCollectionPool& pool = MakePool("User", 3);
  // This thread ran the first last; the administration then suspends it and the second.
  application.app.DispatchRequest(NewRequest().get(), "A");
  ASSERT_EQ(Runs(), "a");
  application.app.SuspendModule("User", 0);
  application.app.SuspendModule("User", 1);
  const auto request = NewRequest();
  TXMLCollection* third = CollectionOf(pool, 2);
  EXPECT_EQ(application.app.GetAvailableXMLCollection(pool, request.get()), third);
  // The third busy, the request waits for it rather than at a suspended one, until its time
  // is up (by the framework clock, running here).
  XMLUtils::SetPerformanceCounter(nullptr);
  const auto second = NewRequest();
  second->SetMaxWaitingTime(150);
  EXPECT_EQ(FailureOf([&] { application.app.GetAvailableXMLCollection(pool, second.get()); }),
            "Timeout");
  // Both suspended collections were free during the whole wait, so the timeout shows that they
  // were passed over and not that they were busy.
  EXPECT_FALSE(CollectionOf(pool, 0)->Acquired);
  EXPECT_FALSE(CollectionOf(pool, 1)->Acquired);
  // Every collection suspended: a suspended one is all there is, and the request takes it.
  application.app.SuspendModule("User", 2);
  application.app.UnacquireXMLCollection(pool, third, request.get());
  const auto last = NewRequest();
  EXPECT_EQ(application.app.GetAvailableXMLCollection(pool, last.get()), CollectionOf(pool, 0));
  application.app.UnacquireXMLCollection(pool, CollectionOf(pool, 0), last.get());
}

// --- Failures and the collection's OnException event

class FailureTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    // The message holds an ampersand so that escaping can be followed: written as &amp; in the
    // services file, it reaches the event as a plain &, and the HTML answer escapes it again.
    WriteServices("Shop", {Service("Broken", Probe("broken", "Fail=\"broken &amp; gone\""))});
  }
  // A handler of the collection's OnException event on the pool's collection.
  void OnException(TXMLCollection* collection, bool handle) {
    const int slot = static_cast<int>(TXMLCollectionEvent::OnException);
    collection->EventHandlerModules[slot].Add("Shop");
    collection->EventHandlers[slot].push_back(
        TXMLCollectionExceptionEvent(
            [this, handle](IXMLCollection*, TXMLCollectionExceptionEventArgs* e) {
              seen.push_back(e->ExceptionMessage);
              e->Handled = handle;
            },
            nullptr, "OnBroken")
            .ToMethod());
  }
  Lines seen;
};

// Once the event has handled the failure, the request counts as a success: no content, no header,
// no log, and the collection is given back.
TEST_F(FailureTest, AFailureHandledByTheCollectionsOnExceptionIsNotAnswered) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  OnException(CollectionOf(pool, 0), true);
  const auto request = NewRequest();
  application.app.DispatchRequest(request.get(), "Broken");
  EXPECT_EQ(seen, Lines{"broken & gone"});
  EXPECT_EQ(request->GetContent(), "");
  EXPECT_EQ(Header("ExceptionClass"), "");
  EXPECT_FALSE(LogFolderExists());
  EXPECT_TRUE(trace.Has("RequestSuccess"));
  EXPECT_FALSE(CollectionOf(pool, 0)->Acquired);
}

TEST_F(FailureTest, AFailureTheEventLeavesGoesToTheErrorAnswers) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  OnException(CollectionOf(pool, 0), false);
  const auto request = NewRequest();
  application.app.DispatchRequest(request.get(), "Broken");
  EXPECT_EQ(seen, Lines{"broken & gone"});
  EXPECT_EQ(request->GetContent(), "<html><body>broken &amp; gone</body></html>");
  EXPECT_EQ(Header("ExceptionClass"), "Exception");
  EXPECT_EQ(LogFiles().size(), 1u);
  EXPECT_FALSE(trace.Has("RequestSuccess"));
}

// With ZOLT_RaiseException set, the failure produces no answer, no header and no log, but its
// trace stays on the request for the host to read.
TEST_F(FailureTest, RaiseExceptionDropsTheFailureUnanswered) {
  MakePool("User", 1);
  const auto request = NewRequest({{"ZOLT_RaiseException", "1"}});
  application.app.DispatchRequest(request.get(), "Broken");
  EXPECT_EQ(request->GetContent(), "");
  EXPECT_EQ(Header("ExceptionClass"), "");
  EXPECT_FALSE(LogFolderExists());
  // An error answer puts the message first in the trace. None was written here, so the first line
  // is the instruction in which the failure arose.
  EXPECT_EQ(ErrorTraceOf(*request).front(),
            "TXMLInstruction.Process - Operation=Probe Name=broken");
}

// --- Commit after a failed dispatch, on the live PostgreSQL

class PgCommitTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    ZOLT_REQUIRE_PG();
    // The tables carry the test's name, so the tests of this fixture do not share them. PostgreSQL
    // folds unquoted names to lower case and keeps 63 bytes; the prefix of 16 and at most 30 more
    // characters make 46, well within that.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    cars = "t_dispatch_cars_" + name.substr(0, 30);
    log = "t_dispatch_log_" + name.substr(0, 30);
    SetUpPgDatabase(check);
    check.Open();
    for (const std::string& table : {cars, log}) {
      // A run that was cut short may have left its tables behind, and create table would fail on
      // them.
      Exec(check, "drop table if exists " + table);
      Exec(check, "create table " + table + " (id integer)");
    }
    std::string params;
    TWideStrings list;
    PgParams(list);
    for (int i = 0; i < list.Count(); ++i) params += Param(list.Names(i), list.ValueFromIndex(i));
    const auto source = [&](const std::string& sourceName) {
      return Element("DataSource", Element("Name", sourceName) +
                                       Element("Middleware", "PostgreSQL") +
                                       Element("Params", params));
    };
    SetDataSources(source("Cars") + source("Log"));
    // The row goes in first and the second probe then fails within the same gram, so there is work
    // to undo when the failure comes.
    WriteServices("Shop",
                  {Service("Fill", Probe("insert", "SQL=\"insert into " + cars +
                                                       " values (1)\" DataSource=\"Cars\"") +
                                       Probe("broken", "Fail=\"broken\""))});
  }
  void TearDown() override {
    // The collections must let go of their connections first: drop table waits for any open
    // transaction that has touched the table.
    application.app.Pools.clear();
    // If SetUp ended before check was opened, there is no connection to drop the tables with.
    if (check.GetConnected())
      for (const std::string& table : {cars, log}) Exec(check, "drop table if exists " + table);
    DispatchTest::TearDown();
  }
  // A BeforeDispatch handler that writes a row into Log inside a level it leaves open: work
  // done outside any gram's transaction.
  void WriteLogOutsideTheGram(TXMLCollection* collection) {
    const int slot = static_cast<int>(TXMLCollectionEvent::BeforeDispatch);
    collection->EventHandlerModules[slot].Add("Shop");
    collection->EventHandlers[slot].push_back(
        TXMLCollectionBeforeDispatchEvent(
            [this, collection](IXMLCollection*, TXMLCollectionBeforeDispatchEventArgs*) {
              TDacDatabase* database = collection->GetDacDatabase("Log");
              database->StartTransaction();
              Exec(*database, "insert into " + log + " values (1)");
            },
            nullptr, "WriteLog")
            .ToMethod());
  }
  std::string Rows(const std::string& table) {
    return FirstValue(check, "select count(*) from " + table);
  }

  NeedsServer needs_{Server::Postgres};
  TDacDatabase check;
  std::string cars;
  std::string log;
};

TEST_F(PgCommitTest, AFailedGramLeavesNoRowWhileTheDispatchCommitsWhatWasDoneOutsideIt) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  TXMLCollection* collection = CollectionOf(pool, 0);
  WriteLogOutsideTheGram(collection);
  const auto request = NewRequest();
  application.app.DispatchRequest(request.get(), "Fill");
  EXPECT_EQ(request->GetContent(), "<html><body>broken</body></html>");
  // Proves that the insert did run, so the 0 below means that the row was taken back and not that
  // it was never written.
  EXPECT_EQ(Runs(), "insert,broken");
  EXPECT_EQ(Rows(cars), "0");
  EXPECT_EQ(Rows(log), "1");
  // Data sources that keep their connection stay open.
  EXPECT_TRUE(collection->GetDacDatabase("Log")->GetConnected());
}

// The counterpart of the test above: the same failure and the same open level, but with the forced
// commit switched off, so the row in Log must disappear as well.
TEST_F(PgCommitTest, WithoutForceCommitTheOpenLevelIsNotCommittedAndClosingDropsIt) {
  SetInitParams("ZOLT_ForceCommit=0");
  TXMLCollectionPool& pool = MakePool("User", 1);
  TXMLCollection* collection = CollectionOf(pool, 0);
  WriteLogOutsideTheGram(collection);
  // Makes the end of the dispatch close this connection, while Cars keeps its own. PostgreSQL
  // discards an open transaction when its connection closes, which is why no row is left in Log.
  collection->GetDacDatabase("Log")->KeepConnection = false;
  application.app.DispatchRequest(NewRequest().get(), "Fill");
  EXPECT_FALSE(collection->GetDacDatabase("Log")->GetConnected());
  EXPECT_TRUE(collection->GetDacDatabase("Cars")->GetConnected());
  EXPECT_EQ(Rows(cars), "0");
  EXPECT_EQ(Rows(log), "0");
}

// --- The Databases file

class DatabasesTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    CreateCarsTable("archive.db");
    WriteServices("Shop", {Service("Store", Probe("store",
                                                  "SQL=\"insert into cars values (1)\" "
                                                  "DataSource=\"Cars\""))});
    SetInitParams("ZOLT_DynamicDatabases=1");
    // The second entry has both kinds of quotes in its name, which would break a lookup that
    // pasted the name into an XPath expression. It leads to the same archive.db as the first.
    application.app.DatabasesFileName = folder.Write(
        "Databases.xml", "<DataSources>" + SQLiteSource("Archive", "archive.db") +
                             SQLiteSource("O'Neil \"x\"", "archive.db") + "</DataSources>");
  }
  // The request value that picks the entry is named ZOLT_ plus the name of the data source. An
  // empty entry keeps the main configuration.
  std::string Store(const std::string& entry) {
    const auto request = NewRequest({{"ZOLT_Cars", entry}});
    application.app.DispatchRequest(request.get(), "Store");
    return request->GetContent();
  }
};

TEST_F(DatabasesTest, AContextValueSwitchesADataSourceToItsEntryForOneRequest) {
  MakePool("User", 1);
  // The counts are running totals. Archive in the second step raises the archive to 1 and leaves
  // the main database at 1; the empty entry after it raises the main database to 2, which shows
  // that the switch did not stick to the pool's one collection.
  struct {
    const char* Entry;
    const char* Cars;
    const char* Archive;
  } const steps[] = {
      {"", "1", "0"},
      {"Archive", "1", "1"},
      {"", "2", "1"},              // back to the main configuration
      {"O'Neil \"x\"", "2", "2"},  // the name is a literal, never part of a path
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Entry);
    // Error answers are HTML pages, so content without that tag means that the insert went
    // through.
    EXPECT_EQ(Store(step.Entry).find("<html>"), std::string::npos);
    EXPECT_EQ(CarsIn("cars.db"), step.Cars);
    EXPECT_EQ(CarsIn("archive.db"), step.Archive);
  }
}

// An entry or file that cannot be found must fail the request and not fall back to the main
// database, as the two counts of 0 at the end confirm. The message names the data source, not the
// entry that was asked for.
TEST_F(DatabasesTest, AMissingFileOrEntryFailsTheRequest) {
  MakePool("User", 1);
  EXPECT_EQ(Store("Elsewhere"), "<html><body>Database not found: Cars</body></html>");
  application.app.DatabasesFileName = folder / "none/Databases.xml";
  // Named from the application's folder, as anyone but the supervisor sees it.
  EXPECT_EQ(Store(""), "<html><body>Databases file not found: none/Databases.xml</body></html>");
  EXPECT_EQ(CarsIn("cars.db"), "0");
  EXPECT_EQ(CarsIn("archive.db"), "0");
}

}  // namespace
}  // namespace zolt::testsupport
