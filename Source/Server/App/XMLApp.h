#pragma once
// TXMLApplication: the one application object of the framework. Every request-level operation of
// the server is a method of it, and every other part reaches it through the process-wide global
// XMLApplication, which the host's start-up creates and fills before the first request and
// clears at shut-down. Scripts and application event handlers see it through its own
// interface, IXMLApplication.
//
// LoadConfiguration fills it from the main configuration file (XMLAppConfiguration.cpp); the
// module-class registry beside it is process-wide and needs no application object
// (XMLAppRegistries.cpp); the event map and the application events are in XMLAppEvents.cpp.
//
// After start-up the application's documents and maps are only read by requests; what changes
// while requests run is guarded where it is kept: the documents collections initialise from
// (ConfigDocument, PoolsDocument, XMLModules), which answer one thread at a time, by one
// configuration lock, the message file by its own lock, Uploads by UploadsLock, each pool's
// collections by the pool's Lock, and the registrations that initialising collections make
// (ActionPools, application event components and handlers, watched modules) by one
// registration lock. NeedToInitialize is an atomic flag.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Source/Core/Component.h"
#include "Source/Core/FairSemaphore.h"
#include "Source/Core/SyncEvent.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"
#include "Source/Server/Dispatch/ErrorLogBudget.h"
#include "Source/Server/Dispatch/XMLAsyncThread.h"
#include "Source/Server/Dispatch/XMLRequestQueue.h"
#include "Source/Server/ServerGlobals.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Ref.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "platform/os/EventLog.h"

namespace zolt {

class IXMLRequest;
class IXMLRequest2;
class TXMLModuleClass;
class TXMLApplication;
class TXMLCollection;
class TXMLModule;

// The application as scripts and application event handlers see it (the Sender of every
// application event). Its getters return what the host's start-up set; scripts call them by
// name. Using it after its application is gone raises "TXMLApplication - the application has
// been freed".
class IXMLApplication : public platform::automation::IDispatch {
 public:
  virtual platform::automation::Ref<IXMLContext2> GetInitParams() = 0;
  virtual platform::automation::Ref<IXMLContext2> GetGlobalParams() = 0;
  virtual std::string GetRootPath() = 0;
  virtual std::string GetDLLFileName() = 0;
  virtual platform::automation::Ref<IXMLCursor> GetAliases() = 0;
  virtual platform::automation::Ref<IXMLCursor> GetConfigDocument() = 0;
  // As TXMLApplication::SetNeedToInitialize.
  virtual void SetNeedToInitialize(bool value) = 0;
};

// One pending upload, registered under its request's id: the upload-progress page waits on
// FinishEvent ("TXMLUploadProgress." + the request id, auto-reset, not signalled at first) and
// keeps the waiting request and its Progress instruction here. The upload registry only points
// at it: whoever creates it frees it. Several pages may watch one upload: Next, under
// UploadsLock, is the page that attached itself before this one.
class TXMLUploadProgress : public TObject {
 public:
  explicit TXMLUploadProgress(std::string_view requestID);
  ~TXMLUploadProgress() override;

  TAutoResetEvent FinishEvent;
  platform::automation::Ref<IXMLRequest> Request;
  platform::automation::Ref<platform::automation::IInterface> ProgressInstruction;
  TXMLUploadProgress* Next = nullptr;
};

class TXMLCollection;

// One pool of interchangeable collections. Lock guards the list, FreeCount and the collections'
// Enabled, Acquired, RemoveOnRelease and Suspended flags; Semaphore holds one count per free
// collection (given by AddXMLCollection and UnacquireXMLCollection, taken by a waiting request
// with try_acquire_for); SuspendChanged, with Lock, wakes the collections that wait at a safe
// point when one is resumed. WaitingQueue (in memory) lists the requests that wait for a
// collection. The pool owns its collections: they are freed with it or when removed.
class TXMLCollectionPool {
 public:
  explicit TXMLCollectionPool(std::string name);
  TXMLCollectionPool(const TXMLCollectionPool&) = delete;
  TXMLCollectionPool& operator=(const TXMLCollectionPool&) = delete;
  // Frees every collection still in the list.
  ~TXMLCollectionPool();

  // The collection at index (under Lock); EListError "List index out of bounds (<index>)"
  // outside the list.
  IXMLCollection2* GetItem(int index);
  // The number of collections (under Lock).
  int Count();

  std::vector<platform::automation::Ref<IXMLCollection2>> Collections;
  std::mutex Lock;
  // Query time of the pool's databases, handed to every collection created for the pool.
  TStats DBStats;
  int FreeCount = 0;
  std::string Name;
  // From a request's start to the start of its dispatch.
  TStats WaitStats;
  TXMLRequestQueue WaitingQueue;
  // Fair: a released count goes to the request that has waited longest.
  TFairSemaphore Semaphore{0};
  TStats DispatchStats;
  // Framework-clock ticks that requests spent waiting for a collection of the pool.
  int64_t TotalWaitTicks = 0;
  // Signalled (under Lock) when a collection of the pool is resumed or removed.
  std::condition_variable SuspendChanged;
  // Requests that hold one of the pool's collections while they wait for another request (an
  // upload's progress pages); they take at most half of the collections, so that the pool
  // goes on serving (XMLUtilsWM's upload progress).
  std::atomic<int> WaitingPages{0};
};

// One hook: a service bound to an event signature in the configuration.
struct TXMLHook {
  std::string Name;
  std::string XMLService;
  bool Async = false;
  std::string ContainerName;
  std::string SkipContainer;
};

// The record of one event signature in the event map: its id (from 1) and its hooks in binding
// order.
struct TXMLEventRecord {
  int ID = 0;
  std::string Signature;
  std::vector<TXMLHook> Hooks;
};

// The application's events, in the order of their handler lists.
enum class TXMLApplicationEvent {
  AfterDispatch,
  BeforeDispatch,
  OnActionNotFound,
  OnCreate,
  OnDestroy,
  OnEnqueueAsyncRequest,
  OnException,
  OnInitialize
};
inline constexpr int kApplicationEventCount = 8;

// The handlers of the application events, as published methods of modules: the events without
// arguments pass only the Sender.
using TXMLApplicationNotifyEvent = TEvent<void(IXMLApplication* Sender)>;
using TActionNotFoundEvent = TEvent<void(IXMLApplication* Sender, TActionNotFoundEventArgs* e)>;
using TEnqueueAsyncRequestEvent =
    TEvent<void(IXMLApplication* Sender, TEnqueueAsyncRequestEventArgs* e)>;
using TXMLApplicationExceptionEvent =
    TEvent<void(IXMLApplication* Sender, TXMLApplicationOnExceptionEventArgs* e)>;

namespace XMLApp {

// The signature of an application event: "XMLApplication.AfterDispatch" and so on.
std::string_view ApplicationEventSignature(TXMLApplicationEvent event);

}  // namespace XMLApp

class TXMLApplication {
 public:
  TXMLApplication();
  TXMLApplication(const TXMLApplication&) = delete;
  TXMLApplication& operator=(const TXMLApplication&) = delete;
  // Detaches the own interface, then frees the pools, the application event components and
  // the event map.
  ~TXMLApplication();

