// The collection loader: the collection's data sources, modules, services and queries read from
// the application's configuration documents. Every value is the text of a child element.
// Items that disappear from a file are never removed: what was read stays until the
// collection goes.

#include <memory>
#include <string>
#include <utility>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt {

namespace {

using platform::automation::MakeRef;

// A file age the loader has never read (the module's value until its file is read).
constexpr int64_t kNeverRead = -1;

bool SameText(std::string_view a, std::string_view b) {
  return WideUpperCase(a) == WideUpperCase(b);
}

void TraceDetailLine(IXMLRequest2* request, const std::string& text) {
  if (TraceDetailOn)
    TraceDetail(TraceLog.load(), XMLInstruction::Traced(request), "TXMLCollection", text);
}

// Scope words of an XMLService element; any other word is public.
TXMLServiceScope ScopeOf(const std::string& text) {
  const std::string word = WideUpperCase(text);
  if (word == "PRIVATE") return TXMLServiceScope::scPrivate;
  if (word == "PROTECTED") return TXMLServiceScope::scProtected;
  if (word == "PUBLISHED") return TXMLServiceScope::scPublished;
  return TXMLServiceScope::scPublic;
}

// The file named by the Import whose NodePath is nodePath, joined to the program's folder;
// empty without one.
std::string ImportedFile(const IXMLCursor& element, std::string_view nodePath) {
  const std::string href =
      element.GetValue("Import[NodePath=" + XMLUtils::XPathLiteral(nodePath) + "]/HRef");
  return href.empty() ? std::string() : XMLUtils::CombinePath(XMLApp::ProgramFolder(), href);
}

// Whether fileName, last read at storedAge, is to be read now; sets age to its age on disk.
bool NeedsReading(const std::string& fileName, int64_t storedAge, int64_t& age) {
  if (fileName.empty()) return false;
  if (!XMLCursor::CheckFileAgeOn && storedAge != kNeverRead) return false;
  age = XMLUtils::FileAge64(fileName);
  return storedAge == kNeverRead || age != storedAge;
}

// Whether a data source's Params hold the configured list. Opening a database adds SQLFormat=TEXT
// to its Params, so the list is also compared as an open leaves it; otherwise every
// re-initialisation would drop the connection of an unchanged data source.
bool SameParams(const TWideStrings& current, const TWideStrings& configured) {
  if (current.Text() == configured.Text()) return true;
  TWideStrings opened;
  opened.Assign(configured);
  opened.SetValues("SQLFormat", "TEXT");
  return current.Text() == opened.Text();
}

// The file fileName loaded, on its top element.
IXMLCursor::Ref LoadDocument(const std::string& fileName) {
  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  document->Load(fileName);
  return document;
}

// A list holding text's lines, to compare with a component's list.
bool SameLines(const TWideStrings& list, std::string_view text) {
  TWideStrings lines;
  lines.SetText(text);
  return list.Equals(lines);
}

}  // namespace

// --- Entry points

void TXMLCollection::Initialize(IXMLRequest2* request, const IXMLCursor::Ref& configDoc,
                                const IXMLCursor::Ref& modulesDoc) {
  if (!NeedToInitialize) return;
  const bool hasPools = XMLApplication != nullptr && XMLApplication->PoolsDocument &&
                        XMLApplication->PoolsDocument->Select("Pool")->Count() > 0;
  if (NeedToInitializeDataSources) InitializeDataSources(request, configDoc, hasPools);
  if (NeedToInitializeModules) InitializeModules(request, modulesDoc, hasPools);
  // Only a complete pass clears the flags, so a failed one is tried again by the next request.
  NeedToInitialize = false;
  NeedToInitializeDataSources = false;
  NeedToInitializeModules = false;
}

void TXMLCollection::InitializeExtModule(IXMLRequest2* request, TComponent* module) {
  auto* xmlModule = dynamic_cast<TXMLModule*>(module);
  if (xmlModule == nullptr) return;
  InitializeXMLServices(request, *xmlModule);
  InitializeQueries(*xmlModule);
}

