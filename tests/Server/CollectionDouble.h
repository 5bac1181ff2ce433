#pragma once
// A collection for the tests of modules, components, script events, grams and services: it holds
// named modules, action components, event components, data sources and a current request, hands
// out per-call adapters that record their names and targets, records every script procedure it
// is asked to run (or forwards it to a real script host), runs a table of hooks per event
// signature, runs its components' services for Execute2 and records the actions it is asked to
// queue. It is no collection of the product: the real one needs the engine that these tests
// build first.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Source/Core/XMLHashMap.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/os/AsciiCase.h"
#include "tests/Server/CollectionDoubleBase.h"

namespace zolt::testsupport {

using platform::automation::IDispatch;
using platform::automation::Ref;
using platform::automation::TVariant;

// An object with no members of its own: what the doubles below need of the dispatch side.
class TMemberlessDispatch : public platform::automation::TInterfacedObject<IDispatch> {
 public:
  std::optional<platform::automation::TDispatchMember> FindMember(std::string_view) const override {
    return {};
  }
  std::vector<platform::automation::TDispatchMember> Members() const override { return {}; }
  TVariant Invoke(std::string_view name, platform::automation::TInvokeKind,
                  const std::vector<TVariant>&) override {
    throw platform::automation::EDispatchError("Unknown name " + std::string(name));
  }
};

// A per-call adapter: the object the script receives in place of target.
class TAdapterDouble : public TMemberlessDispatch {
 public:
  TAdapterDouble(std::string name, Ref<IDispatch> target)
      : Name(std::move(name)), Target(std::move(target)) {}
  std::string Name;
  Ref<IDispatch> Target;  // none once released
};

// A plain object, seen by scripts through its dispatch side.
class TObjectDouble : public TMemberlessDispatch {};

class TCollectionDouble : public TCollectionDoubleBase {
 public:
  struct TCall {
    std::string Language, Module, MethodName, FileName;
    std::vector<TVariant> Params;
  };

  // A hook: what one hook bound to a signature does with the caller's cursors.
  using THook = std::function<void(const IXMLCursor::Ref& input, const IXMLCursor::Ref& output)>;
  // A script host standing in for the collection's: runs the procedure for ExecuteMethod.
  using TScriptRunner = std::function<void(std::string_view language, std::string_view moduleName,
                                           std::string_view methodName, std::string_view fileName,
                                           std::vector<TVariant>& params)>;