  // --- Configuration (XMLAppConfiguration.cpp)

  // Reads the main configuration file: configFileName when given, else the file that
  // XMLApp::FindMainConfigurationFile finds beside programFileName. Its Imports are resolved;
  // its sections fill InitParams, GlobalParams, Aliases, ConfigDocument, SystemTables,
  // PoolsDocument, XMLModules, the event map and the other settings (see README); a missing
  // section leaves its field empty. RootPath becomes the file's folder (with its '/'), against
  // which relative file names count; DLLFileName becomes programFileName. Errors are raised
  // again under "TXMLApplication.LoadConfiguration - FileName=<file>"; a failed load may leave
  // the application partly filled, and the host then stops.
  void LoadConfiguration(const std::string& programFileName,
                         const std::string& configFileName = {});
  // One pool record per Pool element of PoolsDocument, in document order, added to Pools.
  // Raises "Pool without Name" and "Pool "<name>" is defined twice" (names compared without
  // regard to case) under "TXMLApplication.CreatePools - FileName=<ConfigFileName>".
  void CreatePools();

  // --- Getters: what the host's start-up set. No lock.

  // The application's init parameters (ZOLT_* settings).
  IXMLContext2* GetInitParams() const { return InitParams.get(); }
  // The application-wide values, last fall-back of every request context.
  IXMLContext2* GetGlobalParams() const { return GlobalParams.get(); }
  // The Aliases document: appended to service output and last source of {$Name} macros.
  IXMLCursor* GetAliases() const { return Aliases.get(); }
  // The main configuration document (DataSources and the rest).
  IXMLCursor* GetConfigDocument() const { return ConfigDocument.get(); }
  // XMLApp::DataSourceSwitches of ConfigDocument, read under the configuration lock.
  std::set<std::string> DataSourceSwitches() const;
  // The application's base folder, with a trailing '/'.
  const std::string& GetRootPath() const { return RootPath; }
  // The file name of the application's program.
  const std::string& GetDLLFileName() const { return DLLFileName; }
  // The application's own interface; it lives as long as references to it, and answers only
  // while the application does.
  IXMLApplication* GetInterface() const;

  // --- Re-initialisation (XMLApp.cpp)

  // true sets NeedToInitialize and marks every collection of every pool, in order, for
  // re-initialisation, also when the flag was set already; false clears the flag and marks
  // nothing. Errors are raised again under "TXMLApplication.SetNeedToInitialize".
  void SetNeedToInitialize(bool value);
  bool GetNeedToInitialize() const noexcept { return NeedToInitialize.load(); }

  // --- Registries (XMLAppRegistries.cpp)

  // Registers moduleClass under its class name (not case-sensitive) unless that name is
  // registered already (the first registration wins). Needs no application object. Errors are
  // raised again under "TXMLApplication.AddModuleClass".
  static void AddModuleClass(const TXMLModuleClass& moduleClass);
  // The entry of the class registered as name (any case); none when there is none.
  static std::optional<TModuleClassItem> FindModuleClass(std::string_view name);
  // Every entry, in registration order.
  static std::vector<TModuleClassItem> ModuleClasses();

  // The rendezvous of uploads and their progress pages, under UploadsLock: an id already
  // registered gets progress as its object, in front of the pages already watching it (true);
  // an unknown id is registered when progress is none, and left alone otherwise (false). The
  // registry never owns progress; the host removes a request's id with UploadUnregister when
  // its body has arrived or the request ended. Errors are raised again under
  // "TXMLApplication.UploadRegister - RequestID[<id>]".
  bool UploadRegister(std::string_view requestID, TXMLUploadProgress* progress);
  // What the host does to each page watching an upload, under UploadsLock.
  using TUploadVisit = std::function<void(TXMLUploadProgress&)>;
  // Visits every page watching the upload requestID (none when it is not registered).
  void UploadVisit(std::string_view requestID, const TUploadVisit& visit);
  // The end of the upload: every page watching it gets the last visit, then has its
  // FinishEvent set, and its id goes.
  void UploadUnregister(std::string_view requestID, const TUploadVisit& last = {});
  // The progress page's withdrawal, under UploadsLock: progress leaves the id it is attached
  // to; an id that has gone (its upload ended) is not registered again, nor is another record
  // of the same id touched.
  void UploadDetach(std::string_view requestID, const TXMLUploadProgress* progress);

  // Marks collection acquired for request, under pool's Lock, which the caller holds: its
  // AcquiredAt becomes now, Acquired is set, the pool's FreeCount drops by one and the
  // collection's current request becomes request. True; errors are raised again under
  // "TXMLApplication.AcquireXMLCollection" (XMLCollection.cpp).
  bool AcquireXMLCollection(TXMLCollectionPool& pool, TXMLCollection& collection,
                            IXMLRequest2* request);

  // A new pool record named name at the end of Pools.
  TXMLCollectionPool& AddPool(std::string name);