bool TXMLCollection::PassesPoolFilter(const IXMLCursor::Ref& element, bool hasPools,
                                      bool isModule) const {
  const IXMLCursor::Ref pools = element->Select("Pools");
  if (pools->Count() > 0) {
    // Pool names compare without regard to case, as the application finds its pools.
    const IXMLCursor::Ref named = pools->Select("Pool");
    for (named->First(); !named->Eof(); named->Next())
      if (SameText(named->GetValue("Name"), PoolName)) return true;
    return false;
  }
  if (hasPools) return SameText(PoolName, "User");
  return SameText(PoolName, "User") || SameText(PoolName, "Async") ||
         (isModule && SameText(PoolName, "ZOLTAdm"));
}

// --- Data sources

void TXMLCollection::InitializeDataSources(IXMLRequest2* request, const IXMLCursor::Ref& configDoc,
                                           bool hasPools) {
  if (!configDoc) return;
  try {
    const IXMLCursor::Ref dataSources = configDoc->Select("DataSource");
    for (dataSources->First(); !dataSources->Eof(); dataSources->Next())
      if (PassesPoolFilter(dataSources, hasPools, false))
        InitializeDataSource(request, dataSources);
  } catch (const Exception&) {
    if (request != nullptr) request->LogError("TXMLCollection.InitializeDataSources");
    throw;
  }
}

void TXMLCollection::InitializeDataSource(IXMLRequest2*, const IXMLCursor::Ref& element) {
  const std::string name = element->GetValue("Name");
  if (name.empty())
    throw Exception(
        "TXMLCollection.InitializeExtDataSources.InitializeDataSource - Missing \"Name\" in a "
        "\"DataSource\" section");
  const std::string middleware = element->GetValue("Middleware");
  TWideStrings params;
  if (const IXMLCursor::Ref list = element->Select("Params"); list->Count() > 0)
    XMLUtils::ParamsToStrings(params, *list);

  TDacDatabase* database = GetDacDatabase(name);
  if (database == nullptr) {
    TComponentPtr<TDacDatabase> created(new TDacDatabase(nullptr));
    created->SetName(name);
    database = created.get();
    ownDataSources_.push_back(std::move(created));
    AddComponent(database, "");
  }
  if (WideUpperCase(element->GetValue("ConnectionPool")) == "1") database->PoolEnabled = true;
  if (database->Middleware() != middleware || !SameParams(database->Params(), params)) {
    database->SetConnected(false);
    database->SetMiddleware(middleware);
    database->SetParams(params);
  }
  if (WideUpperCase(element->GetValue("Connected")) != "FALSE" && !database->GetConnected())
    database->SetConnected(true);
  const std::string systemTables = params.Values("UseSystemTables");
  if (XMLApplication != nullptr && XMLApplication->SystemTables && !systemTables.empty())
    DAC::LoadSystemTables(XMLApplication->SystemTables, systemTables, *database);
}

// --- Modules

void TXMLCollection::InitializeModules(IXMLRequest2* request, const IXMLCursor::Ref& modulesDoc,
                                       bool hasPools) {
  if (!modulesDoc) return;
  try {
    const IXMLCursor::Ref modules = modulesDoc->Select(".//XMLModule");
    for (modules->First(); !modules->Eof(); modules->Next())
      if (PassesPoolFilter(modules, hasPools, true)) InitializeModule(request, modules);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLCollection.InitializeModules");
  }
}

