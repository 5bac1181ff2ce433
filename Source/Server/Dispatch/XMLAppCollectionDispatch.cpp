// One request on the collection it has acquired: the collection's preparation, its
// BeforeDispatch event, authentication, the chain of actions with their modules' events, and
// its AfterDispatch event.

#include <pthread.h>

#include <mutex>
#include <optional>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Dispatch/XMLAppDispatchSupport.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Security/XMLAppSecurity.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt {

using platform::automation::Ref;
using namespace XMLAppDispatch;

namespace {

constexpr std::string_view kBeforeDispatch =
    "TXMLApplication.XMLCollectionDispatchRequest.ExecuteXMLCollectionBeforeDispatch";
constexpr std::string_view kAfterDispatch =
    "TXMLApplication.XMLCollectionDispatchRequest.ExecuteXMLCollectionAfterDispatch";
constexpr std::string_view kModuleBeforeDispatch =
    "TXMLApplication.XMLCollectionDispatchRequest.ExecuteXMLModuleBeforeDispatch";
constexpr std::string_view kModuleAfterDispatch =
    "TXMLApplication.XMLCollectionDispatchRequest.ExecuteXMLModuleAfterDispatch";

// The shared script adapters, pointed at the request only while it is dispatched.
constexpr std::string_view kSharedAdapters[] = {"XMLApplication", "ZOLTGenerator", "XMLCollection",
                                                "XMLRequest", "Context"};

// An absent parameter reads as empty, which fixes the defaults: ZOLT_UseActiveScript, tested
// against "0", is on unless turned off; ZOLT_DynamicDatabases, tested against "1", is off unless
// turned on.
std::string InitParam(const TXMLApplication& app, std::string_view name) {
  return app.InitParams ? app.InitParams->GetValue(name) : std::string();
}

// The DataSource element of document whose Name is name, compared as a literal value; none when
// there is none.
Ref<IXMLCursor> FindDataSource(const Ref<IXMLCursor>& document, std::string_view name) {
  if (!document) return nullptr;
  Ref<IXMLCursor> sources = document->Select("/DataSources/DataSource");
  // The result is the walking cursor itself, left on the first match. Names can come from context
  // values, so they are compared here and not placed in the path, where a quote would change the
  // query.
  for (sources->First(); !sources->Eof(); sources->Next())
    if (sources->GetValue("Name") == name) return sources;
  return nullptr;
}

// Whether the collection event slot has anyone to call: components, handlers, script bindings
// or a record in the event map.
bool HasListeners(const TXMLApplication& app, TXMLCollection& collection, TXMLCollectionEvent event,
                  std::string_view signature) {
  const int slot = static_cast<int>(event);
  // On false the callers return before any hook runs, so a further kind of listener has to be
  // tested here too, or a collection with no other listener would never call it.
  return collection.GetXMLCollectionEvents().Count() > 0 ||
         collection.GetEventHandlerCount(slot) > 0 || collection.GetScriptEventCount(slot) > 0 ||
         app.FindEvent(signature) != nullptr;
}

// The module events push and name themselves alike.
void RunModuleEvent(IXMLRequest2* request, std::string_view name,
                    const std::function<void()>& body) {
  Named(request, name, body);
}

}  // namespace

Ref<IXMLCursor> TXMLApplication::CurrentDatabasesDocument() const {
  const std::lock_guard<std::mutex> hold(databasesLock_);
  return DatabasesDocument;
}

