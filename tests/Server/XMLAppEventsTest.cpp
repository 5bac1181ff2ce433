/*
 * Checks how TXMLApplication raises an application event and how its event map finds and numbers
 * records. Recording components and bound handlers append to one shared log, so comparing the
 * whole log shows both which calls ran and in what order. RaiseEnqueue drives the raise through
 * two callbacks, one for components and one for module handlers, and a component callback that
 * returns true ends the raise.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Source/Server/App/XMLApp.h"

namespace zolt {
namespace {

// An application's event component: records each call with its name and the Sender's root.
class TRecordingEvents : public TCustomXMLApplicationEvents {
 public:
  TRecordingEvents(std::vector<std::string>* log, bool handles) : handles_(handles), log_(log) {}
  ~TRecordingEvents() override { log_->push_back(Name() + " freed"); }

  void DoAfterDispatch(IXMLApplication*) override { Record("AfterDispatch"); }
  void DoBeforeDispatch(IXMLApplication*) override { Record("BeforeDispatch"); }
  void DoActionNotFound(IXMLApplication*, TActionNotFoundEventArgs*) override {
    Record("ActionNotFound");
  }
  void DoCreate(IXMLApplication*) override { Record("Create"); }
  void DoDestroy(IXMLApplication*) override { Record("Destroy"); }
  // The root path shows that the sender is the application under test. With no RootPath set the
  // entry ends in a blank.
  void DoEnqueueAsyncRequest(IXMLApplication* sender, TEnqueueAsyncRequestEventArgs*) override {
    Record("EnqueueAsyncRequest " + sender->GetRootPath());
  }
  void DoException(IXMLApplication*, TXMLApplicationOnExceptionEventArgs*) override {
    Record("Exception");
  }
  void DoInitialize(IXMLApplication*) override { Record("Initialize"); }

  // Read by RaiseEnqueue as the component's verdict; the Do methods themselves never act on it.
  bool handles_;

 private:
  void Record(const std::string& what) { log_->push_back(Name() + " " + what); }
  std::vector<std::string>* log_;
};

// A module's published handler of an application event.
TMethod Handler(std::vector<std::string>* log, const std::string& name) {
  // Wrapped as a TMethod, the form AddApplicationEventHandler takes. RaiseEnqueue unwraps it with
  // As, which has to name the same event type.
  return TEnqueueAsyncRequestEvent(
             [log, name](IXMLApplication*, TEnqueueAsyncRequestEventArgs*) {
               log->push_back("handler " + name);
             },
             nullptr, name)
      .ToMethod();
}

class ApplicationEvents : public ::testing::Test {
 protected:
  // Adds a component under Module.name as the loader does: a copy made only for a new key.
  bool AddComponent(const std::string& module, const std::string& name, bool handles = false) {
    // The factory captures this call's locals by reference, so it can be used only while
    // AddApplicationEvents runs.
    return app.AddApplicationEvents(module + "." + name, [&] {
      auto component = std::make_unique<TRecordingEvents>(&log, handles);
      component->SetName(name);
      return component;
    });
  }
  // Raises OnEnqueueAsyncRequest as the asynchronous execution does; true when handled.
  bool RaiseEnqueue() {
    TEnqueueAsyncRequestEventArgs args;
    // Only a component's handles_ can end the raise here: the handler callback returns false, so
    // one handler never keeps the next from running. The static_cast holds because AddComponent
    // makes nothing but TRecordingEvents.
    return app.RaiseApplicationEvent(
        TXMLApplicationEvent::OnEnqueueAsyncRequest,
        [&](TCustomXMLApplicationEvents& component) {
          component.DoEnqueueAsyncRequest(app.GetInterface(), &args);
          return static_cast<TRecordingEvents&>(component).handles_;
        },
        [&](const std::string& module, const TMethod& handler) {
          handler.As<TEnqueueAsyncRequestEvent>()(app.GetInterface(), &args);
          log.push_back("from " + module);
          return false;
        });
  }

  // Declared before owned and so destroyed after it: the component destructors still write here
  // when the fixture goes away.
  std::vector<std::string> log;
  std::unique_ptr<TXMLApplication> owned = std::make_unique<TXMLApplication>();
  // Refers into owned, so it must not be used once owned has been reset.
  TXMLApplication& app = *owned;
};

// Keys differ by module, so Listing.AppEvents and Stock.AppEvents are two components, while
// LISTING.appevents equals the first without regard to case. Both components log the same text,
// hence the repeated entry.
TEST_F(ApplicationEvents, ComponentsRunFirstThenHandlersInBindingOrder) {
  app.RootPath = "/srv/";
  EXPECT_TRUE(AddComponent("Listing", "AppEvents"));
  EXPECT_FALSE(AddComponent("LISTING", "appevents"));  // another collection's instance
  EXPECT_TRUE(AddComponent("Stock", "AppEvents"));
  EXPECT_TRUE(app.AddApplicationEventHandler(TXMLApplicationEvent::OnEnqueueAsyncRequest, "Listing",
                                             Handler(&log, "ListingEnqueue")));
  // One handler per module and event, again without regard to case: "Again" is refused and must
  // not show up in the log.
  EXPECT_FALSE(app.AddApplicationEventHandler(TXMLApplicationEvent::OnEnqueueAsyncRequest,
                                              "listing", Handler(&log, "Again")));
  EXPECT_TRUE(app.AddApplicationEventHandler(TXMLApplicationEvent::OnEnqueueAsyncRequest, "Stock",
                                             Handler(&log, "StockEnqueue")));
  // Another event's handler is not called.
  EXPECT_TRUE(app.AddApplicationEventHandler(TXMLApplicationEvent::OnException, "Listing",
                                             Handler(&log, "ListingException")));

  EXPECT_FALSE(RaiseEnqueue());
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "AppEvents EnqueueAsyncRequest /srv/", "AppEvents EnqueueAsyncRequest /srv/",
                "handler ListingEnqueue", "from Listing", "handler StockEnqueue", "from Stock"}));
}

// First returns true, so neither Second nor the bound handler adds an entry.
TEST_F(ApplicationEvents, ACallThatHandlesTheEventStopsIt) {
  AddComponent("Listing", "First", true);
  AddComponent("Listing", "Second");
  app.AddApplicationEventHandler(TXMLApplicationEvent::OnEnqueueAsyncRequest, "Listing",
                                 Handler(&log, "ListingEnqueue"));
  EXPECT_TRUE(RaiseEnqueue());
  EXPECT_EQ(log, std::vector<std::string>{"First EnqueueAsyncRequest "});
}

TEST_F(ApplicationEvents, WithoutComponentsOrHandlersNothingRuns) {
  EXPECT_FALSE(RaiseEnqueue());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(app.ApplicationEventHandlers(TXMLApplicationEvent::AfterDispatch).empty());
}

TEST_F(ApplicationEvents, TheApplicationFreesItsComponents) {
  AddComponent("Listing", "AppEvents");
  owned.reset();
  EXPECT_EQ(log, std::vector<std::string>{"AppEvents freed"});
}

// Pins the enum's order to the signatures. The loop indexes expected by enum value, so a new event
// needs its entry here at the same position.
TEST(ApplicationEventSignatures, FollowTheHandlerListsOrder) {
  const std::vector<std::string> expected = {
      "XMLApplication.AfterDispatch",    "XMLApplication.BeforeDispatch",
      "XMLApplication.OnActionNotFound", "XMLApplication.OnCreate",
      "XMLApplication.OnDestroy",        "XMLApplication.OnEnqueueAsyncRequest",
      "XMLApplication.OnException",      "XMLApplication.OnInitialize"};
  for (int i = 0; i < kApplicationEventCount; ++i)
    EXPECT_EQ(XMLApp::ApplicationEventSignature(static_cast<TXMLApplicationEvent>(i)),
              expected[static_cast<size_t>(i)]);
}

// An ID is the record's place counted from 1, which leaves 0 free to mean "no such event". Adding
// a known name returns the same record with its hooks kept, and the address must still hold after
// another record was added.
TEST(EventMap, RecordsAreFoundWithoutRegardToCaseAndNumberedFromOne) {
  TXMLApplication app;
  TXMLEventRecord& first = app.AddEvent("XMLCollection.OnException");
  first.Hooks.push_back({"H", "Service", false, "", ""});
  app.AddEvent("Listing.BeforeXMLService");
  EXPECT_EQ(&app.AddEvent("xmlcollection.onexception"), &first);
  EXPECT_EQ(app.GetEventID("XMLCOLLECTION.ONEXCEPTION"), 1);
  EXPECT_EQ(app.GetEventID("Listing.BeforeXMLService"), 2);
  EXPECT_EQ(app.GetEventID("Listing.AfterXMLService"), 0);
  EXPECT_EQ(app.FindEvent("XMLCollection.onException")->Hooks.size(), 1u);
}

}  // namespace
}  // namespace zolt
