// The dashboard against live pools (an idle collection, one serving a request that waits at a
// barrier, the ASYNC pool, the program's and plug-ins' dates) and the pool control actions.

#include <filesystem>
#include <latch>
#include <thread>

#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Server/Dispatch/XMLAsyncThread.h"
#include "Source/Server/Dispatch/XMLCollectionThread.h"
#include "tests/Modules/XMLAdm/AdmFixture.h"

namespace zolt::testsupport {

using platform::automation::MakeRef;
using platform::automation::Ref;

// A module whose action Hold keeps its collection busy: it pushes a call-stack line, says it
// has arrived and waits until the test lets it go.
class THoldWM : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  // The class is built once, on first use. The event binding of Hold names its handler by text, so
  // that text must equal the name under which the method is published in the last argument.
  static const TXMLModuleClass& StaticClass() {
    static const TXMLModuleClass moduleClass(
        "THoldWM", &TXMLModule::StaticClass(), [](TComponent* owner) { return new THoldWM(owner); },
        TComponentTree{{},
                       {},
                       {TComponentDeclaration{&TXMLComponent::StaticClass(),
                                              "Hold",
                                              {{"Scope", "scPublic"}},
                                              {{"BeforeXMLService", "HoldBeforeXMLService"}}}}},
        {ModuleTables::Publish<&THoldWM::HoldBeforeXMLService>("HoldBeforeXMLService")});
    return moduleClass;
  }
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  // Runs on the thread that executes Hold, not on the test's thread. Both latch pointers must be
  // set before the action runs, as they are used without a check.
  void HoldBeforeXMLService(IXMLService*, bool& Handled) {
    GetXMLRequest()->Stack("waiting at the barrier");
    // Counted down only after the call-stack line is pushed, so a test that has waited for the
    // arrival can rely on finding that line.
    Arrived->count_down();
    Release->wait();
    Handled = true;
  }

  // Both latches belong to the fixture; the module only borrows them and must not run the action
  // after they are gone.
  std::latch* Arrived = nullptr;
  std::latch* Release = nullptr;
};

namespace {

// Adds to the administration fixture a signed-in console request and one collection that can be
// kept busy on a thread of its own. The helpers read the output of the last Run, so an action has
// to run before Row or RowCount is asked.
class DashboardTest : public AdmTest {
 protected:
  void SetUp() override {
    AdmTest::SetUp();
    SignIn();
    Set("Request.RemoteHost", "console.example");
  }
  // The order matters: the held thread is still inside a collection, so it is let go and joined
  // before the base class clears the pools. The two switches live outside the fixture and are
  // turned on again whatever the test left them at, so that the next test starts alike.
  void TearDown() override {
    ReleaseHeld();
    app().AsyncThread.reset();
    CallStackOn = true;
    XMLCursor::CheckFileAgeOn = true;
    AdmTest::TearDown();
  }

  // Runs the dashboard; fails the test when it fails.
  IXMLCursor::Ref Dashboard() {
    const std::string failure = Run("ZOLT_Dashboard");
    EXPECT_EQ(failure, "") << request->LogXML();
    return Output();
  }
  // Collections are numbered from 0 in the pools but XPath positions start at 1, so index 0 reads
  // XMLCollection[1].
  std::string Row(const std::string& pool, int index, const std::string& child) {
    return Output()->GetValue("/*/Pools/Pool[Name='" + pool + "']/XMLCollection[" +
                              std::to_string(index + 1) + "]/" + child);
  }
  // Counts nodes instead of reading text, which lets a test tell an element that is absent from
  // one that is empty. The child may carry a predicate of its own.
  int RowCount(const std::string& pool, int index, const std::string& child) {
    return Output()
        ->Select("/*/Pools/Pool[Name='" + pool + "']/XMLCollection[" + std::to_string(index + 1) +
                 "]/" + child)
        ->Count();
  }