  // Registrations of initialising collections, under the registration lock; several
  // collections may initialise at once.
  // The pool of action name (any case): the first pool that registers a name keeps it. True
  // when this call registered it.
  bool AddActionPool(std::string_view actionName, std::string_view poolName);
  // The pool that serves action name; empty when none does.
  std::string FindActionPool(std::string_view actionName) const;
  // The number of actions registered with a pool.
  int ActionPoolCount() const;
  // Adds the component that makeCopy creates under key (the module's name, ".", the
  // component's name), unless key is there already; the application owns it. True when added.
  bool AddApplicationEvents(
      std::string_view key,
      const std::function<std::unique_ptr<TCustomXMLApplicationEvents>()>& makeCopy);
  // Appends handler to event's handlers unless moduleName (any case) supplied one already.
  // True when added.
  bool AddApplicationEventHandler(TXMLApplicationEvent event, std::string_view moduleName,
                                  const TMethod& handler);
  // Adds moduleName to the modules whose service files are watched; true when it was new.
  bool AddXMLServicesModule(std::string_view moduleName);
  // What those registrations hold, copied under the lock.
  std::vector<std::string> XMLServicesModuleNames() const;
  // The handlers of event and the names of the modules that supplied them, in binding order.
  std::vector<std::pair<std::string, TMethod>> ApplicationEventHandlers(
      TXMLApplicationEvent event) const;
  // The application event components, in the order they were added.
  std::vector<TCustomXMLApplicationEvents*> ApplicationEventComponents() const;

  // --- Events (XMLAppEvents.cpp)

  // The record of signature (compared without regard to case); none when the map has none.
  const TXMLEventRecord* FindEvent(std::string_view EventSignature) const;
  // Its id; 0 without a record.
  int GetEventID(std::string_view EventSignature) const;
  // Adds a record for signature (ids count from 1 in the order of addition) or, when there is
  // one, returns it; hooks are appended to it. Start-up only.
  TXMLEventRecord& AddEvent(std::string_view signature);

  // Raises event: component is called for every application event component, in order, then
  // handler for every handler of the event with its module's name, in order; each returns
  // true to stop the whole event. True when a call stopped it. The lists are copied first, so
  // a call may register more. The callers give each call its Sender (GetInterface()) and the
  // event's arguments.
  bool RaiseApplicationEvent(
      TXMLApplicationEvent event,
      const std::function<bool(TCustomXMLApplicationEvents& component)>& component,
      const std::function<bool(const std::string& moduleName, const TMethod& handler)>& handler)
      const;

  // --- Request log, trace file, macros and messages. Each may run on any number of threads.

  // With the init parameter ZOLT_LogRequest "1": the request's remote host, " Async" for an
  // asynchronous one, and with ZOLT_LogRequestParams "1" " name=value" for its first 21 HTTP
  // fields (then " Params[20+] not logged."), written through the trace log at level 3 under
  // category. Values are cut to 128 characters plus "..."; InputDoc, ZOLT_InputDoc and
  // password values show as "..."; control characters in names and values as '?', so a field
  // cannot forge a trace line.
  void LogRequest(IXMLRequest2* request, std::string_view category) const;

  // Appends "<short date> <short time> - message" CR LF, in Windows-1252, to Trace<name>.log in
  // the temporary folder (TEMP in any case, else TMPDIR, else /tmp), only when that file already
  // exists as a regular file of this process's user that group and others cannot use; it is
  // never created, and a link, FIFO, device or shared file gets nothing but one warning in the
  // trace log. A failing write raises EInOutError.
  void WriteTrace(std::string_view name, std::string_view message) const;

  // text with every {$Name} replaced by the context's value of Name (none: no context), else
  // the InitParams value, else the text the XPath Name selects in Aliases (empty when it
  // selects nothing or fails). Values are inserted as they are, never expanded again; a "{$"
  // without its "}" and everything else is copied unchanged. Never fails on a missing value.
  std::string ExpandParams(std::string_view text, IXMLContext* context) const;
  std::string DoExpandParams(std::string_view text, IXMLContext* context) const;

  // The text of message msgID in the language ZOLT_Language of context (ENGLISH when empty,
  // and when the language lacks it), from MessageFileName (reloaded when its age changes while
  // XMLCursor::CheckFileAgeOn is set), with its macros expanded; msgID itself when it is no
  // message id (letters, digits, '_' and '-'), when there is no file or when the file lacks
  // it. A file that cannot be loaded raises its error, logged to request with
  // "TXMLApplication.GetMessage". request and context may be null.
  std::string GetMessage(std::string_view msgID, IXMLRequest* request, IXMLContext* context);

  // --- Fields, filled by the host's start-up (LoadConfiguration) before the first request.