  Ref<IXMLRequest2> GetXMLRequest() override { return Request; }
  std::string ExpandParams(std::string_view text) override {
    if (!Request) return std::string(text);
    return XMLApp::ExpandParams(text, Request->Context().get());
  }
  int GetDatabaseCount() override { return static_cast<int>(Databases.size()); }
  // The application's map while it shares one, as the collection chooses.
  Ref<IXMLContext2> GetXMLCache() override {
    if (XMLApplication != nullptr && XMLApplication->SharedDocumentCache)
      return XMLApplication->SharedDocumentCacheMap;
    return DocumentCache;
  }
  Ref<IXMLContext2> GetXSLCache() override { return XSLCache; }
  IXMLCursor::Ref Execute2(std::string_view xmlServiceName, const IXMLCursor::Ref& inputDoc,
                           const IXMLCursor::Ref& outputDoc) override {
    return FindXMLService(xmlServiceName)->Execute2(inputDoc, outputDoc);
  }
  // Recorded only: the asynchronous thread belongs to the application's dispatch.
  void ExecuteAsync(std::string_view xmlServiceName) override {
    AsyncActions.emplace_back(xmlServiceName);
  }
  Ref<IXMLService> FindXMLService(std::string_view name) override {
    auto* component = dynamic_cast<TCustomXMLComponent*>(GetComponent(name));
    if (component == nullptr)
      throw Exception("TXMLCollection.FindXMLService - Unknown XMLService: " + std::string(name));
    return Ref<IXMLService>(&component->Service());
  }
  TComponent* GetComponent(std::string_view name) override {
    const auto found = Components.find(platform::os::AsciiUpperCase(std::string(name)));
    return found == Components.end() ? nullptr : found->second;
  }
  Ref<IXMLContext2> GetXMLGramCache() override {
    if (!GramCache) GramCache = platform::automation::MakeRef<TXMLHashMap>();
    return GramCache;
  }
  TDacDatabase* GetDacDatabase(std::string_view name) override {
    if (name.empty()) return Databases.empty() ? nullptr : Databases.front();
    for (TDacDatabase* database : Databases)
      if (platform::os::AsciiUpperCase(database->Name()) ==
          platform::os::AsciiUpperCase(std::string(name)))
        return database;
    return nullptr;
  }
  TDacQuery* GetDacQuery(std::string_view name) override {
    const auto found = Queries.find(platform::os::AsciiUpperCase(std::string(name)));
    return found == Queries.end() ? nullptr : found->second;
  }
  TDacQuery* GetSharedQuery(std::string_view dataSource, std::string_view statement,
                            std::string_view paramTypesText) override {
    TWideStrings lines;
    lines.SetText(statement);
    for (const auto& query : SharedQueries)
      if (query->SQL().Text() == lines.Text()) return query.get();
    auto query = std::make_unique<TDacQuery>();
    query->SetName("Shared" + std::to_string(SharedQueries.size() + 1));
    query->SetDatabase(GetDacDatabase(dataSource));
    query->ParamTypes().SetText(paramTypesText);
    query->SQL().SetText(statement);
    return SharedQueries.emplace_back(std::move(query)).get();
  }
  // Makes query a query of the collection under name (a module's "<module>.<component>").
  void AddQuery(const std::string& name, TDacQuery* query) {
    Queries[platform::os::AsciiUpperCase(name)] = query;
  }
  void ExecuteHooks(std::string_view signature, const IXMLCursor::Ref& input,
                    const IXMLCursor::Ref& output) override {
    const auto found = Hooks.find(platform::os::AsciiUpperCase(std::string(signature)));
    if (found == Hooks.end()) return;
    HookRuns.emplace_back(signature);
    for (const THook& hook : found->second) hook(input, output);
  }
  // Binds a hook to signature, here and in the application's event map.
  void AddHook(const std::string& signature, THook hook) {
    Hooks[platform::os::AsciiUpperCase(signature)].push_back(std::move(hook));
    if (XMLApplication != nullptr) XMLApplication->AddEvent(signature);
  }
  TXMLModule* GetModule(std::string_view name) override {
    const auto found = Modules.find(platform::os::AsciiUpperCase(std::string(name)));
    return found == Modules.end() ? nullptr : found->second;
  }
  void SetNeedToInitialize(bool value) override { NeedToInitialize = value; }
  int GetDispatchAdapterIndex() override { return AdapterIndex; }
  Ref<IDispatch> GetDispatchAdapter(std::string_view name,
                                    const Ref<IDispatch>& dispatch) override {
    auto adapter = platform::automation::MakeRef<TAdapterDouble>(std::string(name), dispatch);
    if (static_cast<int>(Adapters.size()) <= AdapterIndex) Adapters.resize(AdapterIndex + 1);
    Adapters[AdapterIndex++] = adapter;
    return adapter;
  }
  void ReleaseDispatchAdapters(int fromIndex) override {
    Releases.push_back(fromIndex);
    for (size_t i = fromIndex; i < Adapters.size(); ++i)
      if (Adapters[i]) Adapters[i]->Target = nullptr;
    AdapterIndex = fromIndex;
  }
  void ExecuteMethod(std::string_view language, std::string_view moduleName,
                     std::string_view methodName, std::string_view fileName,
                     std::vector<TVariant>& params) override {
    Calls.push_back({std::string(language), std::string(moduleName), std::string(methodName),
                     std::string(fileName), params});
    if (!FailWith.empty()) throw Exception(FailWith);
    if (Scripts) {
      Scripts(language, moduleName, methodName, fileName, params);
      return;
    }
    params.clear();  // what a script does to its array stays with it
  }