  // Collection index of pool serves a request from 10.0.0.9 for the action /orders that waits
  // at the barrier until ReleaseHeld.
  void Hold(TXMLCollectionPool& pool, int index) {
    // Prepares the module and the request first, then acquires the collection, and starts the
    // thread last. It can be used once in a test, because the latches cannot be reset.
    TXMLCollection* busy = CollectionOf(pool, index);
    auto* hold = static_cast<THoldWM*>(THoldWM::StaticClass().CreateModule(nullptr));
    hold->SetName("THoldWM");
    hold->Arrived = &arrived_;
    hold->Release = &release_;
    busy->Add(hold);
    held = MakeRef<TXMLRequest>(nullptr, nullptr);
    held->Context()->SetValue("Request.RemoteHost", "10.0.0.9");
    held->Context()->SetValue("Action", "/orders");
    held->Context()->SetValue("ZOLT_Progress.Current", "3");
    held->Context()->SetValue("ZOLT_Progress.Max", "10");
    // Takes one permit of the pool without blocking, as the collection is about to be in use. When
    // none is free the assertion leaves Hold before a thread exists, and ReleaseHeld then has
    // nothing to do.
    ASSERT_TRUE(pool.Semaphore.try_acquire());
    {
      const std::lock_guard<std::mutex> hold(pool.Lock);
      // The pool's lock is held for the acquisition alone; the block ends before the thread starts
      // and before the wait below.
      app().AcquireXMLCollection(pool, *busy, held.get());
    }
    // The pointer is captured by value because the thread goes on after Hold has returned and its
    // locals are gone.
    holder_ = std::thread([busy] { busy->Execute("Hold"); });
    // Without this wait the dashboard could run before the action has reached the barrier, and the
    // call stack and state it shows would depend on timing.
    arrived_.wait();
  }
  // Does nothing when no thread was started or it has already been joined, so TearDown can call it
  // after every test. The check also keeps the latch from being counted down below zero.
  void ReleaseHeld() {
    if (!holder_.joinable()) return;
    release_.count_down();
    holder_.join();
  }

  // Kept here so that a test can look at the request while it is being served; it lives until
  // after TearDown has joined the thread.
  Ref<TXMLRequest> held;

