/*
 * Keeps the registries of one pooled set of modules and answers look-ups by name for scripts,
 * services and the application. Add files a module's components into maps and lists, and only then
 * points its queries at the registered databases. For components, databases and services the Get
 * look-ups answer null for an unknown name, where the Find look-ups raise. Destroy empties the
 * registries in a fixed order, and Free makes sure that it runs once. The last function belongs to
 * the application: it marks a collection as taken and hands it its request.
 */
#include "Source/Server/Collection/XMLCollection.h"

#include <array>
#include <memory>
#include <utility>

#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Core/XMLDispatch.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsSoap.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/CustomXMLCollectionThread.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/os/Clock.h"

namespace zolt {

namespace {

using XMLDispatch::Bind;

// What scripts call by name, every script-visible method in slot order.
const XMLDispatch::TDispatchTable<IXMLCollection>& CollectionTable() {
  // Built once, on the first call, and shared by all collections; the language makes that first
  // initialisation thread safe. Each row ties the text a script uses to a member function, so
  // renaming the C++ method alone leaves scripts working.
  static const XMLDispatch::TDispatchTable<IXMLCollection> table(
      "IXMLCollection", {
                            Bind<&IXMLCollection::DBBatch>("DBBatch"),
                            Bind<&IXMLCollection::DBExtract>("DBExtract"),
                            Bind<&IXMLCollection::DBFetch>("DBFetch"),
                            Bind<&IXMLCollection::Execute>("Execute"),
                            Bind<&IXMLCollection::Execute2>("Execute2"),
                            Bind<&IXMLCollection::ExecuteSoapOperation>("ExecuteSoapOperation"),
                            Bind<&IXMLCollection::ExecuteXMLInstruction>("ExecuteXMLInstruction"),
                            Bind<&IXMLCollection::FindXMLService>("FindXMLService"),
                            Bind<&IXMLCollection::GetDatabase>("GetDatabase"),
                            Bind<&IXMLCollection::GetDatabaseCount>("GetDatabaseCount"),
                            Bind<&IXMLCollection::GetDatabaseNo>("GetDatabaseNo"),
                            Bind<&IXMLCollection::GetQuery>("GetQuery"),
                            Bind<&IXMLCollection::GetSoapOperation>("GetSoapOperation"),
                            Bind<&IXMLCollection::GetXMLService>("GetXMLService"),
                            Bind<&IXMLCollection::Pivot>("Pivot"),
                            Bind<&IXMLCollection::Unpivot>("Unpivot"),
                            Bind<&IXMLCollection::GetXMLCache>("GetXMLCache"),
                            Bind<&IXMLCollection::GetXMLRequest>("GetXMLRequest"),
                            Bind<&IXMLCollection::GetXSLCache>("GetXSLCache"),
                            Bind<&IXMLCollection::CreateXMLCursor>("CreateXMLCursor"),
                            Bind<&IXMLCollection::CreateXSLProc>("CreateXSLProc"),
                            Bind<&IXMLCollection::ExecuteAsync>("ExecuteAsync"),
                            Bind<&IXMLCollection::PivotFields>("PivotFields"),
                            Bind<&IXMLCollection::DBForEach>("DBForEach"),
                            Bind<&IXMLCollection::ResetCache>("ResetCache"),
                            Bind<&IXMLCollection::BeginProfile>("BeginProfile"),
                            Bind<&IXMLCollection::EndProfile>("EndProfile"),
                            Bind<&IXMLCollection::ExpandParams>("ExpandParams"),
                        });
  return table;
}

}  // namespace

ZOLT_DISPATCH_DEFINE(IXMLCollection, CollectionTable)

std::string_view XMLCollectionEventSignature(TXMLCollectionEvent event) {
  // Indexed by the numeric value of the event, so the order here must follow TXMLCollectionEvent:
  // value 0 gives "XMLCollection.AfterDispatch" and value 7 "XMLCollection.OnInitialize". An event
  // added in the middle of the enumeration needs its text at the same place.
  static constexpr std::array<std::string_view, kCollectionEventCount> kSignatures = {
      "XMLCollection.AfterDispatch",
      "XMLCollection.BeforeDispatch",
      "XMLCollection.OnAuthenticate",
      "XMLCollection.OnAuthorize",
      "XMLCollection.OnByPass",
      "XMLCollection.OnException",
      "XMLCollection.OnExecuteXMLService",
      "XMLCollection.OnInitialize"};
  return kSignatures[static_cast<size_t>(event)];
}

namespace {

using platform::automation::IInterface;
using platform::automation::MakeRef;
using platform::automation::Ref;

// Lets a map carry a plain pointer in its integer flags; this gives the map no ownership. The
// pointer must be read back with the same T it was stored with, because the cast through an
// integer adjusts nothing between base and derived classes. Components are therefore stored and
// read as TComponent, and cast dynamically afterwards.
template <class T>
TContextFlags AsFlags(T* object) noexcept {
  return reinterpret_cast<TContextFlags>(object);
}
template <class T>
T* FromFlags(TContextFlags flags) noexcept {
  return reinterpret_cast<T*>(flags);
}

// Whether component's class is exactly checkClass (a descendant is another class).
bool IsExactly(const TComponent& component, const TComponentClass& checkClass) noexcept {
  // Compares the addresses of the class descriptors, which works because a class is represented by
  // a single descriptor object.
  return &component.ClassType() == &checkClass;
}

// A component without an owner yields an empty text, so a message shows "Module[]" and a key built
// from it starts with the point.
std::string OwnerName(const TComponent& component) {
  return component.Owner() != nullptr ? component.Owner()->Name() : std::string();
}

// The event slot eventIndex; an index outside the eight slots is refused as a list index.
size_t EventSlot(int eventIndex) {
  // The test comes before the conversion to size_t, where -1 would turn into a huge positive
  // number.
  if (eventIndex < 0 || eventIndex >= kCollectionEventCount)
    throw EListError("List index out of bounds (" + std::to_string(eventIndex) + ")");
  return static_cast<size_t>(eventIndex);
}

template <class T>
const T& ItemOf(const std::vector<T>& items, int index) {
  // An empty list refuses index 0 as well, since 0 >= 0 holds.
  if (index < 0 || index >= static_cast<int>(items.size()))
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return items[static_cast<size_t>(index)];
}

}  // namespace

// XMLGramCache is not created with the other maps but by GetXMLGramCache on first use, which is
// why Destroy tests it and clears the others without a test.
TXMLCollection::TXMLCollection()
    : Components(MakeRef<TXMLHashMap>()),
      Adapters(MakeRef<TXMLHashMap>()),
      ScriptHosts(MakeRef<TXMLHashMap>()),
      ProfileStats(MakeRef<TXMLHashMap>()),
      SoapOperations(MakeRef<TXMLHashMap>()),
      CreationTime(platform::os::SystemClock().Now()),
      DocumentCache(MakeRef<TXMLHashMap>()),
      XSLCache(MakeRef<TXMLHashMap>()) {
  // The reference Free gives back: references handed to modules, services and scripts never
  // free the collection.
  AddRef();
}

TXMLCollection::~TXMLCollection() = default;

// The mark is set before Destroy, so a call that comes back here during the teardown returns at
// once. Release comes last because it may delete the object; while someone else still holds a
// reference, the collection lives on, but emptied.
void TXMLCollection::Free(TXMLCollection* collection) noexcept {
  if (collection == nullptr || collection->freed_) return;
  collection->freed_ = true;
  collection->Destroy();
  collection->Release();
}

// Gives null both for a null argument and for another implementation of the interface, so callers
// have to test the result.
TXMLCollection* TXMLCollection::From(IXMLCollection* collection) noexcept {
  return dynamic_cast<TXMLCollection*>(collection);
}

// Since this is noexcept, an exception leaving any step would end the process; that is why closing
// the databases and destroying the grams catch everything. Components and DataSources hold
// borrowed pointers and are cleared only after the objects are freed, so no step in between may
// look anything up in them.
void TXMLCollection::Destroy() noexcept {
  // 1. The event statistics and the collection-event list (its components belong to their
  // modules).
  for (TStats* stats : {&AfterDispatchStats, &OnAuthenticateStats, &OnAuthorizeStats,
                        &BeforeDispatchStats, &OnByPassStats})
    *stats = TStats();
  XMLCollectionEvents.Clear();
  // 2. Every data source disconnected, whatever one of them says.
  CloseDatabases();
  // 3. The data sources the loader created; those placed on a module go with the module.
  ownDataSources_.clear();
  // 4. The modules, in order; each frees its own components.
  for (int i = 0; i < Modules.Count(); ++i)
    TComponent::Free(dynamic_cast<TComponent*>(Modules.Objects(i)));
  // 5. The shared queries.
  SharedQueries.clear();
  // 6. Components, data sources, adapters and the event slots.
  Components->Clear();
  DataSources.Clear();
  NamedQueries.Clear();
  Adapters->Clear();
  // Handlers and their module names are read with the same index, so both lists of a slot have to
  // be emptied together.
  for (size_t slot = 0; slot < kCollectionEventCount; ++slot) {
    EventHandlers[slot].clear();
    EventHandlerModules[slot].Clear();
    ScriptEventBindings[slot].clear();
    ScriptEventModules[slot].Clear();
  }
  // 7. The grams the Import instruction keeps here hold the collection: giving back their own
  // references breaks that cycle.
  if (XMLGramCache) {
    for (int i = 0; i < XMLGramCache->Count(); ++i) {
      try {
        // The map knows a gram only as a number, so clearing it would not reach the gram; each one
        // has to be destroyed while its entry can still be read.
        if (auto* gram = FromFlags<TXMLGram>(XMLGramCache->GetFlagsFromIndex(i))) gram->Destroy();
      } catch (...) {
        // A gram that fails to unprepare is gone all the same.
      }
    }
    XMLGramCache->Clear();
  }
  // 8. Script hosts (their engines go with the last reference) and the lists.
  ScriptHosts->Clear();
  ScriptFiles.Clear();
  FieldList.Clear();
  Modules.Clear();
  // 9. Profile statistics, SOAP operations, caches.
  for (int i = 0; i < ProfileStats->Count(); ++i)
    delete FromFlags<TStats>(ProfileStats->GetFlagsFromIndex(i));
  // The entries own their TStats only by the convention of this class: the loop above deletes
  // them, and Clear then drops the numbers that pointed to them.
  ProfileStats->Clear();
  SoapOperations->Clear();
  ProfileStack.Clear();
  DispatchStats = TStats();
  DocumentCache->Clear();
  XSLCache->Clear();
  CurrentRequest = nullptr;
  // 10. The thread wakes, sees that it is to end and frees itself without touching the
  // collection.
  if (TCustomXMLCollectionThread* thread = std::exchange(Thread, nullptr)) {
    // Cleared before the thread is woken: its destructor writes to the Thread field of the
    // collection it points at, and this collection may be gone by then.
    thread->Collection = nullptr;
    thread->Terminate();
    // Must stay the last use of the pointer, because the woken thread can free itself at any
    // moment from here on.
    thread->StartEvent.Set();
  }
}

// --- Registration

void TXMLCollection::Add(TComponent* module) {
  if (module == nullptr) throw Exception("TXMLCollection.Add - Module is nil");
  if (auto* xmlModule = dynamic_cast<TXMLModule*>(module)) {
    xmlModule->SetXMLCollection(this);
    // Destroy frees each listed module, so listing the same one twice would free it twice.
    if (Modules.IndexOf(module->Name()) < 0) Modules.AddObject(module->Name(), module);
  } else {
    Modules.AddObject(module->Name(), module);
  }
  for (int i = 0; i < module->ComponentCount(); ++i)
    AddComponent(module->Components(i), module->Name());
  // Has to follow the loop: a query may be bound to a database that stands after it in the same
  // module, and the look-up finds only databases already registered.
  InitializeModuleQueries(module);
}

// The first cast that matches decides where a component goes. Databases, queries and XML
// components enter Components under their bare name, so these three kinds share one name space.
// Event components stay out of it and are keyed by owner and name: "Events" on module "Main"
// becomes "Main.Events", and the same name on another module does not clash. Components of any
// other kind are passed over without an error.
void TXMLCollection::AddComponent(TComponent* component, std::string_view moduleName) {
  if (component == nullptr) return;
  const std::string& name = component->Name();
  // A name already registered under another exact class than checkClass is refused.
  const auto checkDuplicate = [&](const TComponentClass& checkClass) {
    // The test looks at the component already registered, not at the new one. If "Orders" is
    // registered as a TDacDatabase and a query named "Orders" follows, the existing class is not
    // TDacQuery, and the error names both modules and both classes.
    const TComponent* existing = GetComponent(name);
    if (existing == nullptr || IsExactly(*existing, checkClass)) return;
    throw Exception("TXMLCollection.AddComponent Component[" + name + "] defined in Module[" +
                    OwnerName(*existing) + "] as " + existing->ClassName() + " and in Module[" +
                    OwnerName(*component) + "] as " + component->ClassName());
  };
  // Called after checkDuplicate in each branch, so a refused component leaves the map as it was.
  const auto registerComponent = [&] { Components->SetFlags(name, AsFlags(component)); };

  if (auto* database = dynamic_cast<TDacDatabase*>(component)) {
    checkDuplicate(TDacDatabase::StaticClass());
    registerComponent();
    if (DataSources.IndexOf(name) < 0) DataSources.AddObject(name, database);
    database->Stats = PoolQueryStats;
  } else if (auto* query = dynamic_cast<TDacQuery*>(component)) {
    checkDuplicate(TDacQuery::StaticClass());
    registerComponent();
    if (NamedQueries.IndexOf(name) < 0) NamedQueries.AddObject(name, query);
  } else if (auto* action = dynamic_cast<TCustomXMLComponent*>(component)) {
    checkDuplicate(TCustomXMLComponent::StaticClass());
    action->Service().SetXMLCollection(this);
    action->Service().ModuleName = std::string(moduleName);
    registerComponent();
    if (XMLApplication != nullptr) XMLApplication->AddActionPool(name, PoolName);
  } else if (auto* applicationEvents = dynamic_cast<TCustomXMLApplicationEvents*>(component)) {
    // Without an application nothing could hold these events, so they are skipped; the other kinds
    // are registered with or without one.
    if (XMLApplication == nullptr) return;
    // The factory captures a bare pointer to the module's component, so it may run only while that
    // module is alive. Creating through ClassType gives the copy the same derived class as the
    // component, not just the common base.
    XMLApplication->AddApplicationEvents(OwnerName(*component) + "." + name, [applicationEvents] {
      // The application keeps an owner-less copy: the module instance goes with its
      // collection.
      std::unique_ptr<TCustomXMLApplicationEvents> copy(dynamic_cast<TCustomXMLApplicationEvents*>(
          applicationEvents->ClassType().Create(nullptr)));
      if (!copy)
        throw Exception("TXMLCollection.AddComponent - cannot copy " +
                        applicationEvents->ClassName());
      copy->Assign(*applicationEvents);
      copy->SetName(applicationEvents->Name());
      return copy;
    });
  } else if (dynamic_cast<TCustomXMLCollectionEvents*>(component) != nullptr) {
    const std::string key = OwnerName(*component) + "." + name;
    if (XMLCollectionEvents.IndexOf(key) < 0) XMLCollectionEvents.AddObject(key, component);
  }
}

// Rebinds each query by the name of its database: a query set to "Main" ends up on whatever object
// DataSources lists as "Main", even if that is a different instance. A query with no database gets
// the first data source, and one whose name is not registered is left with none.
void TXMLCollection::InitializeModuleQueries(TComponent* module) {
  if (module == nullptr) throw Exception("TXMLCollection.InitializeModuleQueries - Module is nil");
  for (int i = 0; i < module->ComponentCount(); ++i) {
    auto* query = dynamic_cast<TDacQuery*>(module->Components(i));
    if (query == nullptr) continue;
    const std::string boundTo = query->Database() != nullptr ? query->Database()->Name() : "";
    query->SetDatabase(GetDacDatabase(boundTo));
  }
}

// Takes back the collection pointers that Add and AddComponent handed out. Registrations stay in
// place; databases and queries in Components fail the cast and are passed over.
void TXMLCollection::DetachModules() {
  for (int i = 0; i < Modules.Count(); ++i)
    if (auto* module = dynamic_cast<TXMLModule*>(Modules.Objects(i)))
      module->SetXMLCollection(nullptr);
  for (int i = 0; i < Components->Count(); ++i)
    if (auto* action = dynamic_cast<TCustomXMLComponent*>(
            FromFlags<TComponent>(Components->GetFlagsFromIndex(i))))
      action->Service().SetXMLCollection(nullptr);
}

// Works on borrowed pointers, so Destroy has to call it before any data source is freed. The try
// stands inside the loop so that one failure skips one entry, not the rest.
void TXMLCollection::CloseDatabases() noexcept {
  for (int i = 0; i < DataSources.Count(); ++i) {
    try {
      auto* database = dynamic_cast<TDacDatabase*>(DataSources.Objects(i));
      if (database != nullptr && database->GetConnected()) database->SetConnected(false);
    } catch (...) {
      // A data source that cannot close keeps nothing from closing the next.
    }
  }
}

void TXMLCollection::SetXMLRequest(IXMLRequest2* request) { CurrentRequest = request; }

// --- Look-ups

TComponent* TXMLCollection::GetComponent(std::string_view name) {
  const int index = Components->IndexOf(name);
  return index < 0 ? nullptr : FromFlags<TComponent>(Components->GetFlagsFromIndex(index));
}

int TXMLCollection::GetComponentCount() { return Components->Count(); }

TComponent* TXMLCollection::GetComponentNo(int index) {
  return FromFlags<TComponent>(Components->GetFlagsFromIndex(index));
}

// The error is thrown inside the try on purpose, so that it too gets the method name and the
// action name in front. Nothing is returned after the catch, so Reraise must never return; the
// service look-ups below rely on the same rule.
TComponent* TXMLCollection::FindComponent(std::string_view actionName) {
  try {
    TComponent* component = GetComponent(actionName);
    if (component == nullptr)
      throw Exception("Component \"" + std::string(actionName) + "\" not found.");
    return component;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLCollection.FindComponent - ActionName=" + std::string(actionName));
  }
}

// An empty name means the default, the first entry of DataSources, or null when there is none. A
// name that is given but unknown yields null and never falls back to the default.
TDacDatabase* TXMLCollection::GetDacDatabase(std::string_view name) {
  if (name.empty())
    return DataSources.Count() == 0 ? nullptr : dynamic_cast<TDacDatabase*>(DataSources.Objects(0));
  const int index = DataSources.IndexOf(name);
  return index < 0 ? nullptr : dynamic_cast<TDacDatabase*>(DataSources.Objects(index));
}

TDacDatabase* TXMLCollection::GetDacDatabaseNo(int index) {
  return dynamic_cast<TDacDatabase*>(DataSources.Objects(index));
}

int TXMLCollection::GetDatabaseCount() { return DataSources.Count(); }

// Hands out the driver's interface rather than the component, and null when the name finds no data
// source.
Ref<IDacDatabase> TXMLCollection::GetDatabase(std::string_view name) {
  TDacDatabase* database = GetDacDatabase(name);
  return database != nullptr ? database->Driver() : nullptr;
}

Ref<IDacDatabase> TXMLCollection::GetDatabaseNo(int index) {
  TDacDatabase* database = GetDacDatabaseNo(index);
  return database != nullptr ? database->Driver() : nullptr;
}

// Accepts "Orders", searched among all registered queries, or "Main.Orders", searched in one
// module. Only the first point splits, so "A.B.C" looks for component "B.C" in module "A". An
// unknown plain name or module gives null, whereas a known module without such a query raises, so
// callers need to expect both.
TDacQuery* TXMLCollection::GetDacQuery(std::string_view name) {
  const size_t point = name.find('.');
  if (point == std::string_view::npos) {
    const int index = NamedQueries.IndexOf(name);
    return index < 0 ? nullptr : dynamic_cast<TDacQuery*>(NamedQueries.Objects(index));
  }
  const int moduleIndex = Modules.IndexOf(name.substr(0, point));
  if (moduleIndex < 0) return nullptr;
  auto* module = dynamic_cast<TComponent*>(Modules.Objects(moduleIndex));
  const std::string_view queryName = name.substr(point + 1);
  auto* query =
      module != nullptr ? dynamic_cast<TDacQuery*>(module->FindComponent(queryName)) : nullptr;
  if (query == nullptr)
    throw Exception("Component " + std::string(queryName) + " is not a TDacQuery");
  return query;
}

Ref<IDacQuery> TXMLCollection::GetQuery(std::string_view name) {
  TDacQuery* query = GetDacQuery(name);
  if (query == nullptr) return nullptr;
  // Prepared on first demand, so queries nobody asks for cost nothing; a failure to prepare passes
  // to the caller.
  if (!query->GetPrepared()) query->Prepare();
  return query->DriverQuery();
}

// Null covers two cases: no component of that name, and a component of another kind, such as a
// database.
Ref<IXMLService> TXMLCollection::GetXMLService(std::string_view name) {
  try {
    auto* action = dynamic_cast<TCustomXMLComponent*>(GetComponent(name));
    return action != nullptr ? Ref<IXMLService>(&action->Service()) : nullptr;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLCollection.GetXMLService - Name=" + std::string(name));
  }
}

Ref<IXMLService> TXMLCollection::FindXMLService(std::string_view name) {
  try {
    Ref<IXMLService> service = GetXMLService(name);
    // Raised inside the try to gain the prefix. An error coming out of GetXMLService is wrapped a
    // second time here, so its message shows both steps.
    if (!service) throw Exception("XMLService \"" + std::string(name) + "\" does not exist.");
    return service;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLCollection.FindXMLService - Name=" + std::string(name));
  }
}

Ref<ISoapOperation> TXMLCollection::GetSoapOperation(std::string_view name) {
  return platform::automation::QueryInterface<ISoapOperation>(SoapOperations->GetObject(name));
}

// Null can also mean that the name is listed but is not a TXMLModule, since Add accepts other
// components as modules too.
TXMLModule* TXMLCollection::GetModule(std::string_view name) {
  const int index = Modules.IndexOf(name);
  return index < 0 ? nullptr : dynamic_cast<TXMLModule*>(Modules.Objects(index));
}

TComponent* TXMLCollection::GetModuleNo(int index) {
  auto* module = dynamic_cast<TComponent*>(Modules.Objects(index));
  if (module == nullptr)
    throw Exception("TXMLCollection.GetModuleNo - Objects is nil for index " +
                    std::to_string(index));
  return module;
}

// Reuses a query when the database object, the statement and the parameter types all match
// exactly; a single extra space in the statement creates another one. Because the resolved
// database is compared and not its name, an empty name and the first data source's own name share
// their query. The collection owns the result, which callers may use until Destroy clears
// SharedQueries.
TDacQuery* TXMLCollection::GetSharedQuery(std::string_view dataSource, std::string_view statement,
                                          std::string_view paramTypes) {
  TDacDatabase* database = GetDacDatabase(dataSource);
  for (const TSharedQuery& shared : SharedQueries)
    if (shared.Database == database && shared.Statement == statement &&
        shared.ParamTypes == paramTypes)
      return shared.Query.get();
  TComponentPtr<TDacQuery> query(new TDacQuery(nullptr));
  query->SetDatabase(database);
  query->ParamTypes().SetText(paramTypes);
  query->SQL().SetText(statement);
  // Taken before the move below empties the owning pointer. When the list grows, only owners move,
  // so pointers returned earlier stay valid.
  TDacQuery* result = query.get();
  SharedQueries.push_back(
      {database, std::string(statement), std::string(paramTypes), std::move(query)});
  return result;
}

// --- Caches and the current request

Ref<IXMLContext2> TXMLCollection::GetXMLCache() {
  // With sharing switched on, collections work on one map held by the application. Destroy clears
  // only the collection's own DocumentCache, so shared documents outlive any single collection.
  if (XMLApplication != nullptr && XMLApplication->SharedDocumentCache)
    return XMLApplication->SharedDocumentCacheMap;
  return DocumentCache;
}

Ref<IXMLContext2> TXMLCollection::GetXSLCache() { return XSLCache; }

Ref<IXMLContext2> TXMLCollection::GetXMLGramCache() {
  if (!XMLGramCache) XMLGramCache = MakeRef<TXMLHashMap>();
  return XMLGramCache;
}

Ref<IXMLRequest2> TXMLCollection::GetXMLRequest() { return CurrentRequest; }

IXMLCursor::Ref TXMLCollection::CreateXMLCursor() { return MakeRef<TXMLCursor>(); }

Ref<IXSLProc> TXMLCollection::CreateXSLProc() { return MakeRef<TXSLProc>(); }

// --- Event slots

int TXMLCollection::GetEventHandlerCount(int eventIndex) {
  return static_cast<int>(EventHandlers[EventSlot(eventIndex)].size());
}

TMethod TXMLCollection::GetEventHandler(int eventIndex, int index) {
  return ItemOf(EventHandlers[EventSlot(eventIndex)], index);
}

// Pass the same two indexes as to GetEventHandler to learn which module that handler came from.
std::string TXMLCollection::GetEventHandlerModule(int eventIndex, int index) {
  return EventHandlerModules[EventSlot(eventIndex)].Strings(index);
}

int TXMLCollection::GetScriptEventCount(int eventIndex) {
  return static_cast<int>(ScriptEventBindings[EventSlot(eventIndex)].size());
}

TScriptEvent TXMLCollection::GetScriptEvent(int eventIndex, int index) {
  return ItemOf(ScriptEventBindings[EventSlot(eventIndex)], index);
}

std::string TXMLCollection::GetScriptEventModule(int eventIndex, int index) {
  return ScriptEventModules[EventSlot(eventIndex)].Strings(index);
}

// --- Initialisation flags

void TXMLCollection::SetNeedToInitializeDataSources(bool value) {
  // Setting true also raises the general flag; setting false leaves it alone, because the modules
  // may still be waiting. After both parts were set to true, clearing this one still leaves
  // NeedToInitialize true.
  NeedToInitializeDataSources = value;
  if (value) NeedToInitialize = true;
}

void TXMLCollection::SetNeedToInitializeModules(bool value) {
  NeedToInitializeModules = value;
  if (value) NeedToInitialize = true;
}

// --- Acquisition

bool TXMLApplication::AcquireXMLCollection(TXMLCollectionPool& pool, TXMLCollection& collection,
                                           IXMLRequest2* request) {
  // The count goes down by one per call, so the collection passed in must still be free; one
  // already taken would be counted twice. The outcome is true or an exception, never false.
  try {
    collection.AcquiredAt = XMLUtils::ClockTicks();
    collection.Acquired = true;
    --pool.FreeCount;
    collection.SetXMLRequest(request);
    return true;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.AcquireXMLCollection");
  }
}

}  // namespace zolt
