#pragma once
// TXMLCollection: one worker of the application server. A collection holds a private instance
// of every configured module with its action components, the data sources, named and shared
// queries and services that go with them, plus its caches, statistics, event bindings, script
// hosts and dispatch adapters. Each pool holds a fixed number of collections; a request is
// dispatched on one free collection, which serves that one request from acquisition to
// release, so nothing inside a collection is shared between concurrent requests and nothing in
// it takes a lock. Acquired, Enabled, RemoveOnRelease and Suspended are read and written under
// the owning pool's lock. The registrations a collection makes into the application
// (ActionPools, application event components and handlers, watched modules) go through the
// application's registration lock, since several collections may initialise at once.
//
// Life: the pool code creates a collection (new TXMLCollection), sets PoolQueryStats,
// PoolName, the affinity and Thread, and adds its modules (Add). The constructor takes one
// counted reference to the object itself, so interface references handed to modules, services,
// grams and scripts never free it; Free tears it down explicitly (closing its data sources,
// freeing its modules, grams and shared queries, ending its thread) and then gives that
// reference back. References still held afterwards keep only an emptied object alive.
//
// The loader (XMLCollectionLoader.cpp) reads the configuration into the collection:
// Initialize and InitializeExtModule with their inner steps. The pool of dispatch adapters
// (DispatchAdapter.h), script hosts and hooks live in XMLCollectionScripts.cpp, the operations
// on the current request in XMLCollectionOperations.cpp.
//
// Errors: "TXMLCollection.Add - Module is nil", "TXMLCollection.InitializeModuleQueries -
// Module is nil", the AddComponent duplicate message ("TXMLCollection.AddComponent
// Component[X] defined in Module[A] as TClassA and in Module[B] as TClassB"), "Component "X"
// not found." (under "TXMLCollection.FindComponent - ActionName=X"), "XMLService "X" does not
// exist." (under "TXMLCollection.FindXMLService - Name=X"), "Component X is not a TDacQuery",
// "TXMLCollection.GetModuleNo - Objects is nil for index N".

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Component.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Data/DacQuery.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/automation/Ref.h"
#include "platform/os/DateTime.h"

namespace zolt {

class TCustomXMLCollectionThread;
class TCustomXMLComponent;
class TDacDatabase;
class TXMLModule;

// The signature of each collection event slot: "XMLCollection.AfterDispatch" and so on.
std::string_view XMLCollectionEventSignature(TXMLCollectionEvent event);

class TXMLCollection final : public platform::automation::TInterfacedObject<IXMLCollection2> {
 public:
  // Every statistics record, list and map empty; the three initialisation flags and Enabled
  // set; CreationTime now; one reference to itself taken.
  TXMLCollection();
  TXMLCollection(const TXMLCollection&) = delete;
  TXMLCollection& operator=(const TXMLCollection&) = delete;

  // The explicit end of a collection: tears it down in order (event statistics and the
  // collection-event list; CloseDatabases; the data sources the loader created; the modules;
  // the shared queries; components, adapters and event slots; the grams of XMLGramCache; script
  // hosts and lists; profile statistics, queries, SOAP operations and caches), tells its thread
  // to end, and gives back the collection's reference to itself. Never raises. Nothing for none
  // or a collection freed already.
  static void Free(TXMLCollection* collection) noexcept;

  // The collection behind an interface reference of it; none for none or another object.
  static TXMLCollection* From(IXMLCollection* collection) noexcept;

  // --- IXMLCollection (script-visible)

  void DBBatch(std::string_view queryName) override;
  void DBExtract(std::string_view queryName) override;
  void DBFetch(IDacQuery* query) override;
  void Execute(std::string_view serviceName) override;
  IXMLCursor::Ref Execute2(std::string_view serviceName, const IXMLCursor::Ref& inputDoc,
                           const IXMLCursor::Ref& outputDoc) override;
  void ExecuteSoapOperation(std::string_view name) override;
  void ExecuteXMLInstruction(std::string_view serviceName, std::string_view instructionPath,
                             const IXMLCursor::Ref& input, const IXMLCursor::Ref& output) override;
  platform::automation::Ref<IXMLService> FindXMLService(std::string_view name) override;
  platform::automation::Ref<IDacDatabase> GetDatabase(std::string_view name) override;
  int GetDatabaseCount() override;
  platform::automation::Ref<IDacDatabase> GetDatabaseNo(int index) override;
  platform::automation::Ref<IDacQuery> GetQuery(std::string_view name) override;
  platform::automation::Ref<ISoapOperation> GetSoapOperation(std::string_view name) override;
  platform::automation::Ref<IXMLService> GetXMLService(std::string_view name) override;
  void Pivot(std::string_view contextValueName) override;
  void Unpivot(std::string_view fieldNames, std::string_view contextValueName) override;
  platform::automation::Ref<IXMLContext2> GetXMLCache() override;
  platform::automation::Ref<IXMLRequest2> GetXMLRequest() override;
  platform::automation::Ref<IXMLContext2> GetXSLCache() override;
  IXMLCursor::Ref CreateXMLCursor() override;
  platform::automation::Ref<IXSLProc> CreateXSLProc() override;
  void ExecuteAsync(std::string_view action) override;
  void PivotFields(std::string_view contextValueName, std::string_view fields) override;
  void DBForEach(std::string_view queryName, std::string_view serviceName) override;
  void ResetCache(std::string_view key) override;
  void BeginProfile(std::string_view name) override;
  void EndProfile() override;
  std::string ExpandParams(std::string_view text) override;