  // The Aliases section (its element on top); an empty cursor without one.
  platform::automation::Ref<IXMLCursor> Aliases;
  std::string DLLFileName;
  // The main configuration file read, its path made absolute.
  std::string ConfigFileName;
  // The configuration file's folder, with its trailing '/'.
  std::string RootPath;
  // Set by the host when its start-up has finished.
  std::atomic<bool> Initialized = false;
  // Set by BeginStop.
  std::atomic<bool> Stopping = false;
  // Names of context, cookie and field entries that the exception document leaves out.
  TWideStrings HiddenNames;
  // The Databases file, loaded when first needed; its name (empty until then or configured)
  // and the file age it was loaded at (0: never).
  platform::automation::Ref<IXMLCursor> DatabasesDocument;
  std::string DatabasesFileName;
  int64_t DatabasesFileAge = 0;
  // The DataSources section in a document of its own (DataSources on top).
  platform::automation::Ref<IXMLCursor> ConfigDocument;
  platform::automation::Ref<IXMLContext2> GlobalParams;
  TStats InitializeStats;
  platform::automation::Ref<IXMLContext2> InitParams;
  // Empty: no message file.
  std::string MessageFileName;
  std::atomic<bool> NeedToInitialize = false;
  // The Pools section in a document of its own (Pools on top).
  platform::automation::Ref<IXMLCursor> PoolsDocument;
  TStats ReadClientStats;
  // Whether all collections share one cache of data documents.
  bool SharedDocumentCache = false;
  // That shared cache (IXMLCollection::GetXMLCache while SharedDocumentCache is set), and the
  // lock every test, copy, store and drop on it takes, since requests of every collection reach
  // it from their own threads.
  platform::automation::Ref<IXMLContext2> SharedDocumentCacheMap;
  std::mutex XMLCacheLock;
  TStats Stats;
  TStats StreamStats;
  // Request id -> TXMLUploadProgress (as the item's object; none while only the id is there).
  TWideStrings Uploads;
  std::mutex UploadsLock;
  // Pool records in definition order; the first is the default pool.
  std::vector<std::unique_ptr<TXMLCollectionPool>> Pools;
  // The module registry (XMLModules on top).
  platform::automation::Ref<IXMLCursor> XMLModules;
  // The main configuration document (its top element): holds the SystemTables sections.
  platform::automation::Ref<IXMLCursor> SystemTables;
  // Data source name = module name "." row-filter method name.
  TWideStrings DataSourceFilters;
  // Whether loaded style sheets stay in the collection's XSL cache.
  bool CacheXSL = false;
  // Extra parameter names of the standard parameter section.
  TWideStrings StandardParamNames;
  // Plug-in file names (absolute).
  TWideStrings Plugins;
  // Dates the trace file's lines.
  const platform::os::Clock* WallClock = &platform::os::SystemClock();

  // Pools and asynchronous execution
  //
  // Pools (XMLAppPools.cpp). Collection creation runs without a pool's Lock (the collection is
  // seen only once AddXMLCollection adds it); every other operation takes the pool's Lock, so
  // that no collection is freed while another reads it. Names of pools compare without regard
  // to case; pool names in XMLModules and the module registry compare exactly. Each operation
  // raises its errors again under its context (TXMLApplication.<Operation>...).
  // (AcquireXMLCollection is declared with the registrations above.)

  // The pool named poolName (any case); the first pool for an empty name; none when there is
  // no such pool.
  TXMLCollectionPool* FindPool(std::string_view poolName) const;
  // The pool at index; EListError "List index out of bounds (<index>)" outside Pools.
  TXMLCollectionPool& GetPool(int index) const;
  // A complete collection for poolName: PoolQueryStats and PoolName set; with ThreadsAffinity
  // (the Pool element's, else ZOLT_ThreadsAffinity "1") the mask of ThreadsAffinityMask, else
  // 1 << (pool.Count() mod the processor count); with DispatchThread (the Pool element's, else
  // ZOLT_UseActiveScript "1") a TXMLCollectionThread "Pool[<poolName>]"; one module per
  // registered module class that the XMLModules filter lets into poolName (a class without an
  // XMLModule element gets one, Name and XMLPath, in memory); then initialised from
  // ConfigDocument and XMLModules. On an error nothing of it is left, the request's error list
  // gets "TXMLApplication.CreateNewXMLCollection" and the error is raised again.
  TXMLCollection* CreateNewXMLCollection(IXMLRequest2* request, std::string_view poolName,
                                         TXMLCollectionPool& pool);
  // Appends collection to pool, free: FreeCount + 1 and one Semaphore count. The pool owns it.
  void AddXMLCollection(TXMLCollectionPool& pool, TXMLCollection* collection);
  // A new collection for poolName (empty: "User") added to FindPool(poolName); nothing when
  // there is no such pool.
  void AddNewModule(IXMLRequest2* request, std::string_view poolName);
  // Releases collection (none: nothing) from request: a collection marked RemoveOnRelease is
  // removed (no Semaphore count); any other becomes free (FreeCount + 1, one Semaphore count).
  void UnacquireXMLCollection(TXMLCollectionPool& pool, TXMLCollection* collection,
                              IXMLRequest2* request);
  // Takes collection out of pool and frees it; FreeCount - 1 unless it is acquired. The caller
  // holds pool.Lock.
  void RemoveXMLCollection(TXMLCollectionPool& pool, TXMLCollection* collection);

  // Administration: the pool is FindPool(poolName) (an unknown name does nothing), the
  // collection the one at index (EListError outside the list).
  // A busy collection gets RemoveOnRelease (it goes when its request releases it); a free one
  // is removed at once (its Semaphore count stays: a waiter that finds nothing gives it back).
  void KillModule(std::string_view poolName, int index);
  // index is a decimal integer (EConvertError otherwise): the request of a busy collection is
  // killed; it notices at its next check (at once while it waits at a suspended safe point).
  void KillRequest(std::string_view poolName, std::string_view index);
  // Suspended := true: the collection's dispatch stops at its next safe point (before each
  // action, and before its thread takes a request) until ResumeModule. A suspended collection
  // can still be acquired, though only when every enabled collection of its pool is suspended
  // (until then a request waits for another); a collection that never ran a dispatch only
  // changes its flag.
  void SuspendModule(std::string_view poolName, int index);
  // Suspended := false; a dispatch waiting at a safe point goes on.
  void ResumeModule(std::string_view poolName, int index);
  // Enabled := enabled; a disabled collection is skipped by acquisition.
  void SetModuleStatus(std::string_view poolName, int index, bool enabled);
  // The safe point of collection's dispatch: while it is Suspended, waits (without holding a
  // lock) until it is resumed or removed from its pool, or the application stops (BeginStop).
  // Its request killed meanwhile ends there with EZOLTExit "RequestKilled". Any thread.
  void WaitWhileSuspended(TXMLCollection& collection);
  // The host is stopping: suspended collections hold their requests no longer, so that the
  // server can finish them.
  void BeginStop();
  // Gives the calling thread collection's ThreadsAffinityMask as its processor affinity when
  // its ThreadsAffinity is set (a mask the system refuses is traced as a warning and ignored).
  static void ApplyThreadsAffinity(const TXMLCollection& collection);

  // Asynchronous execution (XMLAppAsync.cpp, TXMLAsyncThread in XMLAsyncThread.cpp).

