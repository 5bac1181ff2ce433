#pragma once
// IXMLCollection / IXMLCollection2: the collection as scripts (IXMLCollection, by name through
// its dispatch table), and as modules, action components, services, grams and instructions see
// it (IXMLCollection2). A collection is one worker's set of modules, data sources, queries,
// services and script hosts, serving one request at a time; everything here is called on the
// thread of that request, and nothing takes a lock. Methods throw; through the dispatch side
// only the message of a failure crosses.
//
// The methods are declared in the order of the collection's slots: the 28 script-visible ones,
// then the 45 plain ones. TXMLCollection (XMLCollection.h) implements them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Component.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLDispatch.h"
#include "Source/Core/XMLRequest.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Ref.h"

namespace zolt {

class IDacDatabase;
class IDacQuery;
class ISoapOperation;
class IXSLProc;
class TDacDatabase;
class TDacQuery;
class TWideStrings;
class TXMLModule;
struct TScriptEvent;
// The service of an action component and the XMLGram interpreter, as their senders are seen.
class IXMLService;
class IXMLGram;

// The procedure DBForEachProc calls once per row, after the row is copied into the context;
// data is passed on unchanged.
using TDBForEachProc = std::function<void(TDacQuery& query, IXMLContext& context, void* data)>;

// The collection's event slots (the index of EventHandlers, ScriptEventBindings and their
// module lists).
enum class TXMLCollectionEvent {
  AfterDispatch,
  BeforeDispatch,
  OnAuthenticate,
  OnAuthorize,
  OnByPass,
  OnException,
  OnExecuteXMLService,
  OnInitialize
};
inline constexpr int kCollectionEventCount = 8;

class IXMLCollection : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // Runs the named query (plain name, or module "." query) as a statement, its parameters
  // bound from the current request's context.
  virtual void DBBatch(std::string_view queryName) = 0;
  // Opens the named query with parameters from the context and copies its current row into it.
  virtual void DBExtract(std::string_view queryName) = 0;
  // Copies the current row of an open driver query into the context.
  virtual void DBFetch(IDacQuery* query) = 0;
  // Runs the service of action component serviceName for the current request.
  virtual void Execute(std::string_view serviceName) = 0;
  // Runs that service on the given documents, writing into outputDoc; returns its output.
  virtual IXMLCursor::Ref Execute2(std::string_view serviceName, const IXMLCursor::Ref& inputDoc,
                                   const IXMLCursor::Ref& outputDoc) = 0;
  // Runs the SOAP operation name of the collection with the context's values.
  virtual void ExecuteSoapOperation(std::string_view name) = 0;
  // Runs the one instruction of the service's gram that the dotted instructionPath selects.
  virtual void ExecuteXMLInstruction(std::string_view serviceName, std::string_view instructionPath,
                                     const IXMLCursor::Ref& input,
                                     const IXMLCursor::Ref& output) = 0;
  // GetXMLService, but an unknown service raises "XMLService "<name>" does not exist.".
  virtual platform::automation::Ref<IXMLService> FindXMLService(std::string_view name) = 0;
  // The driver connection of data source name (empty: the default); none when absent.
  virtual platform::automation::Ref<IDacDatabase> GetDatabase(std::string_view name) = 0;
  // The number of the collection's data sources.
  virtual int GetDatabaseCount() = 0;
  // The driver connection of data source index; none when it has none.
  virtual platform::automation::Ref<IDacDatabase> GetDatabaseNo(int index) = 0;
  // The driver query of the named query, prepared first when it is not.
  virtual platform::automation::Ref<IDacQuery> GetQuery(std::string_view name) = 0;
  // The SOAP operation registered under name; none when absent.
  virtual platform::automation::Ref<ISoapOperation> GetSoapOperation(std::string_view name) = 0;
  // The service of action component name; none when there is no such action component.
  virtual platform::automation::Ref<IXMLService> GetXMLService(std::string_view name) = 0;
  // The XML held in context value contextValueName turned into context values.
  virtual void Pivot(std::string_view contextValueName) = 0;
  // The context values of the comma text fieldNames written into the XML held in
  // contextValueName.
  virtual void Unpivot(std::string_view fieldNames, std::string_view contextValueName) = 0;
  // The XML cache: the application's map (XMLApplication->SharedDocumentCacheMap, used under
  // XMLApplication->XMLCacheLock) when the application shares one cache among its collections,
  // else the collection's own map, which only its current request uses.
  virtual platform::automation::Ref<IXMLContext2> GetXMLCache() = 0;
  // The request the collection is serving; none between requests.
  virtual platform::automation::Ref<IXMLRequest2> GetXMLRequest() = 0;
  // The collection's map of loaded style sheets: key the expanded path, value the file's age,
  // object the IXSLProc.
  virtual platform::automation::Ref<IXMLContext2> GetXSLCache() = 0;
  // A new empty cursor.
  virtual IXMLCursor::Ref CreateXMLCursor() = 0;
  // A new style-sheet processor.
  virtual platform::automation::Ref<IXSLProc> CreateXSLProc() = 0;
  // Queues action as an asynchronous sub-request of the current request.
  virtual void ExecuteAsync(std::string_view action) = 0;
  // Pivot limited to the fields (name=alias items) of the comma text fields.
  virtual void PivotFields(std::string_view contextValueName, std::string_view fields) = 0;
  // Runs service serviceName once per row of the named query.
  virtual void DBForEach(std::string_view queryName, std::string_view serviceName) = 0;
  // Drops the object of entry key of the XML cache; the entry stays.
  virtual void ResetCache(std::string_view key) = 0;
  // Opens the profile section name; closes the last one opened.
  virtual void BeginProfile(std::string_view name) = 0;
  virtual void EndProfile() = 0;
  // text with its {$Name} macros expanded over the current request's context; text unchanged
  // without a request.
  virtual std::string ExpandParams(std::string_view text) = 0;
};