  // --- IXMLCollection2

  void AddCode(std::string_view language, std::string_view moduleName, std::string_view methodName,
               std::string_view fileName) override;
  void Add(TComponent* module) override;
  void InternalAddCode(std::string_view language, std::string_view moduleName,
                       std::string_view methodName, std::string_view code,
                       std::string_view fileName) override;
  void DBForEachProc(std::string_view queryName, const TDBForEachProc& proc, void* data) override;
  void ExecuteHooks(std::string_view signature, const IXMLCursor::Ref& input,
                    const IXMLCursor::Ref& output) override;
  void ExecuteMethod(std::string_view language, std::string_view moduleName,
                     std::string_view methodName, std::string_view fileName,
                     std::vector<platform::automation::TVariant>& params) override;
  TStats& GetAfterDispatchStats() override { return AfterDispatchStats; }
  TStats& GetOnAuthenticateStats() override { return OnAuthenticateStats; }
  TStats& GetOnAuthorizeStats() override { return OnAuthorizeStats; }
  TStats& GetBeforeDispatchStats() override { return BeforeDispatchStats; }
  TStats& GetOnByPassStats() override { return OnByPassStats; }
  TDacQuery* GetSharedQuery(std::string_view dataSource, std::string_view statement,
                            std::string_view paramTypes) override;
  TComponent* GetComponent(std::string_view name) override;
  int GetComponentCount() override;
  TComponent* GetComponentNo(int index) override;
  TDacDatabase* GetDacDatabase(std::string_view name) override;
  TDacDatabase* GetDacDatabaseNo(int index) override;
  platform::automation::Ref<platform::automation::IDispatch> GetDispatchAdapter(
      std::string_view name,
      const platform::automation::Ref<platform::automation::IDispatch>& dispatch) override;
  platform::automation::Ref<platform::automation::IDispatch> GetDispatchAdapterShared(
      std::string_view name,
      const platform::automation::Ref<platform::automation::IDispatch>& dispatch) override;
  int GetEventHandlerCount(int eventIndex) override;
  TMethod GetEventHandler(int eventIndex, int index) override;
  std::string GetEventHandlerModule(int eventIndex, int index) override;
  TXMLModule* GetModule(std::string_view name) override;
  int GetModuleCount() override { return Modules.Count(); }
  TComponent* GetModuleNo(int index) override;
  bool GetNeedToInitialize() override { return NeedToInitialize; }
  bool GetNeedToInitializeDataSources() override { return NeedToInitializeDataSources; }
  bool GetNeedToInitializeModules() override { return NeedToInitializeModules; }
  platform::automation::Ref<IXMLContext2> GetProfileStats() override { return ProfileStats; }
  std::string GetPoolName() override { return PoolName; }
  TDacQuery* GetDacQuery(std::string_view name) override;
  int GetScriptEventCount(int eventIndex) override;
  TScriptEvent GetScriptEvent(int eventIndex, int index) override;
  std::string GetScriptEventModule(int eventIndex, int index) override;
  platform::automation::Ref<IXMLContext2> GetXMLGramCache() override;
  int GetDispatchAdapterIndex() override { return AdapterIndex; }
  TWideStrings& GetXMLCollectionEvents() override { return XMLCollectionEvents; }
  void InitializeDispatchShared() override;
  void Initialize(IXMLRequest2* request, const IXMLCursor::Ref& configDoc,
                  const IXMLCursor::Ref& modulesDoc) override;
  void InitializeExtModule(IXMLRequest2* request, TComponent* module) override;
  void ResetScripts() override;
  void ReleaseDispatchAdapters(int fromIndex) override;
  void SetNeedToInitialize(bool value) override { NeedToInitialize = value; }
  void SetNeedToInitializeDataSources(bool value) override;
  void SetNeedToInitializeModules(bool value) override;

