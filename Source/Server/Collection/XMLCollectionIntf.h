#pragma once
// IXMLCollection / IXMLCollection2: what modules, action components and the event helpers ask of
// the collection that owns them. A collection is one worker's set of modules, data sources,
// services and script hosts, serving one request at a time; everything here is called on the
// thread of that request. Methods throw.
//
// Only the operations these callers use are declared here; the collection itself adds the rest.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Component.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLRequest.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Ref.h"

namespace zolt {

class TDacDatabase;
class TDacQuery;
class TXMLModule;
class TCustomXMLComponent;
class TCustomXMLCollectionEvents;
// The service of an action component and the XMLGram interpreter, as their senders are seen.
class IXMLService;
class IXMLGram;
struct TScriptEvent;

// The collection's event slots: the index of each slot's handlers and script bindings.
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

class IXMLCollection : public platform::automation::IInterface {
 public:
  // The request the collection is serving; none between requests.
  virtual platform::automation::Ref<IXMLRequest2> GetXMLRequest() = 0;
  // text with its {$Name} macros expanded over the current request's context; text unchanged
  // without a request.
  virtual std::string ExpandParams(std::string_view text) = 0;
  // The number of the collection's data sources.
  virtual int GetDatabaseCount() = 0;
  // The XML cache: the application's map (XMLApplication->SharedDocumentCacheMap, used under
  // XMLApplication->XMLCacheLock) when the application shares one cache among its collections,
  // else the collection's own map, which only its current request uses.
  virtual platform::automation::Ref<IXMLContext2> GetXMLCache() = 0;
  // The collection's map of loaded style sheets: key the expanded path, value the file's age,
  // object the IXSLProc.
  virtual platform::automation::Ref<IXMLContext2> GetXSLCache() = 0;

  // Runs the service of the action component xmlServiceName on the given documents (either may
  // be none) for the current request and returns its output (IXMLService::Execute2).
  virtual IXMLCursor::Ref Execute2(std::string_view xmlServiceName, const IXMLCursor::Ref& inputDoc,
                                   const IXMLCursor::Ref& outputDoc) = 0;
  // Queues the action xmlServiceName as an asynchronous sub-request of the current request, run
  // after it by the application's asynchronous thread.
  virtual void ExecuteAsync(std::string_view xmlServiceName) = 0;
  // The service of the action component name; raises when there is none.
  virtual platform::automation::Ref<IXMLService> FindXMLService(std::string_view name) = 0;
};

class IXMLCollection2 : public IXMLCollection {
 public:
  // The module of that name; none when the collection has no such module.
  virtual TXMLModule* GetModule(std::string_view name) = 0;
  // Sets or clears the collection's re-initialisation flag.
  virtual void SetNeedToInitialize(bool value) = 0;
  // The action component of that name (compared without regard to case), with its service;
  // none when absent.
  virtual TCustomXMLComponent* GetComponent(std::string_view name) = 0;
  // The collection's map of imported grams: key the full file name (with the importing service,
  // as the Import instruction keys it), integer flags the prepared gram. Created on first use
  // and kept with the collection.
  virtual platform::automation::Ref<IXMLContext2> GetXMLGramCache() = 0;

  // The index the next per-call dispatch adapter gets.
  virtual int GetDispatchAdapterIndex() = 0;
  // The next per-call adapter, named name, forwarding to dispatch; the script receives it in
  // place of the object.
  virtual platform::automation::Ref<platform::automation::IDispatch> GetDispatchAdapter(
      std::string_view name,
      const platform::automation::Ref<platform::automation::IDispatch>& dispatch) = 0;
  // Detaches the per-call adapters from fromIndex on; the next one gets fromIndex again.
  virtual void ReleaseDispatchAdapters(int fromIndex) = 0;

  // Runs the script procedure methodName of the module moduleName of the language's script
  // host, loading fileName into that module when needed, with params as its arguments (objects
  // as their per-call adapters).
  virtual void ExecuteMethod(std::string_view language, std::string_view moduleName,
                             std::string_view methodName, std::string_view fileName,
                             std::vector<platform::automation::TVariant>& params) = 0;

  // The data source of that name (compared without regard to case); the empty name gives the
  // first one. None when there is no such data source.
  virtual TDacDatabase* GetDacDatabase(std::string_view name) = 0;
  // A query component of a module ("<module>.<component>") or a query of the collection's own
  // list; none when there is no such query. The collection keeps it.
  virtual TDacQuery* GetDacQuery(std::string_view name) = 0;
  // The query of the collection's shared list whose SQL text equals statement; else a new one
  // on the data source dataSource (the empty name: the first), with the parameter types of
  // paramTypesText (name=type lines) and that SQL, added to the list. The collection keeps it.
  virtual TDacQuery* GetSharedQuery(std::string_view dataSource, std::string_view statement,
                                    std::string_view paramTypesText) = 0;
  // Runs, in order, the hooks the application binds to signature, with the caller's cursors
  // (input and output may be none); nothing when it binds none. A hook answers a Before event
  // by setting the context value signature + ".Skip" (".Handled") to "1".
  virtual void ExecuteHooks(std::string_view signature, const IXMLCursor::Ref& input,
                            const IXMLCursor::Ref& output) = 0;

  // The name of the pool the collection belongs to.
  virtual std::string GetPoolName() = 0;
  // The timings of the collection's handlers of OnAuthenticate, OnAuthorize and OnByPass.
  virtual TStats& GetOnAuthenticateStats() = 0;
  virtual TStats& GetOnAuthorizeStats() = 0;
  virtual TStats& GetOnByPassStats() = 0;
  // The handlers bound to event slot eventIndex (a TXMLCollectionEvent), in binding order, and
  // the module that supplied each.
  virtual int GetEventHandlerCount(int eventIndex) = 0;
  virtual TMethod GetEventHandler(int eventIndex, int index) = 0;
  virtual std::string GetEventHandlerModule(int eventIndex, int index) = 0;
  // The script bindings of event slot eventIndex, in binding order (copies), and the module
  // that supplied each.
  virtual int GetScriptEventCount(int eventIndex) = 0;
  virtual TScriptEvent GetScriptEvent(int eventIndex, int index) = 0;
  virtual std::string GetScriptEventModule(int eventIndex, int index) = 0;
  // The event components found on the collection's modules: the module's name, a point and the
  // component's name -> the TCustomXMLCollectionEvents component (as the item's object).
  virtual TWideStrings& GetXMLCollectionEvents() = 0;
};

}  // namespace zolt