  std::string GetPoolName() override { return PoolName; }
  TStats& GetOnAuthenticateStats() override { return OnAuthenticateStats; }
  TStats& GetOnAuthorizeStats() override { return OnAuthorizeStats; }
  TStats& GetOnByPassStats() override { return OnByPassStats; }
  int GetEventHandlerCount(int eventIndex) override {
    return static_cast<int>(EventHandlers.at(eventIndex).size());
  }
  TMethod GetEventHandler(int eventIndex, int index) override {
    return EventHandlers.at(eventIndex).at(index).second;
  }
  std::string GetEventHandlerModule(int eventIndex, int index) override {
    return EventHandlers.at(eventIndex).at(index).first;
  }
  int GetScriptEventCount(int eventIndex) override {
    return static_cast<int>(ScriptEvents.at(eventIndex).size());
  }
  TScriptEvent GetScriptEvent(int eventIndex, int index) override {
    return ScriptEvents.at(eventIndex).at(index).second;
  }
  std::string GetScriptEventModule(int eventIndex, int index) override {
    return ScriptEvents.at(eventIndex).at(index).first;
  }
  TWideStrings& GetXMLCollectionEvents() override { return XMLCollectionEvents; }

  // Binds handler (from module moduleName) or a script binding to event.
  void AddEventHandler(TXMLCollectionEvent event, const std::string& moduleName, TMethod handler) {
    EventHandlers[static_cast<int>(event)].emplace_back(moduleName, std::move(handler));
  }
  void AddScriptEvent(TXMLCollectionEvent event, const std::string& moduleName,
                      TScriptEvent binding) {
    ScriptEvents[static_cast<int>(event)].emplace_back(moduleName, std::move(binding));
  }

  void AddModule(const std::string& name, TXMLModule* module) {
    Modules[platform::os::AsciiUpperCase(name)] = module;
  }
  // Lists component under its name; its service joins this collection.
  void AddComponent(TCustomXMLComponent* component) {
    Components[platform::os::AsciiUpperCase(component->Name())] = component;
    component->Service().SetXMLCollection(this);
  }

  Ref<IXMLRequest2> Request;
  Ref<IXMLContext2> DocumentCache = platform::automation::MakeRef<TXMLHashMap>();
  std::map<std::string, TXMLModule*> Modules;
  std::map<std::string, TCustomXMLComponent*> Components;  // upper-cased name -> component
  Ref<IXMLContext2> XSLCache = platform::automation::MakeRef<TXMLHashMap>();
  Ref<IXMLContext2> GramCache;            // made on first use
  std::vector<std::string> AsyncActions;  // ExecuteAsync's names, in order
  bool NeedToInitialize = false;
  int AdapterIndex = 0;
  std::vector<Ref<TAdapterDouble>> Adapters;
  std::vector<int> Releases;
  std::vector<TCall> Calls;
  std::string FailWith;                             // ExecuteMethod raises this message when set
  TScriptRunner Scripts;                            // none: ExecuteMethod only records
  std::vector<TDacDatabase*> Databases;             // the first is the default data source
  std::map<std::string, std::vector<THook>> Hooks;  // upper-cased signature -> hooks
  std::vector<std::string> HookRuns;                // the signatures ExecuteHooks found hooks for
  std::string PoolName;
  TStats OnAuthenticateStats, OnAuthorizeStats, OnByPassStats;
  // Per event slot: (module name, handler) and (module name, script binding), in binding order.
  std::array<std::vector<std::pair<std::string, TMethod>>, 8> EventHandlers;
  std::array<std::vector<std::pair<std::string, TScriptEvent>>, 8> ScriptEvents;
  TWideStrings XMLCollectionEvents;  // key -> TCustomXMLCollectionEvents (not owned)
  std::map<std::string, TDacQuery*> Queries;  // upper-cased name -> a query kept elsewhere
  std::vector<std::unique_ptr<TDacQuery>> SharedQueries;  // in order of creation
};

}  // namespace zolt::testsupport