void TXMLCollection::InitializeModule(IXMLRequest2* request, const IXMLCursor::Ref& element) {
  const std::string name = element->GetValue("Name");
  try {
    if (name.empty())
      throw Exception("Missing \"Name\" in XMLModule config for XMLModule : " +
                      element->NodeName());
    const std::string xmlPath = element->GetValue("XMLPath");

    TXMLModule* module = nullptr;
    if (const int index = Modules.IndexOf(name); index >= 0) {
      auto* registered = dynamic_cast<TComponent*>(Modules.Objects(index));
      module = dynamic_cast<TXMLModule*>(registered);
      if (module == nullptr) {
        // A component registered as a module only has queries to re-bind.
        InitializeModuleQueries(registered);
        return;
      }
      if (module->XMLPath() != xmlPath) module->SetXMLPath(xmlPath);
      InitializeModuleQueries(module);
    } else {
      TComponentPtr<TXMLModule> created(TXMLModule::StaticClass().CreateModule(nullptr));
      created->SetName(name);
      created->SetXMLPath(xmlPath);
      module = created.release();
      Add(module);  // Modules owns it from here on
    }

    InitializeModuleEvents(request, element, *module);
    if (XMLApplication != nullptr && XMLApplication->Initialized) module->Initialize();

    // An action that another module's services file took over keeps the folder that file gave
    // it: that file, unchanged, is not read again to give it back.
    const std::string formerPath = module->ExpandedPath;
    module->ExpandedPath = XMLUtils::ExpandPath(xmlPath, XMLApp::ProgramFolder());
    for (int i = 0; i < module->ComponentCount(); ++i)
      if (auto* action = dynamic_cast<TCustomXMLComponent*>(module->Components(i));
          action != nullptr && (action->XMLPath().empty() || action->XMLPath() == formerPath))
        action->SetXMLPath(module->ExpandedPath);

    module->ServicesFileName = ImportedFile(*element, "/XMLServices");
    InitializeXMLServices(request, *module);
    module->QueriesFileName = ImportedFile(*element, "/Queries");
    InitializeQueries(*module);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLCollection.InitializeModule - Name: " + name);
  }
}

void TXMLCollection::InitializeModuleEvents(IXMLRequest2* request, const IXMLCursor::Ref& element,
                                            TXMLModule& module) {
  const std::string& moduleName = module.Name();
  // Script files are named relative to the module's folder as the program's folder expands it,
  // so that a relative XMLPath does not leave them to the working folder.
  const std::string base = XMLUtils::ExpandPath(module.XMLPath(), XMLApp::ProgramFolder());
  TScriptEvent binding;
  // The handler a method binding names; empty when it names none or does not resolve.
  const auto methodBinding = [&](std::string_view eventName) {
    XMLGram::InitEvent(*element, base, eventName, binding, false);
    return binding.MethodName.empty() ? TMethod()
                                      : module.FindEventHandler(binding.Module, binding.MethodName);
  };

  // Application events: the application keeps one handler per module, from the first
  // collection that initialises the module.
  for (int i = 0; i < kApplicationEventCount; ++i) {
    const auto event = static_cast<TXMLApplicationEvent>(i);
    const std::string eventName(XMLApp::ApplicationEventSignature(event));
    const TMethod handler = methodBinding(eventName);
    if (!handler || XMLApplication == nullptr) continue;
    if (XMLApplication->AddApplicationEventHandler(event, moduleName, handler))
      TraceDetailLine(request, "InitializeModuleEvents.InitXMLApplicationEvent Add EventName[" +
                                   eventName + "] XMLModule[" + moduleName + "]");
  }

  // Collection events: one handler and one script binding per module and slot.
  for (int slot = 0; slot < kCollectionEventCount; ++slot) {
    const std::string eventName(
        XMLCollectionEventSignature(static_cast<TXMLCollectionEvent>(slot)));
    const TMethod handler = methodBinding(eventName);
    if (handler && EventHandlerModules[slot].IndexOf(moduleName) < 0) {
      TraceDetailLine(request, "InitializeModuleEvents.InitXMLCollectionEvent Add EventName[" +
                                   eventName + "] XMLModule[" + moduleName + "]");
      EventHandlerModules[slot].Add(moduleName);
      EventHandlers[slot].push_back(handler);
    }
    XMLGram::InitEvent(*element, base, eventName, binding, true);
    if (!binding.MethodName.empty() && ScriptEventModules[slot].IndexOf(moduleName) < 0) {
      TraceDetailLine(request,
                      "InitializeModuleEvents.InitXMLCollectionEvent Add ScriptEventName[" +
                          eventName + "] XMLModule[" + moduleName + "]");
      ScriptEventModules[slot].Add(moduleName);
      ScriptEventBindings[slot].push_back(binding);
    }
  }

  // The module's own events.
  const auto notifyEvent = [&](std::string_view eventName, TNotifyEvent& event) {
    const TMethod handler = methodBinding(eventName);
    if (!binding.MethodName.empty()) event = handler ? handler.As<TNotifyEvent>() : TNotifyEvent();
  };
  const auto dispatchEvent = [&](std::string_view eventName, TXMLBeforeDispatchEvent& event) {
    const TMethod handler = methodBinding(eventName);
    if (!binding.MethodName.empty())
      event = handler ? handler.As<TXMLBeforeDispatchEvent>() : TXMLBeforeDispatchEvent();
  };
  notifyEvent("XMLModule.OnCreate", module.OnCreate);
  notifyEvent("XMLModule.OnInitialize", module.OnInitialize);
  dispatchEvent("XMLModule.BeforeDispatch", module.OnBeforeDispatch);
  dispatchEvent("XMLModule.AfterDispatch", module.OnAfterDispatch);
  notifyEvent("XMLModule.OnDestroy", module.OnDestroy);
}