  // Queues an asynchronous run of xmlServiceName: on request (its InitParams and GlobalParams
  // given when it has none) or, without one, on a new request without host objects. The action
  // must be one a pool serves (ResolveAction); it is queued upper-cased, with
  // Request.RemoteAddr "127.0.0.1", Request.RemoteHost "localhost", NextAction and
  // ExceptionAction empty and ZOLT_Async "1". OnEnqueueAsyncRequest may take the request
  // (Handled); otherwise it is logged ("Enqueue"), queued on AsyncThread's persistent queue,
  // and the thread woken (WakeAsyncThread). Raises "No Async thread" without
  // AsyncThread, and "Component "<name>" not found." (EZOLTExit) for an action nobody serves;
  // other errors are raised again under "TXMLApplication.ExecuteAsync - XMLService: <name>"
  // (with request: logged on it and raised again).
  void ExecuteAsync(IXMLRequest2* request, std::string_view xmlServiceName);
  // Wakes AsyncThread for what was just queued on it when it is suspended. While
  // NeedToInitialize is set, a thread that never ran stays as it is (the host's start-up then
  // starts it); one that ran is woken all the same.
  void WakeAsyncThread();
  // Makes the context value Action name an action that some pool serves, asking
  // OnActionNotFound for another name as long as none does. EZOLTExit "Component "<name>" not
  // found." when a handler does not answer or answers the same name.
  void ResolveAction(IXMLRequest2& request);
  // Raises OnActionNotFound for name on the application event components, then the handlers;
  // the first call that answers Handled with another name stops it. Handled and NewAction are
  // those of the last call (false and empty without components and handlers).
  bool RaiseActionNotFound(IXMLRequest2& request, const std::string& name, std::string& newAction);
  // Raises OnEnqueueAsyncRequest; true when a component or handler took the request.
  bool RaiseEnqueueAsyncRequest();

  // The thread that runs the asynchronous queue, or none. Declared after Pools, so it ends
  // before the pools go.
  std::unique_ptr<TXMLAsyncThread> AsyncThread;

 private:
  // Initialises collection from ConfigDocument and XMLModules when it needs it, under
  // configLock_.
  void InitializeCollection(TXMLCollection& collection, IXMLRequest2* request);

  // Serialises every read and change of ConfigDocument, PoolsDocument and XMLModules while
  // requests run: a document answers one thread at a time, so two collections initialising
  // at once would read each other's elements.
  mutable std::mutex configLock_;

 private:
  class TApplicationInterface;

  platform::automation::Ref<TApplicationInterface> ownInterface_;

  // The event map: records in id order, found by upper-cased signature.
  std::vector<std::unique_ptr<TXMLEventRecord>> events_;
  std::unordered_map<std::string, TXMLEventRecord*> eventIndex_;

  // The registrations of initialising collections, under registrationLock_.
  mutable std::mutex registrationLock_;
  platform::automation::Ref<IXMLContext2> actionPools_;
  std::vector<std::pair<std::string, std::unique_ptr<TCustomXMLApplicationEvents>>>
      applicationEvents_;
  std::array<std::vector<std::pair<std::string, TMethod>>, kApplicationEventCount> handlers_;
  TWideStrings xmlServicesModules_;

  // The message document, loaded on demand, and the file age it was loaded at (0: never).
  // Swapped under the lock; a look-up keeps its own reference for as long as it reads.
  std::mutex messageLock_;
  platform::automation::Ref<IXMLCursor> messageDocument_;
  int64_t messageFileAge_ = 0;

  // --- Security, by-pass and profiles (Source/Server/Security)
  //
  // The security document with its groups map, the by-pass rules and the default profile are
  // each one object that a reader takes a counted reference to, so that a concurrent reload or
  // change never changes or frees what a request is reading: a reload builds a new one and swaps
  // it in under its lock; a change of the security document builds a new one while a reader
  // holds the current one, and changes the current one in place while none does. The user
  // profile caches replace whole entries under their lock. Any collection thread may call these
  // operations.
 public:
  // Decides who the caller is, before the first action of a request: the by-pass rules and
  // OnAuthenticate may let it through; otherwise the user named by ZOLT_UserName is checked
  // against the security document (password or session and its expiry), and ZOLT_SecurityLevel
  // (GLOBAL, GUEST, anything else) decides whether a failure stops the request and whether an
  // anonymous caller gets a guest id. ZOLT_Authenticated and every group flag start at "0";
  // the user's identity and group flags are copied only once the checks passed. A request that
  // another site started (IXMLRequest2::IsCrossSiteRequest) is checked without its session key
  // and password, so it never acts as a logged-in user. Raises
  // ZOLT_AUTHENTICATION_REQUIRED or ZOLT_UNKNOWN_USER through request->RaiseError; every error
  // is logged under "TXMLApplication.CheckAuthentication".
  void CheckAuthentication(IXMLCollection2* collection, IXMLRequest* request);
  // (Re)loads the security file when its last-write time changed (once, even when several
  // requests see the change); with file watching off, only the first time. Nothing without
  // SecurityFileName. A load error passes to the caller and the previous document stays.
  void CheckSecurityFile();
  // Writes the current security document to SecurityFileName (a private temporary file beside
  // it, renamed over it) and keeps the new last-write time, so that it is not reloaded.
  void SaveSecurityFile();
  // The current security document; none before the first load or without a file.
  platform::automation::Ref<IXMLCursor> SecurityDocument() const;
  // Each group of the current security file: its id and its field name (the group's FieldName,
  // else its Name), under which the authentication step stores the group's flag. None before
  // the first load.
  std::vector<std::pair<std::string, std::string>> GroupFields() const;
  // The writers' way (login, logout, password change): under the security lock and the lock
  // file beside the security file (`<file>.lock`, which other processes sharing the file take
  // too), the file is read again when it changed since it was loaded, then change receives the
  // document to change, which is saved as SaveSecurityFile saves and becomes
  // current. Nothing changes when change or the save fails. While a reader holds the current
  // document (its cursor, a node, a node list or its DOM document), or the file is not the
  // one it was read from, change receives a copy of it (an empty document without one), so
  // that the reader's document never changes. Otherwise the current document itself is
  // changed: a reader asking for it meanwhile waits for change (change must not ask for it)
  // and reads alongside the save; should change or the save fail, the file (the last good
  // state, the save being atomic) is read again and becomes current. held: a node of the
  // current document that the caller holds and that may show the change (the user record it
  // passes on), or null.
  void UpdateSecurityDocument(const std::function<void(IXMLCursor& document)>& change,
                              const platform::xmldom::Node& held = {});
  // Sets ZOLT_UserID, ZOLT_UserFullName and ZOLT_UserMessenger (the last two fall back to
  // userName) from user (a Users/User element) and the group flags: every group's flag "0",
  // then "1" for each group the user belongs to. Only for a user whose checks have passed.
  void CopyUserIdentity(IXMLContext& context, const platform::xmldom::Node& user,
                        std::string_view userName) const;