 private:
  std::latch arrived_{1};
  std::latch release_{1};
  std::thread holder_;
};

// The values of a collection without a request are markers of their own: PATH is None here,
// whereas a request with an empty action would give Default.
TEST_F(DashboardTest, AnIdleCollectionShowsNoRequest) {
  MakePool("User", 1);
  Dashboard();
  EXPECT_EQ(Output()->GetValue("/*/RemoteHost"), "console.example");
  EXPECT_EQ(Output()->Select("/*/XMLApplicationStats/CPUTime")->Count(), 1);
  EXPECT_EQ(Output()->GetValue("/*/Pools/Pool/Name"), "User");
  EXPECT_EQ(Output()->GetValue("/*/Pools/Pool/Count"), "1");
  EXPECT_EQ(Row("User", 0, "Index"), "0");
  EXPECT_EQ(Row("User", 0, "KILL"), "False");
  EXPECT_EQ(Row("User", 0, "DispatchThread"), "0");
  EXPECT_EQ(Row("User", 0, "ThreadAffinity"), "0");
  // The mask is left out altogether while affinity is off, so its absence is checked and not an
  // empty text.
  EXPECT_EQ(RowCount("User", 0, "ThreadAffinityMask"), 0);
  EXPECT_EQ(Row("User", 0, "ENABLED"), "True");
  EXPECT_EQ(Row("User", 0, "SUSPENDED"), "False");
  EXPECT_EQ(Row("User", 0, "INUSE"), "0");
  EXPECT_EQ(Row("User", 0, "CLIENT_NAME"), "None");
  EXPECT_EQ(RowCount("User", 0, "CLIENT"), 0);
  EXPECT_EQ(Row("User", 0, "PATH"), "None");
  EXPECT_EQ(Row("User", 0, "ACHIEVED_AT"), "0");
  EXPECT_EQ(Row("User", 0, "ELAPSEDTIME"), "--:--:--");
  EXPECT_EQ(RowCount("User", 0, "WaitAvg"), 1);
  EXPECT_EQ(Output()->Select("/*/Pools/Pool/WAITINGS[@RowCount='0']")->Count(), 1);
  // The program file is not there: its date is empty; no plug-ins, no Plugins.
  EXPECT_EQ(Output()->Select("/*/Infos/DLLDate")->Count(), 1);
  // The count above shows that the element is there; an empty text alone would not prove it.
  EXPECT_EQ(Output()->GetValue("/*/Infos/DLLDate"), "");
  EXPECT_EQ(Output()->Select("/*/Plugins")->Count(), 0);
  // The style sheet renders the page with its control forms.
  const std::string page = Render("ZOLT_Dashboard");
  EXPECT_NE(page.find("<h2>Dashboard</h2>"), std::string::npos) << page;
  EXPECT_NE(page.find("action=\"ZOLT_SuspendModule\""), std::string::npos);
  EXPECT_NE(page.find("action=\"ZOLT_AddNewModule\""), std::string::npos);
}

TEST_F(DashboardTest, ABusyCollectionShowsItsRequestAndItsElapsedTime) {
  TXMLCollectionPool& pool = MakePool("User", 2);
  Hold(pool, 1);
  // The clock moves only after the collection was acquired. At a billion ticks a second,
  // 1,500,000,000 ticks make the 1500ms expected below.
  PinnedClock::now += 1'500'000'000;
  Dashboard();
  // The first collection stays free, which shows that the request is reported for the collection
  // that serves it and not for the whole pool.
  EXPECT_EQ(Row("User", 0, "INUSE"), "0");
  EXPECT_EQ(Row("User", 1, "INUSE"), "1");
  EXPECT_EQ(Row("User", 1, "CLIENT"), "10.0.0.9");
  EXPECT_EQ(Row("User", 1, "CLIENT_NAME"), "10.0.0.9");
  EXPECT_EQ(RowCount("User", 1, "CLIENT_KILLED"), 0);
  EXPECT_EQ(Row("User", 1, "Current"), "3");
  EXPECT_EQ(Row("User", 1, "Max"), "10");
  EXPECT_EQ(Row("User", 1, "PATH"), "ORDERS");
  EXPECT_EQ(Row("User", 1, "ACHIEVED_AT"), "");
  EXPECT_EQ(Row("User", 1, "ELAPSEDTIME"), "1500ms");
  EXPECT_EQ(RowCount("User", 1, "CALLSTACK/LINE[.='waiting at the barrier']"), 1);

  // Killing the request marks it; the dashboard says so.
  Set("ZOLT_Pool", "user");
  // The index counts from 0, so 1 is the held collection. The pool was named in lower case
  // although it is called User: the action finds it regardless of case.
  Set("MODULE_INDEX", "1");
  ASSERT_EQ(Run("ZOLT_KillRequest"), "");
  // Killing only sets a mark. The thread still waits at the barrier, so the next dashboard finds
  // the collection busy with the same request.
  EXPECT_TRUE(held->Killed());
  Dashboard();
  EXPECT_EQ(Row("User", 1, "CLIENT_KILLED"), "(Kill requested)");

  Set("SkipCallStack", "1");
  Dashboard();
  EXPECT_EQ(RowCount("User", 1, "CALLSTACK"), 0);
}

TEST_F(DashboardTest, ElapsedTimeInMillisecondsUpToTenDaysThenTheTimeOfDay) {
  struct Case {
    int64_t Ticks;
    const char* Text;
  };
  constexpr int64_t kSecond = 1'000'000'000;
  constexpr int64_t kDay = 86'400 * kSecond;
  // The second argument is the number of ticks in a second. Exactly ten days still count as
  // milliseconds, 10 * 86,400 * 1000 = 864000000; at eleven days and 03:04:05 the whole days are
  // dropped and only the time of day remains.
  for (const Case& c :
       {Case{1'520'000'000, "1520ms"}, Case{0, "0ms"}, Case{10 * kDay, "864000000ms"},
        Case{11 * kDay + (3 * 3600 + 4 * 60 + 5) * kSecond, "03:04:05"}})
    EXPECT_EQ(XMLAdm::ElapsedText(c.Ticks, kSecond), c.Text) << c.Ticks;
}

// A leading slash is removed and the rest put in upper case, while a name without one stays as it
// is. In the affinity list bit 0 is processor 1, so 5 (binary 101) gives 1,3; bits beyond the
// given processor count are ignored, which leaves 0xF0 with four processors empty.
TEST_F(DashboardTest, PathsAndAffinityLists) {
  EXPECT_EQ(XMLAdm::GetPath("/orders"), "ORDERS");
  EXPECT_EQ(XMLAdm::GetPath(""), "Default");
  EXPECT_EQ(XMLAdm::GetPath("Orders"), "Orders");
  EXPECT_EQ(XMLAdm::GetAffinityList(5, 4), "1,3");
  EXPECT_EQ(XMLAdm::GetAffinityList(0, 4), "");
  EXPECT_EQ(XMLAdm::GetAffinityList(0xF0, 4), "");
  EXPECT_EQ(XMLAdm::GetAffinityList(0xFF, 2), "1,2");

  TXMLCollectionPool& pool = MakePool("User", 1);
  CollectionOf(pool, 0)->ThreadsAffinity = true;
  CollectionOf(pool, 0)->ThreadsAffinityMask = 5;
  Dashboard();
  EXPECT_EQ(Row("User", 0, "ThreadAffinity"), "1");
  // The processor count is left to the function's default on this side, so the expectation does
  // not assume how many processors the machine has.
  EXPECT_EQ(Row("User", 0, "ThreadAffinityMask"), XMLAdm::GetAffinityList(5));
}

TEST_F(DashboardTest, ProgramAndPluginDatesUnlessSkipped) {
  MakePool("User", 1);
  namespace fs = std::filesystem;
  const std::string program = folder.Write("bin/XMLServer", "program");
  const std::string plugin = folder.Write("bin/Plugin.so", "plug-in");
  // 2026-03-04 05:06:07 UTC as a file time.
  const auto stamp = std::chrono::file_clock::from_sys(
      std::chrono::sys_days{std::chrono::March / 4 / 2026} + std::chrono::hours(5) +
      std::chrono::minutes(6) + std::chrono::seconds(7));
  fs::last_write_time(program, stamp);
  fs::last_write_time(plugin, stamp);
  app().DLLFileName = program;
  // Plug-ins are given by bare file name, yet the date of the first is found in bin, the folder of
  // the program file. The second has no file and is listed without a date.
  app().Plugins.Add("Plugin.so");
  app().Plugins.Add("Missing.so");
  Dashboard();
  EXPECT_EQ(Output()->GetValue("/*/Infos/DLLDate"), "2026-03-04 05:06:07");
  EXPECT_EQ(Output()->GetValue("/*/Plugins/Plugin[1]/Name"), "Plugin.so");
  EXPECT_EQ(Output()->GetValue("/*/Plugins/Plugin[1]/PluginDate"), "2026-03-04 05:06:07");
  EXPECT_EQ(Output()->GetValue("/*/Plugins/Plugin[2]/Name"), "Missing.so");
  EXPECT_EQ(Output()->Select("/*/Plugins/Plugin[2]/PluginDate")->Count(), 0);

  Set("SkipInfos", "1");
  Set("SkipPlugins", "1");
  Dashboard();
  // The pools are still listed, so the zero count below comes from the two skip values and not
  // from an empty document.
  EXPECT_EQ(Output()->Select("/*/Pools")->Count(), 1);
  EXPECT_EQ(Output()->Select("/*/Infos | /*/Plugins")->Count(), 0);
}

TEST_F(DashboardTest, TheAsyncPoolListsTheAsynchronousQueue) {
  TXMLCollectionPool& async = MakePool("Async", 1);
  MakePool("User", 1);
  // Without the asynchronous thread there is no queue to list or kill in.
  Dashboard();
  EXPECT_EQ(Output()->GetValue("/*/Pools/Pool[Name='Async']/WAITINGS/@RowCount"), "0");
  Set("ZOLT_Pool", "ASYNC");
  Set("KillAll", "True");
  EXPECT_EQ(Run("ZOLT_KillWaitingRequest"), "");
  // Context values outlast a run, so they are cleared before the next dashboard.
  Set("ZOLT_Pool", "");
  Set("KillAll", "");

  app().AsyncThread = std::make_unique<TXMLAsyncThread>(app(), folder.Path() + "/queue", wallClock);
  for (const char* action : {"/first", "/second"}) {
    auto queued = MakeRef<TXMLRequest>(nullptr, nullptr);
    queued->SetAction(action);
    app().AsyncThread->Queue().Enqueue(queued);
  }
  auto waiting = MakeRef<TXMLRequest>(nullptr, nullptr);
  // One request waits in the pool's own queue beside two in the asynchronous one. The count of 2
  // below shows that the Async pool lists the asynchronous queue in place of its own, not the sum
  // of both.
  async.WaitingQueue.Enqueue(waiting);
  Dashboard();
  EXPECT_EQ(Output()->GetValue("/*/Pools/Pool[Name='Async']/WAITINGS/@RowCount"), "2");
  EXPECT_EQ(Output()->GetValue("/*/Pools/Pool[Name='User']/WAITINGS/@RowCount"), "0");
  async.WaitingQueue.Dequeue(waiting);
}

TEST_F(DashboardTest, KillWaitingRequestKillsAllOnlyForTrueWithACapital) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  std::vector<Ref<TXMLRequest>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(MakeRef<TXMLRequest>(nullptr, nullptr));
    pool.WaitingQueue.Enqueue(waiting.back());
  }
  // Gives one letter for each request in the order they were queued, K for killed, so -K- means
  // that only the second was.
  const auto killed = [&] {
    std::string flags;
    for (const auto& r : waiting) flags += r->Killed() ? "K" : "-";
    return flags;
  };
  Set("ZOLT_Pool", "User");
  Set("KillAll", "true");
  // The value is a request's number, not its position in the queue. With KillAll in lower case it
  // is the one that decides, and only that request is killed.
  Set("WAITING_INDEX", std::to_string(waiting[1]->GetRequestNo()));
  ASSERT_EQ(Run("ZOLT_KillWaitingRequest"), "");
  EXPECT_EQ(killed(), "-K-");
  // An unknown pool leaves all requests alone even with KillAll set to True, while the empty name
  // used further down does reach those of User.
  Set("ZOLT_Pool", "Nowhere");
  Set("KillAll", "True");
  ASSERT_EQ(Run("ZOLT_KillWaitingRequest"), "");
  EXPECT_EQ(killed(), "-K-");
  Set("ZOLT_Pool", "");
  ASSERT_EQ(Run("ZOLT_KillWaitingRequest"), "");
  EXPECT_EQ(killed(), "KKK");
  for (const auto& r : waiting) pool.WaitingQueue.Dequeue(r);
}

