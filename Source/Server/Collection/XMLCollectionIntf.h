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

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLRequest.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Ref.h"

namespace zolt {

class TDacDatabase;
class TDacQuery;
class TXMLModule;
// The service of an action component and the XMLGram interpreter, as their senders are seen.
class IXMLService;
class IXMLGram;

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
};

class IXMLCollection2 : public IXMLCollection {
 public:
  // The module of that name; none when the collection has no such module.
  virtual TXMLModule* GetModule(std::string_view name) = 0;
  // Sets or clears the collection's re-initialisation flag.
  virtual void SetNeedToInitialize(bool value) = 0;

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
};

}  // namespace zolt