  // Whether the request skips authentication and authorization: OnByPass, else the by-pass
  // rules (client address, client host name, or an action allowed from anywhere or from the
  // client's address or host name). Sets ZOLT_ByPass to "1" or "0". Errors are logged under
  // "TXMLApplication.IsByPass".
  bool IsByPass(IXMLCollection2* collection, IXMLRequest* request);
  // (Re)loads the by-pass rules when their file changed; the new rules replace the old ones
  // whole. Errors are raised again under "TXMLApplication.CheckByPassFile" and keep the old
  // rules.
  void CheckByPassFile();
  // Adds one rule: key (trimmed; empty adds nothing) as an action name (peer false) with
  // address appended to its address list, or as a client address or host name (peer true)
  // allowed for every action. reset starts the key's list afresh.
  void AddByPassEntry(std::string_view key, std::string_view address, bool reset,
                      bool peer = false);
  // Whether the caller may run component's service: by-passed requests, components without
  // service and OnAuthorize decisions pass; otherwise the service's security list must hold
  // the authenticated caller's id or the id of one of its groups. Raises
  // ZOLT_AUTHENTICATION_REQUIRED or ZOLT_ACCESS_DENIED; errors are logged under
  // "TXMLApplication.CheckAuthorization".
  void CheckAuthorization(IXMLCollection2* collection, TCustomXMLComponent* component,
                          std::string_view action, IXMLRequest* request);

  // Gives the request its user's profile (ZOLT_UserID, else USER_PSN, as the file name in the
  // folder ZOLT_ProfileDir) as its context's Profile and its profile document, or the default
  // profile when the user has no file. Each {$Name} of the folder must expand to a plain name,
  // else the default profile is given (with a warning line). Nothing when ZOLT_ProfileDir is
  // empty. Errors are logged under "TXMLApplication.LoadProfile".
  void LoadProfile(IXMLRequest* request);
  // (Re)builds the default profile from ProfileDefaultsFileName and ProfilesFileName when the
  // profiles file changed (with file watching off, once).
  void CheckProfilesFile();
  // The default profile's values and document (empty before the first build).
  platform::automation::Ref<IXMLContext2> DefaultProfileValues() const;
  platform::automation::Ref<IXMLCursor> DefaultProfileDocument() const;
  // The document of userID's profile as LoadProfile cached it; none when it has not been loaded.
  platform::automation::Ref<IXMLCursor> CachedProfileDocument(std::string_view userID);

  // Set by the host's start-up; empty: none.
  std::string SecurityFileName;
  // How long a change or a reload of the security file waits for another one (of this process
  // or of another sharing the file) before it fails; set by the host's start-up.
  std::chrono::milliseconds SecurityLockTimeout{5000};
  std::string ByPassFileName;
  std::string ProfilesFileName;
  std::string ProfileDefaultsFileName;

 private:
  class TSecurityState;
  class TByPassRules;
  class TDefaultProfile;
  class TProfileCaches;

  std::shared_ptr<const TSecurityState> CurrentSecurity() const;
  // securityLock_, taken before deadline; past it raises "Cannot change the security file
  // <name>: another change held it for <n> ms".
  std::unique_lock<std::timed_mutex> HoldSecurity(std::chrono::steady_clock::time_point deadline);
  // Makes state current; under securityLock_.
  void SetSecurity(std::shared_ptr<const TSecurityState> state);
  // Loads the security file when it is not the one the current state was read from; a load
  // error passes to the caller. Under securityLock_.
  void LoadChangedSecurityFile();
  // Writes document to SecurityFileName and gives the new file age; under securityLock_.
  int64_t WriteSecurityFile(const IXMLCursor& document) const;
  // UpdateSecurityDocument on the current document itself when nothing but the application
  // (and held) holds it; false, having done nothing, otherwise. Under securityLock_.
  bool ChangeSecurityInPlace(const std::function<void(IXMLCursor& document)>& change,
                             const platform::xmldom::Node& held);
  // What becomes current after a failed in-place change: the security file read again. When it
  // cannot be read, the changed state with an age no file has, so that the next
  // CheckSecurityFile reads the file again. Under securityLock_.
  std::shared_ptr<const TSecurityState> RestoredSecurity(
      const std::shared_ptr<const TSecurityState>& changed) const;
  std::shared_ptr<const TByPassRules> CurrentByPassRules() const;
  std::shared_ptr<const TDefaultProfile> CurrentDefaultProfile() const;
  TProfileCaches& ProfileCaches();