// --- Services

void TXMLCollection::InitializeXMLServices(IXMLRequest2* request, TXMLModule& module) {
  int64_t age = 0;
  if (!NeedsReading(module.ServicesFileName, module.ServicesFileAge, age)) return;
  const IXMLCursor::Ref document = LoadDocument(module.ServicesFileName);
  module.ServicesFileAge = age;
  if (XMLApplication != nullptr) XMLApplication->AddXMLServicesModule(module.Name());
  module.XMLServices = document->Select("XMLService");
  const std::string base = XMLUtils::ExpandPath(module.XMLPath(), XMLApp::ProgramFolder());
  // A selection of its own, so the module's keeps its position.
  const IXMLCursor::Ref walk = document->Select("XMLService");
  for (walk->First(); !walk->Eof(); walk->Next())
    InitializeXMLComponent(request, module, walk, base);
  module.SetNeedToInitialize(false);
}

void TXMLCollection::InitializeXMLComponent(IXMLRequest2*, TXMLModule& module,
                                            const IXMLCursor::Ref& element,
                                            const std::string& base) {
  const std::string name = element->GetValue("Name");
  if (name.empty())
    throw Exception(
        "TXMLCollection.InitializeExtModules.InitializeXMLComponent - Missing \"Name\" in "
        "XMLService for XMLModule : " +
        module.Name());
  const std::string dataSource = element->GetValue("DataSource");
  const bool debug = element->GetValue("Debug") == "1";
  const bool profiler = element->GetValue("Profiler") == "1";
  const std::string exceptionAction = element->GetValue("ExceptionAction");
  const std::string nextAction = element->GetValue("NextAction");
  const std::string xmlGram = element->GetValue("XMLGram");
  const std::string xsl = element->GetValue("XSL");
  const std::string preXsl = element->GetValue("PreXSL");
  const std::string scope = element->GetValue("Scope");

  TCustomXMLComponent* action = nullptr;
  if (TComponent* registered = GetComponent(name); registered == nullptr) {
    auto* created = new TXMLComponent(&module);  // the module owns it
    created->SetName(name);
    AddComponent(created, module.Name());
    action = created;
  } else {
    action = dynamic_cast<TCustomXMLComponent*>(registered);
    if (action == nullptr)
      throw Exception("TXMLCollection.InitializeExtModules.InitializeXMLComponent - Component " +
                      registered->Name() + " in XMLModule " + module.Name() +
                      " is not an XMLComponent");
  }

  if (action->DataSource() != dataSource) action->SetDataSource(dataSource);
  if (action->Debug() != debug) action->SetDebug(debug);
  if (action->Profiler() != profiler) action->SetProfiler(profiler);
  TXMLService& service = action->Service();
  const IXMLCursor::Ref inputParams = element->Select("InputParams/Param");
  for (inputParams->First(); !inputParams->Eof(); inputParams->Next()) {
    const std::string param = inputParams->GetValue("Name");
    if (service.InputParams().IndexOf(param) < 0) service.InputParams().Add(param);
  }
  if (action->ExceptionAction() != exceptionAction) action->SetExceptionAction(exceptionAction);
  if (action->NextAction() != nextAction) action->SetNextAction(nextAction);
  if (action->XMLPath() != base) action->SetXMLPath(base);
  if (action->XMLGram() != xmlGram) action->SetXMLGram(xmlGram);
  if (action->XSL() != xsl) action->SetXSL(xsl);
  if (action->PreXSL() != preXsl) action->SetPreXSL(preXsl);
  if (!scope.empty() && action->Scope() != ScopeOf(scope)) action->SetScope(ScopeOf(scope));

  // The service's grams bind their method events through the module that owns it.
  service.Module = &module;
  TXMLModule* owner = &module;
  service.FindEventHandler = TFindEventHandlerEvent(
      std::function<TMethod(const std::string&, const std::string&)>(
          [owner](const std::string& moduleName, const std::string& methodName) {
            return owner->FindEventHandler(moduleName, methodName);
          }),
      owner, "FindEventHandler");
  service.InitEvents(*element);

  if (element->Select("Security")->Count() > 0) {
    TWideStrings& security = service.Security();
    security.Clear();
    for (const char* path : {"Security/Group", "Security/User"}) {
      const IXMLCursor::Ref entries = element->Select(path);
      for (entries->First(); !entries->Eof(); entries->Next())
        security.Add(WideUpperCase(entries->GetValue(".")));
    }
  }
}