  // --- Called by the application and the pool code

  // Binds the request now served (none between requests).
  void SetXMLRequest(IXMLRequest2* request);
  // Every TXMLModule of Modules and the service of every action component lose the collection;
  // before a removed collection is freed.
  void DetachModules();
  // Disconnects every connected data source; an error of one is ignored and the next closed.
  void CloseDatabases() noexcept;
  // Registers one component of module moduleName by its class: a data source (DataSources
  // keeps the first of a name), a query (NamedQueries keeps the first of a name), an action
  // component (repeats refused; its service gets the collection and moduleName; the first pool
  // that registers an action keeps it in the application's ActionPools), an application event
  // component (an owner-less copy joins the application's list once per module "." name), a
  // collection event component (joins XMLCollectionEvents once); anything else is ignored.
  void AddComponent(TComponent* component, std::string_view moduleName);
  // GetComponent, but none raises "Component "<actionName>" not found." under
  // "TXMLCollection.FindComponent - ActionName=<actionName>".
  TComponent* FindComponent(std::string_view actionName);
  // Binds every query owned by module to this collection's data source of the name of the
  // database it is bound to now (none: the default data source; an unknown name: none).
  void InitializeModuleQueries(TComponent* module);

  // --- The loader's inner steps (XMLCollectionLoader.cpp). An element passes the pool filter
  // when its Pools child lists PoolName, or, without Pools, when PoolName is "User" (the
  // application has Pool elements) or one of "User", "Async" (and "ZOLTAdm" for a module).

  // The DataSource children of configDoc that pass the pool filter; an error is logged on the
  // request under "TXMLCollection.InitializeDataSources" and raised again.
  void InitializeDataSources(IXMLRequest2* request, const IXMLCursor::Ref& configDoc,
                             bool hasPools);
  // One DataSource element: creates or updates the data source, keeping its connection while
  // Middleware and Params are unchanged, and connects it unless Connected is "false".
  void InitializeDataSource(IXMLRequest2* request, const IXMLCursor::Ref& element);
  // Every XMLModule element below modulesDoc that passes the pool filter, in document order;
  // errors raised again under "TXMLCollection.InitializeModules".
  void InitializeModules(IXMLRequest2* request, const IXMLCursor::Ref& modulesDoc, bool hasPools);
  // One XMLModule element: the module instance, its events, its OnInitialize (once the
  // application is initialised), its components' folder, its services and its queries; errors
  // raised again under "TXMLCollection.InitializeModule - Name: <name>".
  void InitializeModule(IXMLRequest2* request, const IXMLCursor::Ref& element);
  // The application, collection and module event bindings of one XMLModule element; each
  // module binds at most one handler and one script binding per event and list.
  void InitializeModuleEvents(IXMLRequest2* request, const IXMLCursor::Ref& element,
                              TXMLModule& module);
  // Reads the module's service file when it was never read or its age changed (checks on);
  // one action component per XMLService element.
  void InitializeXMLServices(IXMLRequest2* request, TXMLModule& module);
  // One XMLService element: creates or updates the action component and its service.
  void InitializeXMLComponent(IXMLRequest2* request, TXMLModule& module,
                              const IXMLCursor::Ref& element, const std::string& base);
  // Reads the module's query file by the same age rule; one query per Query element.
  void InitializeQueries(TXMLModule& module);
  // One Query element: creates or updates the module's query.
  void InitializeQuery(TXMLModule& module, const IXMLCursor::Ref& element);

  // --- Fields, in the collection's order