  // Serialises reloads and changes of the security document; stateLock_ guards the swaps of
  // the current objects below and is held only to copy or replace a reference.
  std::timed_mutex securityLock_;
  std::mutex byPassLock_;
  std::mutex profilesLock_;
  mutable std::mutex stateLock_;
  std::shared_ptr<const TSecurityState> security_;
  std::shared_ptr<const TByPassRules> byPassRules_;
  std::shared_ptr<const TDefaultProfile> defaultProfile_;
  std::shared_ptr<TProfileCaches> profileCaches_;
  // --- Dispatch and error answers (Source/Server/Dispatch: XMLAppDispatch.cpp,
  // XMLAppCollectionDispatch.cpp, XMLAppExceptions.cpp)
  //
  // A request enters with DispatchRequest, waits in its pool's WaitingQueue for a free
  // collection (the pool's Semaphore, one count per free collection, taken with try_acquire_for),
  // runs its chain of actions on that collection, on the caller's thread or on the collection's
  // own dispatch thread (TXMLCollectionThread), commits and closes the collection's data
  // sources, queues its asynchronous sub-requests and gives the collection back. What fails is
  // offered to the collection's OnException event, then answered by HandleException. Every named
  // operation pushes its name on the request's call stack while CallStackOn is set and hands the
  // same name to the request's LogError when an error passes through it. Any number of host
  // threads may dispatch at once.
 public:
  // The entry of one request from the host: the action (when given) upper-cased into the
  // context value Action and the request's action; Request.RemoteAddr/RemoteHost
  // "127.0.0.1"/"localhost" where the context has none; NextAction and ExceptionAction empty;
  // the request gets InitParams and its context the GlobalParams fall-back; a "RequestStart"
  // log line; the pool that serves the action (FindActionPool, else the first pool). Never
  // raises: a failure goes to HandleException unless the context value ZOLT_RaiseException is
  // "1" (then it is dropped and nothing is answered). The host sends the response afterwards.
  void DispatchRequest(IXMLRequest2* request, std::string_view action);
  // Waits for a collection of pool, dispatches on it and gives it back on every path. Raises
  // "XMLCollection is nil" and what the wait and the dispatch raise, unless the collection's
  // OnException event handles it; the data sources are committed (unless the init parameter
  // ZOLT_ForceCommit is "0") and closed (unless KeepConnection) after a failed dispatch too.
  void GetAvailableXMLCollectionAndDispatchRequest(TXMLCollectionPool& pool, IXMLRequest2* request,
                                                   bool& handled);
  // A free collection of pool, acquired for request; the request waits in the pool's
  // WaitingQueue meanwhile and leaves it on every path. A synchronous request waits at most its
  // MaxWaitingTime in all (EZOLTExit "WAIT_TIMEOUT" or "Timeout"); an asynchronous one waits
  // as long as it takes, in passes of its waiting time, unless it is killed (EZOLTExit
  // "RequestKilled", also for a synchronous one that finds itself killed once woken). A wait
  // that ends without a collection raises "Unavailable Module".
  TXMLCollection* GetAvailableXMLCollection(TXMLCollectionPool& pool, IXMLRequest2* request);
  // ExecuteAsync(request, its context value Action) for each request of the list, in order;
  // nothing for none.
  void ExecuteQueuedAsyncRequests(const IXMLRequest2::TAsyncRequests* requests);
  // Runs request on collection, which the request has acquired: initialisation when needed,
  // the shared script objects (unless ZOLT_UseActiveScript is "0"), the dynamic databases
  // (ZOLT_DynamicDatabases "1": "Databases file not found: <file>", "Database not found:
  // <name>"), the collection's BeforeDispatch, authentication, the watched service files, then
  // the chain of actions (NextAction) with authorization, the modules' Before/AfterDispatch
  // and the collection's AfterDispatch. Raises EZOLTExit
  // "BLANK_ACTION_AT_XMLCOLLECTIONDISPATCHREQUEST", the request error
  // CIRCULAR_DISPATCH_DETECTED and EZOLTExit "Component "<action>" not found." (unless another
  // pool serves the action and ZOLT_PoolRedirect is "1": the dispatch then ends with Action
  // set). handled ends true when an action ran or an event handled the request.
  void XMLCollectionDispatchRequest(TXMLCollection* collection, IXMLRequest2* request,
                                    bool& handled);
  // Turns a failure of request's dispatch into an answer and a log: the application's
  // OnException event may take it; an EZOLTExit, or any failure while the context value
  // ZOLT_FormError is "0", gets the short answer (SOAP fault, Error document or HTML page by
  // ZOLT_OutputFormat) and no log; any other gets the ExceptionClass header, the exception
  // document (through the ZOLTAdm pool's FormError page when it can be shown, else as
  // text/xml; the InitParams and Cookies dumps only for a supervisor), the error log file
  // under ZOLT_LogDir (unless ZOLT_SaveEventLog is "0") and the system log (ZOLT_SaveEventLogNT
  // "1"). Values of names holding "password", and ZOLT_Session, show as "..." everywhere.
  // Unless the event took it over, the answer's status becomes 404 for an action without
  // component (or a blank one), 503 for a wait that ended without a collection or a killed
  // request, 500 for anything else; a status of 400 or more set before stays. Never raises.
  void HandleException(const std::exception& error, IXMLRequest2* request) noexcept;
  // message as an error answer shows it to the request's caller: whole to the supervisor; to
  // anyone else with file names relative to RootPath (other folders left out) and without the
  // source lines that parse errors quote.
  std::string ShownMessage(std::string_view message, IXMLRequest2& request) const;
  // Writes text as 8-bit XML declared ISO-8859-15 to fileName below the init parameter
  // ZOLT_LogDir, itself below RootPath unless absolute, while the day's records stay within
  // ErrorLogBytesPerDay, those of request errors within half of it (Dispatch/ErrorLogBudget.h):
  // past it the record is not written and only counted. A file that cannot be written is told on
  // standard error and in the trace; it does not raise.
  void WriteRequestErrorLog(IXMLRequest2* request, std::string_view text,
                            std::string_view fileName);
  // Set by the host's start-up.
  uint64_t ErrorLogBytesPerDay = 64 * 1024 * 1024;
  // The loaded Databases file (none before the first dynamic dispatch); a dispatch keeps its
  // own reference while it reads, so a concurrent reload frees nothing in use.
  platform::automation::Ref<IXMLCursor> CurrentDatabasesDocument() const;
  // The socket of the system log that ZOLT_SaveEventLogNT "1" writes to.
  std::string EventLogSocket = platform::os::TEventLog::kDefaultSocket;