// Runs the request from set-up to AfterDispatch; handled carries the outcome both ways. If it is
// true after the collection's BeforeDispatch, authentication, the actions and AfterDispatch are
// skipped. In the loop it is reset for each action and set once the action has run.
void TXMLApplication::XMLCollectionDispatchRequest(TXMLCollection* collection,
                                                   IXMLRequest2* request, bool& handled) {
  Named(request, "TXMLApplication.XMLCollectionDispatchRequest", [&] {
    Detail(request, "begin XMLCollectionDispatchRequest");
    const TDebugStep debugItem(request, "XMLCollection", "TXMLCollection");
    const bool useScripts = InitParam(*this, "ZOLT_UseActiveScript") != "0";
    const Ref<IXMLContext> context = request->Context();

    // What the end of the dispatch does on every path: the module's statistics of an action
    // under way, the shared adapters released once they were set up, the collection's
    // statistics.
    TXMLModule* timedModule = nullptr;
    int64_t moduleStart = 0;
    // Clearing timedModule makes a second call do nothing: the loop books each action as it ends,
    // and finish books only one still under way, such as one cut short by an exception.
    const auto bookModule = [&] {
      if (timedModule != nullptr) XMLUtils::UpdateStats(timedModule->Stats, moduleStart);
      timedModule = nullptr;
    };
    bool sharedReady = false;
    int64_t start = 0;
    bool timed = false;
    // Runs once per dispatch, from the catch or after the try. Each part depends on a mark set
    // when its set-up was done, so a failure in InitializeCollection leaves nothing to release or
    // book.
    const auto finish = [&] {
      bookModule();
      if (sharedReady) {
        sharedReady = false;
        Detail(request, "XMLCollectionDispatchRequest - ReleaseDispatchShared");
        for (std::string_view name : kSharedAdapters)
          collection->GetDispatchAdapterShared(name, nullptr);
        Detail(request, "XMLCollectionDispatchRequest - ReleaseDispatchShared done");
      }
      if (timed) XMLUtils::UpdateStats(collection->DispatchStats, start);
    };

    try {
      collection->ThreadHandle = pthread_self();
      ApplyThreadsAffinity(*collection);
      InitializeCollection(*collection, request);
      Detail(request, "after NeedToInitialize");
      // The clock starts after InitializeCollection, so DispatchStats leaves that time out. The
      // flag timed keeps the choice: timing switched on during the dispatch must not book from a
      // start of 0.
      if (XMLCursor::TimingStatsOn) {
        start = XMLUtils::PerformanceCounter();
        timed = true;
      }
      if (useScripts) {
        collection->InitializeDispatchShared();
        sharedReady = true;
      }
      // Comes before the event so that BeforeDispatch listeners already find the databases with
      // this request's settings.
      ConnectDynamicDatabases(collection, request);
      ExecuteXMLCollectionBeforeDispatch(collection, request, handled);
      Detail(request, "after ExecuteXMLCollectionBeforeDispatch");
      if (!handled) {
        CheckAuthentication(collection, request);
        Detail(request, "after CheckAuthentication");
        // Every request of a known user sees that user's profile, not only the login's.
        if (context->GetValue("ZOLT_Authenticated") == "1") LoadProfile(request);
        CheckXMLServicesFile(collection, request);
        Detail(request, "after CheckXMLServicesFile");

        std::string previous;
        TXMLModule* module = nullptr;
        TXMLModule* previousModule = nullptr;
        std::string action = context->GetValue("Action");
        if (action.empty()) throw EZOLTExit("BLANK_ACTION_AT_XMLCOLLECTIONDISPATCHREQUEST");
        TWideStrings& dispatched = request->GetDispatchedActions();
        dispatched.Clear();
        bool early = false;
        // An action hands over by leaving a name in NextAction. The chain ends when that is empty
        // or the action's own name. Returning to an earlier one is an error: A, B, A raises at the
        // third turn, because A is already in dispatched.
        while (!action.empty() && action != previous) {
          // The administration's safe point: a suspended collection stops before each action.
          WaitWhileSuspended(*collection);
          if (TraceDetailOn)
            Detail(request, "XMLCollectionDispatchRequest - While RequestPath=" + action);
          if (dispatched.IndexOf(action) >= 0)
            request->RaiseError(
                "CIRCULAR_DISPATCH_DETECTED",
                "Current action:" + action + " - Previous actions: " + dispatched.CommaText());
          dispatched.Add(action);
          previous = action;
          // The previous action left this true. Without the reset, a second module whose
          // BeforeDispatch leaves the flag alone would seem to have handled the request, and its
          // action would not run.
          handled = false;
          TComponent* component = collection->GetComponent(action);
          if (component == nullptr) {
            // The action is not in this collection, but a pool serves it. The dispatch ends with
            // Action naming it and handled false, and no AfterDispatch event is raised.
            if (!FindActionPool(action).empty() && InitParam(*this, "ZOLT_PoolRedirect") == "1") {
              context->SetValue("Action", action);
              if (TraceInfoOn) Info(request, "PoolRedirect From to " + action);
              early = true;
              break;
            }
            throw EZOLTExit("Component \"" + action + "\" not found.");
          }
          // Asked for each action of a chain, not only the first. A component of another type is
          // not asked about here, and ExecuteActionComponent throws on it.
          if (auto* actionComponent = dynamic_cast<TCustomXMLComponent*>(component)) {
            CheckAuthorization(collection, actionComponent, action, request);
            Detail(request, "after CheckAuthorization");
          }
          module = dynamic_cast<TXMLModule*>(component->Owner());
          if (module != nullptr && XMLCursor::TimingStatsOn) {
            timedModule = module;
            moduleStart = XMLUtils::PerformanceCounter();
          }
          if (module != nullptr && module->NeedToInitialize())
            collection->InitializeExtModule(request, module);
          // BeforeDispatch marks a change of module, not an action: two actions in module Orders
          // and then one in Billing raise it once for each module. AfterDispatch comes once, at
          // the end, for the last module, here Billing.
          if (module != previousModule) {
            ExecuteXMLModuleBeforeDispatch(collection, request, module, handled);
            if (handled) {
              bookModule();
              early = true;
              break;
            }
            Detail(request, "after ExecuteXMLModuleBeforeDispatch");
          }
          previousModule = module;
          context->SetValue("ZOLT_SOAPBodyElementName", "tns:" + component->Name() + "Response");
          if (TraceDetailOn) Detail(request, "before ExecuteActionComponent " + action);
          ExecuteActionComponent(request, module, component);
          if (TraceDetailOn) Detail(request, "after ExecuteActionComponent " + action);
          // Cleared as soon as it is read, so that the next action starts without a follower and
          // ends the chain unless it names one.
          action = context->GetValue("NextAction");
          context->SetValue("NextAction", "");
          bookModule();
          handled = true;
        }
        // Leaving the loop early, by redirection or because a module's BeforeDispatch handled the
        // request, skips both AfterDispatch events. After a completed chain they run, and the
        // module's event may still change handled.
        if (!early) {
          ExecuteXMLModuleAfterDispatch(collection, request, module, handled);
          ExecuteXMLCollectionAfterDispatch(collection, request);
        }
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  });
}

// Gives each database of the collection this request's settings. The context value ZOLT_ plus the
// database's name picks a DataSource of the databases file: with ZOLT_Main set to Branch2,
// database Main loads Branch2. When it is empty, the configuration's entry under the database's
// own name serves. A missing element raises.
void TXMLApplication::ConnectDynamicDatabases(TXMLCollection* collection, IXMLRequest2* request) {
  if (InitParam(*this, "ZOLT_DynamicDatabases") != "1") return;
  std::string fileName;
  int64_t loadedAge = 0;
  {
    const std::lock_guard<std::mutex> hold(databasesLock_);
    if (DatabasesFileName.empty())
      DatabasesFileName = XMLUtils::CombinePath(XMLUtils::ModuleDir(), "Databases.xml");
    fileName = DatabasesFileName;
    loadedAge = DatabasesFileAge;
  }
  if (!XMLUtils::FileExists(fileName)) throw Exception("Databases file not found: " + fileName);
  // An age of 0 means that nothing is loaded yet. With CheckFileAgeOn off, a loaded file is not
  // looked at again; with it on, any different age reloads, an older one too.
  if (XMLCursor::CheckFileAgeOn || loadedAge == 0) {
    const int64_t age = XMLUtils::FileAge64(fileName);
    if (age != loadedAge) {
      // Loaded outside the lock; the last load wins, and readers keep what they hold.
      Ref<IXMLCursor> document = platform::automation::MakeRef<TXMLCursor>();
      document->Load(fileName);
      // Document and age change together, and only after a successful load, so a Load that throws
      // leaves the former pair for later requests. The age was read before the load, so a file
      // changed in between is loaded again at the next age check.
      const std::lock_guard<std::mutex> hold(databasesLock_);
      DatabasesDocument = document;
      DatabasesFileAge = age;
    }
  }
  // One reference serves the whole loop, so the databases of a request are set from one version of
  // the file even if another request reloads it meanwhile.
  const Ref<IXMLCursor> databases = CurrentDatabasesDocument();
  const Ref<IXMLContext> context = request->Context();
  const int count = collection->GetDatabaseCount();
  for (int i = 0; i < count; ++i) {
    TDacDatabase* database = collection->GetDacDatabaseNo(i);
    if (database == nullptr) continue;
    const std::string entry = context->GetValue("ZOLT_" + database->Name());
    const auto disconnect = [&] {
      if (!database->GetConnected()) return;
      try {
        database->SetConnected(false);
      } catch (const std::exception&) {
        Error(request, "XMLCollectionDispatchRequest.ConnectDynamicDatabases - Database.Close");
      }
    };
    Ref<IXMLCursor> element;
    // A named entry closes the connection even when the last request used the same entry. The
    // look-up comes first, so an unknown name raises with the open connection untouched.
    if (!entry.empty()) {
      element = FindDataSource(databases, entry);
      if (!element) throw Exception("Database not found: " + database->Name());
      disconnect();
    }
    // A connection still open on another entry's settings (the previous request switched it)
    // would serve this request from the wrong database: it goes when the settings change.
    const std::string middleware = database->Middleware();
    const std::string params = database->Params().Text();
    if (element) {
      database->LoadSettings(element);
    } else {
      // ConfigDocument is read through the shared member, not through a reference of this
      // request's own, so the lock stays held until LoadSettings has returned.
      const std::lock_guard<std::mutex> hold(configLock_);
      element = FindDataSource(ConfigDocument, database->Name());
      if (!element) throw Exception("Database not found: " + database->Name());
      database->LoadSettings(element);
    }
    // This serves the fall-back above all: if the last request opened Main on Branch2 and this one
    // names no entry, the configuration's differing settings close it. With equal settings the
    // connection stays open for reuse.
    if (database->Middleware() != middleware || database->Params().Text() != params) disconnect();
  }
}

// Initializes changed service modules before the action loop takes any component from the
// collection. The new age is not stored here: a module whose ServicesFileAge stays different is
// initialized again at the next request.
void TXMLApplication::CheckXMLServicesFile(TXMLCollection* collection, IXMLRequest2* request) {
  if (!XMLCursor::CheckFileAgeOn) return;
  for (const std::string& name : XMLServicesModuleNames()) {
    TXMLModule* module = collection->GetModule(name);
    if (module == nullptr || module->ServicesFileName.empty()) continue;
    // The try is inside the loop: a file that cannot be checked or loaded costs at most a warning,
    // and the remaining modules and the request go on.
    try {
      if (XMLUtils::FileAgeChecked(module->ServicesFileName) != module->ServicesFileAge)
        collection->InitializeExtModule(request, module);
    } catch (const std::exception& e) {
      if (TraceWarningOn)
        Warning(request, "XMLCollectionDispatchRequestCheckXMLServicesFile - FileName: " +
                             module->ServicesFileName + " - " + MessageOf(e));
    }
  }
}

// Calls components, handlers, script bindings and hooks in that order. Components and handlers
// receive the current handled value and may set or clear it; scripts and hooks answer through the
// context value ZOLT_Handled and can only set it. After a component has handled the request, the
// first handler still runs and sees true; unless it clears the flag, the handlers after it are
// skipped.
void TXMLApplication::ExecuteXMLCollectionBeforeDispatch(TXMLCollection* collection,
                                                         IXMLRequest2* request, bool& handled) {
  constexpr std::string_view signature = "XMLCollection.BeforeDispatch";
  if (!HasListeners(*this, *collection, TXMLCollectionEvent::BeforeDispatch, signature)) return;
  Named(request, kBeforeDispatch, [&] {
    const TDebugStep step(request, "BeforeDispatch");
    const XMLInstruction::TBooking booking(
        XMLCursor::TimingStatsOn ? &collection->GetBeforeDispatchStats() : nullptr,
        XMLCursor::TimingStatsOn ? XMLUtils::PerformanceCounter() : 0);
    // One listener: its call-stack line, its debugger item, its name in the error list.
    const auto listener = [&](std::string_view line, const std::string& errorName,
                              const std::function<void()>& call) {
      // Both objects outlive the try, so a failure is logged while they are still in scope. A
      // component passes no error name, and its failure is raised again without an entry here.
      const XMLInstruction::TStackLine stack(request, [&] { return std::string(line); });
      const auto item = step.Event(errorName);
      try {
        call();
      } catch (...) {
        if (!errorName.empty()) request->LogError(std::string(kBeforeDispatch) + " - " + errorName);
        throw;
      }
    };
    const int slot = static_cast<int>(TXMLCollectionEvent::BeforeDispatch);
    {
      TXMLCollectionBeforeDispatchEventArgs args(handled);
      TWideStrings& components = collection->GetXMLCollectionEvents();
      for (int i = 0; i < components.Count() && !handled; ++i) {
        auto* component = dynamic_cast<TCustomXMLCollectionEvents*>(components.Objects(i));
        if (component == nullptr) continue;
        listener(std::string(kBeforeDispatch) + " - Event[" + component->Name() + "]", {},
                 [&] { component->DoBeforeDispatch(collection, &args); });
        handled = args.Handled;
      }
      // Each list stops at the call that handles the request; the next list still runs.
      bool stop = false;
      for (int i = 0; i < collection->GetEventHandlerCount(slot) && !stop; ++i) {
        const auto handler =
            collection->GetEventHandler(slot, i).As<TXMLCollectionBeforeDispatchEvent>();
        if (!handler) continue;
        const std::string moduleName = collection->GetEventHandlerModule(slot, i);
        args.Handled = handled;
        listener(std::string(kBeforeDispatch) + " - Events[" + moduleName + "]", moduleName,
                 [&] { handler(collection, &args); });
        handled = args.Handled;
        stop = handled;
      }
    }
    const Ref<IXMLContext> context = request->Context();
    const std::vector<platform::automation::TVariant> arguments = {
        XMLAppSecurity::CollectionArgument(collection)};
    // The loop does not look at handled first: scripts run even after a component or handler took
    // the request, and only a script's own answer stops the scripts after it.
    for (int i = 0; i < collection->GetScriptEventCount(slot); ++i) {
      const TScriptEvent binding = collection->GetScriptEvent(slot, i);
      // Cleared before each call, so that a value left in the context earlier is not taken for
      // this script's answer.
      context->SetValue("ZOLT_Handled", "");
      listener({}, collection->GetScriptEventModule(slot, i),
               [&] { XMLGram::ScriptInvoke(*collection, binding, arguments); });
      if (context->GetValue("ZOLT_Handled") == "1") {
        handled = true;
        break;
      }
    }
    context->SetValue("ZOLT_Handled", "");
    collection->ExecuteHooks(signature, nullptr, nullptr);
    if (context->GetValue("ZOLT_Handled") == "1") handled = true;
  });
}

// Calls the same kinds of listener as BeforeDispatch, but takes no handled answer: each is called
// in turn, and only an exception keeps the later ones from running.
void TXMLApplication::ExecuteXMLCollectionAfterDispatch(TXMLCollection* collection,
                                                        IXMLRequest2* request) {
  constexpr std::string_view signature = "XMLCollection.AfterDispatch";
  if (!HasListeners(*this, *collection, TXMLCollectionEvent::AfterDispatch, signature)) return;
  Named(request, kAfterDispatch, [&] {
    const TDebugStep step(request, "AfterDispatch");
    const XMLInstruction::TBooking booking(
        XMLCursor::TimingStatsOn ? &collection->GetAfterDispatchStats() : nullptr,
        XMLCursor::TimingStatsOn ? XMLUtils::PerformanceCounter() : 0);
    const auto listener = [&](const std::string& name, bool logged,
                              const std::function<void()>& call) {
      const XMLInstruction::TStackLine stack(
          request, [&] { return std::string(kAfterDispatch) + " - Events[" + name + "]"; });
      const auto item = step.Event(name);
      try {
        call();
      } catch (...) {
        if (logged) request->LogError(std::string(kAfterDispatch) + " - " + name);
        throw;
      }
    };
    const int slot = static_cast<int>(TXMLCollectionEvent::AfterDispatch);
    {
      TXMLCollectionAfterDispatchEventArgs args;
      TWideStrings& components = collection->GetXMLCollectionEvents();
      for (int i = 0; i < components.Count(); ++i) {
        auto* component = dynamic_cast<TCustomXMLCollectionEvents*>(components.Objects(i));
        if (component == nullptr) continue;
        listener(component->Name(), false, [&] { component->DoAfterDispatch(collection, &args); });
      }
      for (int i = 0; i < collection->GetEventHandlerCount(slot); ++i) {
        const auto handler =
            collection->GetEventHandler(slot, i).As<TXMLCollectionAfterDispatchEvent>();
        if (!handler) continue;
        listener(collection->GetEventHandlerModule(slot, i), true,
                 [&] { handler(collection, &args); });
      }
    }
    const std::vector<platform::automation::TVariant> arguments = {
        XMLAppSecurity::CollectionArgument(collection)};
    for (int i = 0; i < collection->GetScriptEventCount(slot); ++i) {
      const TScriptEvent binding = collection->GetScriptEvent(slot, i);
      const std::string moduleName = collection->GetScriptEventModule(slot, i);
      try {
        XMLGram::ScriptInvoke(*collection, binding, arguments);
      } catch (...) {
        request->LogError(std::string(kAfterDispatch) + " - " + moduleName);
        throw;
      }
    }
    collection->ExecuteHooks(signature, nullptr, nullptr);
  });
}

void TXMLApplication::ExecuteXMLModuleBeforeDispatch(TXMLCollection* collection,
                                                     IXMLRequest2* request, TXMLModule* module,
                                                     bool& handled) {
  // A module without an OnBeforeDispatch handler leaves here, so its BeforeDispatch hooks do not
  // run either.
  if (module == nullptr || !module->OnBeforeDispatch) return;
  RunModuleEvent(request, kModuleBeforeDispatch, [&] {
    if (request->GetDebug()) request->DebugStep("ModuleBeforeDispatch", nullptr, nullptr);
    // Working on a copy keeps handled as it was if the handler throws. The handler may set or
    // clear the flag; the hooks, named for example Orders.BeforeDispatch, can only set it.
    bool moduleHandled = handled;
    module->OnBeforeDispatch(module, moduleHandled);
    handled = moduleHandled;
    const Ref<IXMLContext> context = request->Context();
    context->SetValue("ZOLT_Handled", "");
    collection->ExecuteHooks(module->Name() + ".BeforeDispatch", nullptr, nullptr);
    if (context->GetValue("ZOLT_Handled") == "1") handled = true;
  });
}

void TXMLApplication::ExecuteXMLModuleAfterDispatch(TXMLCollection* collection,
                                                    IXMLRequest2* request, TXMLModule* module,
                                                    bool& handled) {
  if (module == nullptr) return;
  RunModuleEvent(request, kModuleAfterDispatch, [&] {
    if (request->GetDebug()) request->DebugStep("ModuleAfterDispatch", nullptr, nullptr);
    if (module->OnAfterDispatch) {
      bool moduleHandled = handled;
      // The handler's Sender is a framework object; the application is none, so the module
      // that fires the event stands in for it, as for BeforeDispatch.
      module->OnAfterDispatch(module, moduleHandled);
      handled = moduleHandled;
    }
    const Ref<IXMLContext> context = request->Context();
    // The value is cleared for the hooks but not read afterwards, so here only the OnAfterDispatch
    // handler can change handled.
    context->SetValue("ZOLT_Handled", "");
    collection->ExecuteHooks(module->Name() + ".AfterDispatch", nullptr, nullptr);
  });
}

// Runs one action's service and reports a new longest run. Nothing is timed here: it compares the
// maximum held by the service's own statistics before and after Execute.
void TXMLApplication::ExecuteActionComponent(IXMLRequest2* request, TXMLModule* /*module*/,
                                             TComponent* component) {
  Named(request, "XMLApp.ExecuteActionComponent", [&] {
    if (component == nullptr)
      throw Exception("XMLApplication.ExecuteActionComponent: Component = nil");
    auto* actionComponent = dynamic_cast<TCustomXMLComponent*>(component);
    if (actionComponent == nullptr)
      throw Exception("Component is not an action component. This should not happen.");
    const bool timed = XMLCursor::TimingStatsOn;
    TStats& stats = actionComponent->Service().XMLServiceStats;
    const int64_t oldMax = timed ? stats.Snapshot().Max : 0;
    // The new maximum is noted also when the service fails.
    const auto noteMax = [&] {
      if (!timed) return;
      const int64_t newMax = stats.Snapshot().Max;
      // An old maximum of 0 gives nothing to compare with, so a first run is not reported. From
      // 40, a rise to 55 is reported, while a run of 30 leaves the maximum at 40 and says nothing.
      if (oldMax != 0 && newMax > oldMax && TraceInfoOn)
        Info(request,
             "NewMaxCPU[" + XMLUtils::GetAverageTime(1, newMax) + "] OldMaxCPU[" +
                 XMLUtils::GetAverageTime(1, oldMax) + "]",
             "MaxCPU");
    };
    try {
      actionComponent->Execute();
    } catch (...) {
      noteMax();
      throw;
    }
    noteMax();
  });
}

}  // namespace zolt