class IXMLCollection2 : public IXMLCollection {
 public:
  // Makes sure fileName is loaded into the language's script host, reloading changed files.
  virtual void AddCode(std::string_view language, std::string_view moduleName,
                       std::string_view methodName, std::string_view fileName) = 0;
  // Registers module (a TXMLModule, or another component that only has its own components
  // registered) and its components. Raises "TXMLCollection.Add - Module is nil" for none.
  virtual void Add(TComponent* module) = 0;
  // Loads code into the language's script host.
  virtual void InternalAddCode(std::string_view language, std::string_view moduleName,
                               std::string_view methodName, std::string_view code,
                               std::string_view fileName) = 0;
  // Calls proc with data once per row of the named query.
  virtual void DBForEachProc(std::string_view queryName, const TDBForEachProc& proc,
                             void* data) = 0;
  // Runs, in order, the hooks the application binds to signature, with the caller's cursors
  // (input and output may be none); nothing when it binds none. A hook answers a Before event
  // by setting the context value signature + ".Skip" (".Handled") to "1".
  virtual void ExecuteHooks(std::string_view signature, const IXMLCursor::Ref& input,
                            const IXMLCursor::Ref& output) = 0;
  // Runs the script procedure methodName of the module moduleName of the language's script
  // host, loading fileName into that module when needed, with params as its arguments (objects
  // as their per-call adapters), by reference: what the procedure assigns to this[i] is in
  // params[i] afterwards.
  virtual void ExecuteMethod(std::string_view language, std::string_view moduleName,
                             std::string_view methodName, std::string_view fileName,
                             std::vector<platform::automation::TVariant>& params) = 0;
  // The timing of the collection's handlers of AfterDispatch, OnAuthenticate, OnAuthorize,
  // BeforeDispatch and OnByPass.
  virtual TStats& GetAfterDispatchStats() = 0;
  virtual TStats& GetOnAuthenticateStats() = 0;
  virtual TStats& GetOnAuthorizeStats() = 0;
  virtual TStats& GetBeforeDispatchStats() = 0;
  virtual TStats& GetOnByPassStats() = 0;
  // The collection's one query of statement with paramTypes on data source dataSource (empty:
  // the default), created on first use; the collection owns it.
  virtual TDacQuery* GetSharedQuery(std::string_view dataSource, std::string_view statement,
                                    std::string_view paramTypes) = 0;
  // The component registered under name (any module, any case); none when absent.
  virtual TComponent* GetComponent(std::string_view name) = 0;
  virtual int GetComponentCount() = 0;
  // The component of index, in registration order.
  virtual TComponent* GetComponentNo(int index) = 0;
  // The data source of that name (compared without regard to case); the empty name gives the
  // first one. None when there is no such data source.
  virtual TDacDatabase* GetDacDatabase(std::string_view name) = 0;
  // The data source of index, in registration order.
  virtual TDacDatabase* GetDacDatabaseNo(int index) = 0;
  // The next per-call adapter, named name, forwarding to dispatch; the script receives it in
  // place of the object.
  virtual platform::automation::Ref<platform::automation::IDispatch> GetDispatchAdapter(
      std::string_view name,
      const platform::automation::Ref<platform::automation::IDispatch>& dispatch) = 0;
  // The shared adapter name, re-targeted to dispatch.
  virtual platform::automation::Ref<platform::automation::IDispatch> GetDispatchAdapterShared(
      std::string_view name,
      const platform::automation::Ref<platform::automation::IDispatch>& dispatch) = 0;
  // The handlers bound to event slot eventIndex, in binding order, and the module of each.
  virtual int GetEventHandlerCount(int eventIndex) = 0;
  virtual TMethod GetEventHandler(int eventIndex, int index) = 0;
  virtual std::string GetEventHandlerModule(int eventIndex, int index) = 0;
  // The module of that name; none when the collection has no such module.
  virtual TXMLModule* GetModule(std::string_view name) = 0;
  virtual int GetModuleCount() = 0;
  // The module of index, in registration order.
  virtual TComponent* GetModuleNo(int index) = 0;
  // The three initialisation flags.
  virtual bool GetNeedToInitialize() = 0;
  virtual bool GetNeedToInitializeDataSources() = 0;
  virtual bool GetNeedToInitializeModules() = 0;
  // Profile section name -> its TStats (in the entry's flags; the collection owns them).
  virtual platform::automation::Ref<IXMLContext2> GetProfileStats() = 0;
  // The name of the pool that owns the collection.
  virtual std::string GetPoolName() = 0;
  // The query module "." query, or the named query of that plain name; none when absent.
  virtual TDacQuery* GetDacQuery(std::string_view name) = 0;
  // The script bindings of event slot eventIndex, and the module of each.
  virtual int GetScriptEventCount(int eventIndex) = 0;
  virtual TScriptEvent GetScriptEvent(int eventIndex, int index) = 0;
  virtual std::string GetScriptEventModule(int eventIndex, int index) = 0;
  // XMLGram file name -> the prepared gram that the Import instruction stores there (a TXMLGram*
  // in the entry's flags; the collection destroys them when it is freed). Created empty on
  // first use.
  virtual platform::automation::Ref<IXMLContext2> GetXMLGramCache() = 0;
  // The index the next per-call dispatch adapter gets.
  virtual int GetDispatchAdapterIndex() = 0;
  // Module "." component -> the collection-event components found on the modules.
  virtual TWideStrings& GetXMLCollectionEvents() = 0;
  // Creates the five shared adapters once.
  virtual void InitializeDispatchShared() = 0;
  // Reads the data sources and modules of the configuration as the flags ask, then clears the
  // flags; an error leaves them set.
  virtual void Initialize(IXMLRequest2* request, const IXMLCursor::Ref& configDoc,
                          const IXMLCursor::Ref& modulesDoc) = 0;
  // Re-reads the service and query files of module whose ages changed.
  virtual void InitializeExtModule(IXMLRequest2* request, TComponent* module) = 0;
  // Drops every script host and the list of loaded files.
  virtual void ResetScripts() = 0;
  // Detaches the per-call adapters from fromIndex on; the next one gets fromIndex again.
  virtual void ReleaseDispatchAdapters(int fromIndex) = 0;
  // Sets or clears the re-initialisation flag alone.
  virtual void SetNeedToInitialize(bool value) = 0;
  // Sets or clears the flag of data sources (modules); setting it also sets NeedToInitialize.
  virtual void SetNeedToInitializeDataSources(bool value) = 0;
  virtual void SetNeedToInitializeModules(bool value) = 0;
};

}  // namespace zolt