TEST_F(DashboardTest, ControlActionsChangeTheCollections) {
  TXMLCollectionPool& pool = MakePool("User", 3);
  Set("ZOLT_Pool", "User");
  // ZOLT_SetEnabled reads ModuleIndex, whereas the suspend, resume and kill actions read
  // MODULE_INDEX; both count from 0.
  Set("ModuleIndex", "1");
  Set("ModuleStatus", "0");
  ASSERT_EQ(Run("ZOLT_SetEnabled"), "");
  EXPECT_FALSE(CollectionOf(pool, 1)->Enabled);
  Set("ModuleStatus", "1");
  ASSERT_EQ(Run("ZOLT_SetEnabled"), "");
  EXPECT_TRUE(CollectionOf(pool, 1)->Enabled);

  Set("MODULE_INDEX", "2");
  ASSERT_EQ(Run("ZOLT_SuspendModule"), "");
  EXPECT_TRUE(CollectionOf(pool, 2)->Suspended);
  Dashboard();
  EXPECT_EQ(Row("User", 2, "SUSPENDED"), "True");
  ASSERT_EQ(Run("ZOLT_ResumeModule"), "");
  EXPECT_FALSE(CollectionOf(pool, 2)->Suspended);

  // The address is kept only to be compared with the collections that remain. It must not be
  // followed after the kill, when the collection may be gone.
  TXMLCollection* last = CollectionOf(pool, 2);
  ASSERT_EQ(Run("ZOLT_KillModule"), "");
  EXPECT_EQ(pool.Count(), 2);
  for (int i = 0; i < pool.Count(); ++i) EXPECT_NE(CollectionOf(pool, i), last);

  // An unknown pool changes nothing; an index that is no number is refused.
  Set("ZOLT_Pool", "Nowhere");
  ASSERT_EQ(Run("ZOLT_KillModule"), "");
  EXPECT_EQ(pool.Count(), 2);
  Set("ZOLT_Pool", "User");
  Set("MODULE_INDEX", "x");
  for (const char* action : {"ZOLT_KillModule", "ZOLT_SuspendModule", "ZOLT_ResumeModule"})
    EXPECT_NE(Run(action).find("'x' is not a valid integer value"), std::string::npos) << action;
  // An empty index is refused just like one that is no number; it is not taken as 0.
  Set("ModuleIndex", "");
  EXPECT_NE(Run("ZOLT_SetEnabled").find("is not a valid integer value"), std::string::npos);
  EXPECT_EQ(pool.Count(), 2);
}