// --- Queries

void TXMLCollection::InitializeQueries(TXMLModule& module) {
  int64_t age = 0;
  if (!NeedsReading(module.QueriesFileName, module.QueriesFileAge, age)) return;
  const IXMLCursor::Ref queries = LoadDocument(module.QueriesFileName)->Select("Query");
  module.QueriesFileAge = age;
  for (queries->First(); !queries->Eof(); queries->Next()) InitializeQuery(module, queries);
}

void TXMLCollection::InitializeQuery(TXMLModule& module, const IXMLCursor::Ref& element) {
  const std::string name = element->GetValue("Name");
  if (name.empty())
    throw Exception(
        "TXMLCollection.InitializeExtModules.InitializeQuery - Missing \"Name\" in Query for "
        "XMLModule : " +
        module.Name());
  const std::string dataSource = element->GetValue("DataSource");
  TDacDatabase* database = GetDacDatabase(dataSource);
  if (database == nullptr)
    throw Exception("TXMLCollection.InitializeExtModules.InitializeQuery - DataSource \"" +
                    dataSource + "\" not found for Query : " + name);

  TDacQuery* query = nullptr;
  if (TComponent* own = module.FindComponent(name); own == nullptr) {
    auto* created = new TDacQuery(&module);  // the module owns it
    created->SetName(name);
    AddComponent(created, "");
    query = created;
  } else {
    query = dynamic_cast<TDacQuery*>(own);
    if (query == nullptr)
      throw Exception("TXMLCollection.InitializeExtModules.InitializeQuery - Component " + name +
                      " in XMLModule " + module.Name() + " is not a TDacQuery");
  }

  TWideStrings paramTypes;
  const IXMLCursor::Ref params = element->Select("Params/Param");
  for (params->First(); !params->Eof(); params->Next())
    paramTypes.Add(params->GetValue("Name") + "=" + params->GetValue("Type"));

  if (query->Database() != database) query->SetDatabase(database);
  const std::string statement = element->GetValue("Statement");
  if (!SameLines(query->SQL(), statement)) query->SQL().SetText(statement);
  if (!query->ParamTypes().Equals(paramTypes)) query->ParamTypes().Assign(paramTypes);
}

}  // namespace zolt