 private:
  // The inner steps of the dispatch, named after them in the call stack and the traces.
  TXMLCollection* WaitForAvailableXMLCollection(TXMLCollectionPool& pool, IXMLRequest2* request);
  // Under the pool's Lock: an Enabled collection not Acquired that AcquireXMLCollection takes,
  // the first in list order that last ran on the calling thread, else the first in list order;
  // a Suspended one only when every Enabled collection of the pool is; none when there is none.
  TXMLCollection* InternalGetAvailableXMLCollection(TXMLCollectionPool& pool,
                                                    IXMLRequest2* request);
  void ForceCommitAndCloseNeededDataSources(TXMLCollection* collection, IXMLRequest2* request);
  // The collection's OnException event: components (the first that handles it ends the
  // event), handlers (the first that handles it ends the list), then the hooks.
  void DoException(TXMLCollection* collection, IXMLRequest2* request, const std::exception& error,
                   bool& handled);
  void ConnectDynamicDatabases(TXMLCollection* collection, IXMLRequest2* request);
  void CheckXMLServicesFile(TXMLCollection* collection, IXMLRequest2* request);
  void ExecuteXMLCollectionBeforeDispatch(TXMLCollection* collection, IXMLRequest2* request,
                                          bool& handled);
  void ExecuteXMLCollectionAfterDispatch(TXMLCollection* collection, IXMLRequest2* request);
  void ExecuteXMLModuleBeforeDispatch(TXMLCollection* collection, IXMLRequest2* request,
                                      TXMLModule* module, bool& handled);
  void ExecuteXMLModuleAfterDispatch(TXMLCollection* collection, IXMLRequest2* request,
                                     TXMLModule* module, bool& handled);
  void ExecuteActionComponent(IXMLRequest2* request, TXMLModule* module, TComponent* component);
  // The short answers and the full treatment of HandleException.
  void AnswerBriefly(const std::exception& error, IXMLRequest2* request);
  void AnswerInFull(const std::exception& error, IXMLRequest2* request);
  // What the login refusal page says for a refusal code: the application's message for it in
  // the caller's language, else the code.
  std::string RefusalText(const std::string& code, IXMLRequest2& request);
  // Reports message to the system log, opening it on first use.
  void ReportEventLog(std::string_view message);

  // Swaps of DatabasesDocument and DatabasesFileAge.
  mutable std::mutex databasesLock_;
  // The system log of the error answers, opened on first use (ZOLT_SaveEventLogNT "1"); a
  // failed opening is tried again at the next failure.
  std::mutex eventSourceLock_;
  std::unique_ptr<platform::os::TEventLog> eventSource_;
  TErrorLogBudget errorLogBudget_;
};

namespace XMLApp {

// The main configuration file of the program programFileName: the first that exists of the
// program's name with the extension ".xml", "XMLServer.xml" and "Config.xml", in the program's
// folder. Raises "Cannot find any main configuration file " + the last name tried.
std::string FindMainConfigurationFile(std::string_view programFileName);

// The folder that relative configuration paths count from (with its '/'): the application's
// base folder, or the program's when there is no application or it has none.
std::string ProgramFolder();

// The local date and time at which this unit was initialised.
platform::os::TDateTime ApplicationStartTime();

// The application's ExpandParams (only the context's values before there is an application).
std::string ExpandParams(std::string_view text, IXMLContext* context);
std::string DoExpandParams(std::string_view text, IXMLContext* context);

// text with each {$Name} macro replaced by value(macro), macro being its whole text "{$Name}";
// the text around the macros stays as written.
template <class Value>
std::string ReplaceMacros(std::string_view text, Value&& value) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t start = text.find("{$", pos);
    if (start == std::string_view::npos) break;
    const size_t end = text.find('}', start + 2);
    if (end == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    out.append(value(text.substr(start, end - start + 1)));
    pos = end + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// text with each {$Name} macro replaced by its value (the rules of ExpandParams) passed through
// escape; the text around the macros stays as written. For values put into a script string, an
// attribute, a directory name or filter.
template <class Escape>
std::string ExpandParamsEscaped(std::string_view text, IXMLContext* context, Escape&& escape) {
  return ReplaceMacros(
      text, [&](std::string_view macro) { return escape(ExpandParams(macro, context)); });
}

// The value of one macro name by the sources ExpandParams reads, and whether it came from the
// configuration (InitParams or Aliases, written by the administrator) rather than from the
// request's context: callers that build SQL or file names from a value trust only the former.
struct TMacroValue {
  std::string Text;
  bool Configuration = false;
};
TMacroValue ResolveMacro(std::string_view name, IXMLContext* context);

// The application's WriteTrace (with the system clock before there is an application).
void WriteTrace(std::string_view name, std::string_view message);

// The first element of cursor's selection (xpath) whose Name child is name, compared as a
// literal; none when there is none.
platform::automation::Ref<IXMLCursor> FindByName(const IXMLCursor& cursor, std::string_view xpath,
                                                 std::string_view name);

// A module's name from its class's registry entry: without a unit prefix ("Unit.TdmdX"), and
// without the T of a native class (TXMLUtilsWM gives XMLUtilsWM).
std::string ModuleNameOf(const TModuleClassItem& item);

}  // namespace XMLApp

// The application of this process; none before start-up and after shut-down.
extern TXMLApplication* XMLApplication;

namespace XMLApp {

// Whether IXMLCollection::GetXMLCache gives the application's cache, which every collection
// shares, rather than a collection's own.
inline bool XMLCacheShared() {
  return XMLApplication != nullptr && XMLApplication->SharedDocumentCache;
}
// The shared cache's lock, held for a scope, while shared; nothing for a collection's own cache,
// which only its current request uses.
inline std::optional<std::unique_lock<std::mutex>> LockXMLCache(bool shared) {
  if (!shared) return std::nullopt;
  return std::unique_lock<std::mutex>(XMLApplication->XMLCacheLock);
}

}  // namespace XMLApp

}  // namespace zolt