TEST_F(DashboardTest, AddNewModuleAddsACollectionToThePool) {
  TXMLCollectionPool& pool = MakePool("User", 1);
  // The fixture sets up neither the configuration nor the module registry, so both get an empty
  // document here. LoadXML replaces the Output root that NewOutput gives.
  app().ConfigDocument = NewOutput();
  app().ConfigDocument->LoadXML("<DataSources/>");
  app().XMLModules = NewOutput();
  app().XMLModules->LoadXML("<XMLModules/>");
  Set("ZOLT_Pool", "User");
  ASSERT_EQ(Run("ZOLT_AddNewModule"), "") << request->LogXML();
  EXPECT_EQ(pool.Count(), 2);
}

TEST_F(DashboardTest, ThreadsEventsListsEachCollectionsEvents) {
  TXMLCollectionPool& pool = MakePool("User", 2);
  TXMLCollection* threaded = CollectionOf(pool, 0);
  // Only the first collection gets a thread. The second is listed all the same, with an empty
  // event name and handle 0.
  threaded->Thread = TXMLCollectionThread::Create(*threaded, "Pool[User]");
  Set("ZOLT_Pool", "User");
  ASSERT_EQ(Run("ZOLT_ThreadsEvents"), "");
  const IXMLCursor::Ref out = Output();
  EXPECT_EQ(out->Select("/*/Threads/Thread")->Count(), 2);
  EXPECT_EQ(out->GetValue("/*/Threads/Thread[1]/StartEventName"), threaded->Thread->StartEventName);
  EXPECT_EQ(out->GetValue("/*/Threads/Thread[1]/StartEventHandle"),
            std::to_string(threaded->Thread->StartEvent.Handle()));
  EXPECT_EQ(out->GetValue("/*/Threads/Thread[1]/FinishEventHandle"),
            std::to_string(threaded->Thread->FinishEvent.Handle()));
  // The two handles have to differ, or the comparisons above could not tell the start event from
  // the finish event.
  EXPECT_NE(out->GetValue("/*/Threads/Thread[1]/StartEventHandle"),
            out->GetValue("/*/Threads/Thread[1]/FinishEventHandle"));
  EXPECT_NE(out->GetValue("/*/Threads/Thread[1]/StartEventHandle"), "0");
  EXPECT_EQ(out->GetValue("/*/Threads/Thread[2]/StartEventName"), "");
  EXPECT_EQ(out->GetValue("/*/Threads/Thread[2]/StartEventHandle"), "0");

  Set("ZOLT_Pool", "Nowhere");
  // Unlike the kill actions, which pass over an unknown pool without an error, this one fails and
  // names the pool.
  EXPECT_NE(Run("ZOLT_ThreadsEvents").find("Pool Nowhere not found"), std::string::npos);
}

}  // namespace
}  // namespace zolt::testsupport
