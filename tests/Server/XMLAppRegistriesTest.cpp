/*
 * Exercises the registries around TXMLApplication: module classes, running uploads, collection
 * pools, action pools and watched modules. Module classes are kept through static calls and need
 * no application; tests that need an application build their own. The upload tests take one id
 * through register, detach, visit and unregister, and read the outcome from Uploads and from the
 * FinishEvent of the pages. The NeedToInitialize fixture fills two pools with collection doubles
 * and counts which of them a call has marked. The last test registers the same names from several
 * threads and counts the successes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Source/Server/App/XMLApp.h"
#include "tests/Server/CollectionDouble.h"
#include "tests/Server/RegistryGuard.h"
#include "tests/Server/TestModules.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using testsupport::TCollectionDouble;

// ---------------------------------------------------------------------------------------------
// Module classes

TEST(ModuleClassRegistry, TheFirstRegistrationOfANameWinsAndNeedsNoApplication) {
  // The class list is static and shared by the whole process, so the count of 2 below holds only
  // if no other test's registrations are in it.
  testsupport::ModuleClassRegistryGuard guard;
  ASSERT_EQ(XMLApplication, nullptr);
  TXMLApplication::AddModuleClass(testsupport::TOrdersModule::StaticClass());
  TXMLApplication::AddModuleClass(testsupport::TShopModule::StaticClass());
  // Repeats the first class: three calls must leave two items, in the order of their first
  // registration.
  TXMLApplication::AddModuleClass(testsupport::TOrdersModule::StaticClass());

  const std::vector<TModuleClassItem> classes = TXMLApplication::ModuleClasses();
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].Name, testsupport::TOrdersModule::StaticClass().ClassName());
  EXPECT_EQ(classes[1].ModuleClass, &testsupport::TShopModule::StaticClass());

  // The name is passed in upper case, so the lookup succeeds only if it ignores ASCII case.
  const auto found = TXMLApplication::FindModuleClass(
      platform::os::AsciiUpperCase(testsupport::TShopModule::StaticClass().ClassName()));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ModuleClass, &testsupport::TShopModule::StaticClass());
  EXPECT_EQ(found->Kind, TModuleClassKind::Native);
  EXPECT_FALSE(TXMLApplication::FindModuleClass("TNoSuchModule"));
}

TEST(ApplicationStart, TheStartTimeIsTakenOnceWhenTheUnitStarts) {
  const platform::os::TDateTime start = XMLApp::ApplicationStartTime();
  EXPECT_GT(start, 0);
  EXPECT_LE(start, platform::os::SystemClock().Now());
  // Two reads must agree. A clock read on each call would give another value as soon as it ticked
  // between them.
  EXPECT_EQ(XMLApp::ApplicationStartTime(), start);
}

// ---------------------------------------------------------------------------------------------
// Uploads

TEST(UploadRegister, AnUploadAndItsProgressPageMeetUnderTheRequestsID) {
  // UploadRegister returns whether the id was already there, not whether it did anything: the
  // upload's first call, which adds the id, returns false.
  TXMLApplication app;
  TXMLUploadProgress progress("R1");
  EXPECT_EQ(progress.FinishEvent.Name(), "TXMLUploadProgress.R1");
  // A wait of 0 ms only polls, so the test never blocks; false means the event is not set.
  EXPECT_FALSE(progress.FinishEvent.WaitFor(std::chrono::milliseconds(0)));

  // The page comes before the upload: nothing to attach to, nothing registered.
  EXPECT_FALSE(app.UploadRegister("R1", &progress));
  EXPECT_EQ(app.Uploads.Count(), 0);
  // The upload registers its id once.
  EXPECT_FALSE(app.UploadRegister("R1", nullptr));
  EXPECT_EQ(app.Uploads.Count(), 1);
  // A null object beside an existing id stands for an upload that no page is watching yet.
  EXPECT_EQ(app.Uploads.Objects(0), nullptr);
  // A second registration without progress finds the id, attaches nothing.
  EXPECT_TRUE(app.UploadRegister("R1", nullptr));
  EXPECT_EQ(app.Uploads.Count(), 1);
  EXPECT_EQ(app.Uploads.Objects(0), nullptr);
  // The page's retry attaches itself.
  EXPECT_TRUE(app.UploadRegister("R1", &progress));
  EXPECT_EQ(app.Uploads.Objects(0), &progress);

  // The host removes the id when the request ends, which wakes the page; the progress object is
  // not the registry's.
  app.UploadUnregister("R1");
  // The event resets itself, so this successful poll also uses up the signal.
  EXPECT_TRUE(progress.FinishEvent.WaitFor(std::chrono::milliseconds(0)));
  // The id is already gone; a repeated unregister must do no harm and leave the count at 0.
  app.UploadUnregister("R1");
  EXPECT_EQ(app.Uploads.Count(), 0);
  // The page leaving after the upload's end registers nothing again.
  app.UploadDetach("R1", &progress);
  EXPECT_EQ(app.Uploads.Count(), 0);
}

TEST(UploadRegister, APageLeavingDetachesOnlyItself) {
  TXMLApplication app;
  // Both objects carry the same id, so a detach can tell them apart only by the pointer it is
  // given.
  TXMLUploadProgress first("R1"), second("R1");
  app.UploadRegister("R1", nullptr);
  ASSERT_TRUE(app.UploadRegister("R1", &first));
  // Another page took the id over: the first one's leaving leaves it attached.
  ASSERT_TRUE(app.UploadRegister("R1", &second));
  app.UploadDetach("R1", &first);
  // Objects(0) shows the page attached last, which the first page's leaving must not disturb.
  EXPECT_EQ(app.Uploads.Objects(0), &second);
  app.UploadDetach("R1", &second);
  // The id outlives its last page because the upload is still running; it goes with
  // UploadUnregister.
  ASSERT_EQ(app.Uploads.Count(), 1);
  EXPECT_EQ(app.Uploads.Objects(0), nullptr);
  // The upload ending now wakes nobody.
  app.UploadUnregister("R1");
  EXPECT_FALSE(first.FinishEvent.WaitFor(std::chrono::milliseconds(0)));
  EXPECT_FALSE(second.FinishEvent.WaitFor(std::chrono::milliseconds(0)));
}

TEST(UploadRegister, EveryPageWatchingAnUploadIsVisitedAndWokenAtItsEnd) {
  TXMLApplication app;
  TXMLUploadProgress first("R1"), second("R1"), third("R1");
  app.UploadRegister("R1", nullptr);
  for (TXMLUploadProgress* page : {&first, &second, &third})
    ASSERT_TRUE(app.UploadRegister("R1", page));
  // A page retrying after it was attached stays attached once.
  ASSERT_TRUE(app.UploadRegister("R1", &first));
  // A second upload under the same id leaves the pages where they are.
  ASSERT_TRUE(app.UploadRegister("R1", nullptr));
  app.UploadDetach("R1", &second);

  std::vector<const TXMLUploadProgress*> visited;
  app.UploadVisit("R1", [&](TXMLUploadProgress& page) { visited.push_back(&page); });
  // Visits run from the newest page to the oldest. The pages came as first, second, third; with
  // second detached, third and first remain. The retry of first has neither listed it twice nor
  // moved it to the front.
  EXPECT_EQ(visited, (std::vector<const TXMLUploadProgress*>{&third, &first}));
  visited.clear();
  app.UploadUnregister("R1", [&](TXMLUploadProgress& page) {
    // The visitor runs before the page is woken: this poll must fail, while the same poll after
    // the call succeeds for first and third.
    EXPECT_FALSE(page.FinishEvent.WaitFor(std::chrono::milliseconds(0)));
    visited.push_back(&page);
  });
  EXPECT_EQ(visited, (std::vector<const TXMLUploadProgress*>{&third, &first}));
  EXPECT_TRUE(first.FinishEvent.WaitFor(std::chrono::milliseconds(0)));
  EXPECT_FALSE(second.FinishEvent.WaitFor(std::chrono::milliseconds(0)));
  EXPECT_TRUE(third.FinishEvent.WaitFor(std::chrono::milliseconds(0)));
  EXPECT_EQ(app.Uploads.Count(), 0);
  // Nothing to visit once the upload has gone.
  app.UploadVisit("R1", [&](TXMLUploadProgress& page) { visited.push_back(&page); });
  // The two entries come from the unregister above, so a size still at 2 means this visit added
  // none.
  EXPECT_EQ(visited.size(), 2u);
}

TEST(UploadProgress, FinishEventReleasesOneWaitAfterItIsSet) {
  TXMLUploadProgress progress("R2");
  // Two sets with no wait between them leave one signal, not two: the first poll takes it and the
  // second finds nothing.
  progress.FinishEvent.Set();
  progress.FinishEvent.Set();
  EXPECT_TRUE(progress.FinishEvent.WaitFor(std::chrono::milliseconds(0)));
  EXPECT_FALSE(progress.FinishEvent.WaitFor(std::chrono::milliseconds(0)));  // auto-reset
}

// ---------------------------------------------------------------------------------------------
// SetNeedToInitialize

class NeedToInitialize : public ::testing::Test {
 protected:
  // Two pools of two collections give the 4 that the tests expect. Each double is held both by its
  // pool and by the fixture, so that its flag can be read back.
  void SetUp() override {
    for (const char* name : {"User", "Async"}) {
      TXMLCollectionPool& pool = app.AddPool(name);
      for (int i = 0; i < 2; ++i) {
        collections.push_back(MakeRef<TCollectionDouble>());
        pool.Collections.push_back(collections.back());
      }
    }
  }
  // Counts the marked collections and clears their marks, so that each call reports only what was
  // marked since the one before.
  int Marked() {
    int marked = 0;
    for (const auto& collection : collections) {
      marked += collection->NeedToInitialize ? 1 : 0;
      collection->NeedToInitialize = false;
    }
    return marked;
  }

  TXMLApplication app;
  std::vector<Ref<TCollectionDouble>> collections;
};

TEST_F(NeedToInitialize, TrueMarksEveryCollectionOfEveryPoolEachTime) {
  EXPECT_FALSE(app.GetNeedToInitialize());
  app.SetNeedToInitialize(true);
  EXPECT_TRUE(app.GetNeedToInitialize());
  EXPECT_EQ(Marked(), 4);
  app.SetNeedToInitialize(true);  // already set: marked again
  EXPECT_EQ(Marked(), 4);
}

TEST_F(NeedToInitialize, FalseClearsTheFlagAndMarksNothing) {
  app.SetNeedToInitialize(true);
  // Clears the marks of the first call; otherwise the zero expected below could not show that
  // false marks nothing.
  Marked();
  app.SetNeedToInitialize(false);
  EXPECT_FALSE(app.GetNeedToInitialize());
  EXPECT_EQ(Marked(), 0);
  app.SetNeedToInitialize(false);  // while clear: stays clear
  EXPECT_FALSE(app.GetNeedToInitialize());
  EXPECT_EQ(Marked(), 0);
}

TEST_F(NeedToInitialize, AFailingCollectionIsReportedWithTheContext) {
  class TFailing : public TCollectionDouble {
   public:
    // Fails inside the setter that the application calls on its collections, after the doubles
    // already in the pools.
    void SetNeedToInitialize(bool) override { throw Exception("collection busy"); }
  };
  app.Pools[1]->Collections.push_back(MakeRef<TFailing>());
  // The context comes first, then CR LF, then the collection's own message.
  EXPECT_EQ(testsupport::FailureOf([&] { app.SetNeedToInitialize(true); }),
            "TXMLApplication.SetNeedToInitialize\r\ncollection busy");
}

TEST_F(NeedToInitialize, ScriptsReachItThroughTheApplicationsInterface) {
  using platform::automation::TInvokeKind;
  using platform::automation::TVariant;
  IXMLApplication& intf = *app.GetInterface();
  // The method name is sent in lower case, so the dispatch has to ignore case.
  intf.Invoke("setneedtoinitialize", TInvokeKind::Method, {TVariant(true)});
  EXPECT_EQ(Marked(), 4);
  app.RootPath = "/srv/app/";
  EXPECT_EQ(intf.Invoke("GetRootPath", TInvokeKind::Method, {}), TVariant("/srv/app/"));
  EXPECT_EQ(intf.Invoke("GetInitParams", TInvokeKind::PropertyGet, {}).AsDispatch(),
            Ref<platform::automation::IDispatch>(app.GetInitParams()));
}

TEST(ApplicationInterface, OutlivingTheApplicationItAnswersWithAnError) {
  Ref<IXMLApplication> intf;
  {
    // The application dies at the end of this block while intf still holds its interface, which
    // must then answer with an error instead of reaching into a destroyed object.
    TXMLApplication app;
    intf = app.GetInterface();
  }
  EXPECT_EQ(testsupport::FailureOf([&] { intf->GetRootPath(); }),
            "TXMLApplication - the application has been freed");
}

// ---------------------------------------------------------------------------------------------
// Registrations of initialising collections

TEST(Registrations, TheFirstPoolThatRegistersAnActionKeepsIt) {
  TXMLApplication app;
  EXPECT_TRUE(app.AddActionPool("ShowStock", "User"));
  // The same name in another case counts as taken, so the call returns false and the lookup below
  // still answers User.
  EXPECT_FALSE(app.AddActionPool("SHOWSTOCK", "ZOLTAdm"));
  EXPECT_EQ(app.FindActionPool("showstock"), "User");
  EXPECT_EQ(app.FindActionPool("Unknown"), "");
}

TEST(Registrations, WatchedModulesAreListedOnce) {
  TXMLApplication app;
  EXPECT_TRUE(app.AddXMLServicesModule("Listing"));
  EXPECT_FALSE(app.AddXMLServicesModule("LISTING"));
  EXPECT_TRUE(app.AddXMLServicesModule("Stock"));
  // Listing keeps the spelling and the place of its first registration.
  EXPECT_EQ(app.XMLServicesModuleNames(), (std::vector<std::string>{"Listing", "Stock"}));
}

TEST(Registrations, CollectionsInitialisingAtOnceRegisterEachNameOnce) {
  TXMLApplication app;
  // Atomic because eight threads raise it at the same time.
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The threads share the same 50 names, so they compete for each of them in both
        // registries.
        const std::string name = "Action" + std::to_string(i);
        if (app.AddActionPool(name, "Pool" + std::to_string(t))) ++added;
        if (app.AddXMLServicesModule(name)) ++added;
      }
    });
  for (std::thread& thread : threads) thread.join();
  // 50 names in two registries allow 100 successes. The threads make 8 x 50 x 2 = 800 calls, so
  // 700 must return false; a higher count would mean that two threads both added one name.
  EXPECT_EQ(added.load(), 100);
  EXPECT_EQ(app.XMLServicesModuleNames().size(), 50u);
}

}  // namespace
}  // namespace zolt