  // Framework-clock ticks at the last acquisition.
  int64_t AcquiredAt = 0;
  // Timing of the collection's handlers of these events.
  TStats AfterDispatchStats;
  TStats OnAuthenticateStats;
  TStats OnAuthorizeStats;
  TStats BeforeDispatchStats;
  TStats OnByPassStats;
  // The queries GetSharedQuery created: one per data source, SQL text and parameter types.
  struct TSharedQuery {
    TDacDatabase* Database = nullptr;
    std::string Statement;
    std::string ParamTypes;
    TComponentPtr<TDacQuery> Query;
  };
  std::vector<TSharedQuery> SharedQueries;
  // Component name -> the component, in the entry's flags (never owned here).
  platform::automation::Ref<IXMLContext2> Components;
  // Data-source name -> TDacDatabase (as the item's object), in registration order; the first
  // is the default data source.
  TWideStrings DataSources;
  // The pool's query statistics (not owned), handed to every data source registered here.
  TStats* PoolQueryStats = nullptr;
  // Adapter name -> dispatch adapter (the entry's object): the five shared ones, then the
  // per-call ones.
  platform::automation::Ref<IXMLContext2> Adapters;
  // Per event slot: the handlers bound to it, in binding order, and the modules that supplied
  // them.
  std::array<std::vector<TMethod>, kCollectionEventCount> EventHandlers;
  std::array<TWideStrings, kCollectionEventCount> EventHandlerModules;
  // Script language -> IXMLScript host (the entry's object).
  platform::automation::Ref<IXMLContext2> ScriptHosts;
  // Script file name -> its last-write time (the item's data) when it was loaded.
  TWideStrings ScriptFiles;
  // The field list last handed to PivotFields or Unpivot.
  TWideStrings FieldList;
  // Pool flags, under the pool's lock.
  bool Enabled = true;
  bool Acquired = false;
  bool RemoveOnRelease = false;
  // Module name -> module (the item's object), in registration order.
  TWideStrings Modules;
  bool Suspended = false;
  // The thread that runs the current request (0: none); set by the dispatch.
  pthread_t ThreadHandle = 0;
  // The initialisation flags (see the setters); the console sets them while the collection's
  // thread reads them.
  std::atomic<bool> NeedToInitialize = true;
  std::atomic<bool> NeedToInitializeDataSources = true;
  std::atomic<bool> NeedToInitializeModules = true;
  // Profile section name -> its TStats (owned, in the entry's flags).
  platform::automation::Ref<IXMLContext2> ProfileStats;
  std::string PoolName;
  // Query name -> TDacQuery (the item's object; the queries belong to their modules).
  TWideStrings NamedQueries;
  // XMLGram file name -> prepared gram: a TXMLGram* in the entry's flags, whose own reference the
  // collection gives back (TXMLGram::Destroy) when it is freed. None until first use.
  platform::automation::Ref<IXMLContext2> XMLGramCache;
  // Operation name -> ISoapOperation (the entry's object).
  platform::automation::Ref<IXMLContext2> SoapOperations;
  // Per event slot: the script bindings, and the modules that supplied them.
  std::array<std::vector<TScriptEvent>, kCollectionEventCount> ScriptEventBindings;
  std::array<TWideStrings, kCollectionEventCount> ScriptEventModules;
  // Local time at creation.
  platform::os::TDateTime CreationTime = 0;
  // Index in Adapters of the next per-call adapter.
  int AdapterIndex = 0;
  // Names of the profile sections now open.
  TWideStrings ProfileStack;
  // Time of each dispatch on this collection.
  TStats DispatchStats;
  // The collection's own dispatch thread, or none; it frees itself.
  TCustomXMLCollectionThread* Thread = nullptr;
  // The dispatch pins the running thread to ThreadsAffinityMask.
  bool ThreadsAffinity = false;
  uint32_t ThreadsAffinityMask = 0;
  // Ticks that the requests served here waited for the collection.
  int64_t WaitTicks = 0;
  // The collection's own XML cache, used when the application shares none.
  platform::automation::Ref<IXMLContext2> DocumentCache;
  // Module "." component -> TCustomXMLCollectionEvents (the item's object, not owned).
  TWideStrings XMLCollectionEvents;
  // The request now served; none between requests.
  platform::automation::Ref<IXMLRequest2> CurrentRequest;
  // Style-sheet file name -> loaded IXSLProc (the entry's object).
  platform::automation::Ref<IXMLContext2> XSLCache;

 private:
  ~TXMLCollection() override;

  // Free's teardown, in order; then the reference to itself goes.
  void Destroy() noexcept;
  // The query queryName; none raises "TXMLCollection.<operation> - Unknown query: <name>".
  TDacQuery& KnownQuery(std::string_view queryName, const char* operation);
  // The action component serviceName: FindComponent's error for an unknown name, "Component
  // <name> is not an XMLService" for another component.
  TCustomXMLComponent& ActionComponent(std::string_view serviceName);
  // Whether element passes the pool filter (isModule: the rule of XMLModule elements).
  bool PassesPoolFilter(const IXMLCursor::Ref& element, bool hasPools, bool isModule) const;

  // The data sources the loader created (they have no owner), freed with the collection.
  std::vector<TComponentPtr<TDacDatabase>> ownDataSources_;
  bool freed_ = false;
};

}  // namespace zolt
