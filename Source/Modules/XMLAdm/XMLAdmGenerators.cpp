// The description generators: service and query description files and the module registry.

#include "Source/Modules/XMLAdm/XMLAdmGenerators.h"

#include "Source/Modules/XMLAdm/XMLAdmInternal.h"

#include <array>
#include <filesystem>
#include <utility>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt::XMLAdmGenerators {

namespace {

using platform::automation::MakeRef;

// Writes descriptions of live modules to XML files: for each module a services file and, on
// request, a queries file, while the registry named by the main configuration gets an Import
// element pointing at each. The entry points run their work through UpdateRegistry, which holds
// one lock while it loads the registry, lets the generators add to it and saves it last. Events of
// the module and of its application and collection components go into the registry, those of its
// actions into the services file. The console's actions at the end pick the collection whose
// modules are described.
IXMLCursor::Ref NewDocument(std::string_view xml) {
  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  document->LoadXML(xml);
  return document;
}

// The program's file name, in the program's folder.
std::string ProgramFileName() {
  // The name comes from the application when it has one and from the running module otherwise.
  // Just the last path component is kept, since the folder is always the one ProgramFolder
  // returns.
  std::string program;
  if (XMLApplication != nullptr) program = XMLApplication->GetDLLFileName();
  if (program.empty()) program = XMLUtils::ModuleFileName();
  return XMLApp::ProgramFolder() + std::filesystem::path(program).filename().string();
}

// Private, Protected, Public or Published.
std::string ScopeWord(TXMLServiceScope scope) { return XMLServiceScopeToText(scope).substr(2); }

// Group when the application has no security document or the document has a group of that
// ID; User otherwise.
std::string SecurityEntryKind(const std::string& entry) {
  const auto security = XMLApplication != nullptr ? XMLApplication->SecurityDocument()
                                                  : platform::automation::Ref<IXMLCursor>();
  if (!security) return "Group";
  // XPathLiteral quotes the entry for the expression, so a name containing a quotation mark does
  // not break the query.
  return security->Select("Groups/Group[ID=" + XMLUtils::XPathLiteral(entry) + "]")->Count() > 0
             ? "Group"
             : "User";
}

// The thirteen method events of an action, in the order the file lists them.
constexpr std::array<const char*, 13> kServiceEvents = {"BeforeXMLService",
                                                        "BeforeXMLGram",
                                                        "BeforeInstruction",
                                                        "BeforeInternalInstruction",
                                                        "AfterInternalInstruction",
                                                        "AfterInstruction",
                                                        "AfterXMLGram",
                                                        "AfterXMLService",
                                                        "BeforeXSL",
                                                        "AfterXSL",
                                                        "OnException",
                                                        "OnCompensate",
                                                        "OnAbort"};

// The nine script bindings of a service, in the order the file lists them.
constexpr std::array<std::pair<const char*, TServiceScriptEvent>, 9> kScriptEvents = {{
    {"BeforeXMLService", TServiceScriptEvent::BeforeXMLService},
    {"BeforeXMLGram", TServiceScriptEvent::BeforeXMLGram},
    {"AfterXMLGram", TServiceScriptEvent::AfterXMLGram},
    {"AfterXMLService", TServiceScriptEvent::AfterXMLService},
    {"BeforeXSL", TServiceScriptEvent::BeforeXSL},
    {"AfterXSL", TServiceScriptEvent::AfterXSL},
    {"OnException", TServiceScriptEvent::OnException},
    {"OnCompensate", TServiceScriptEvent::OnCompensate},
    {"OnAbort", TServiceScriptEvent::OnAbort},
}};

// These are property names of the component, and AddEvents also uses them as the event's name
// after a prefix: OnCreate is written as XMLApplication.OnCreate.
constexpr std::array<const char*, 8> kApplicationEvents = {
    "AfterDispatch", "BeforeDispatch", "OnActionNotFound",      "OnCreate",
    "OnDestroy",     "OnException",    "OnEnqueueAsyncRequest", "OnInitialize"};
constexpr std::array<const char*, 8> kCollectionEvents = {
    "AfterDispatch", "BeforeDispatch", "OnAuthenticate",      "OnAuthorize",
    "OnByPass",      "OnException",    "OnExecuteXMLService", "OnInitialize"};

void AddEvents(IXMLCursor& parent, const TComponent& component, std::string_view prefix,
               const auto& properties) {
  // A property that is unknown or has no handler writes nothing, so a list may name more events
  // than a component uses.
  for (const char* property : properties)
    AddEventFromProperty(parent, component, property, std::string(prefix) + property);
}

void AddXMLService(IXMLCursor& services, const TCustomXMLComponent& action, bool events) {
  const TXMLService& service = action.Service();
  const IXMLCursor::Ref element = services.AppendChild("XMLService", "");
  element->SetValue("Name", service.Name);
  element->SetValue("XSL", action.XSL());
  // The XML name is derived from the XMLGram's, and only for an action with a stylesheet:
  // ZOLT_Dashboard.xmlgram gives ZOLT_Dashboard.xml, while an action without XSL gets a blank.
  element->SetValue("XML",
                    action.XSL().empty() ? "" : XMLUtils::ChangeFileExt(action.XMLGram(), ".xml"));
  element->SetValue("NextAction", action.NextAction());
  element->SetValue("ExceptionAction", action.ExceptionAction());
  element->SetValue("DataSource", action.DataSource());
  element->SetValue("Scope", ScopeWord(action.Scope()));
  element->SetValue("XMLGram", action.XMLGram());
  // InputParams is written even when there are no parameters, unlike Security below, which appears
  // only when the service has entries. Blank lines in the parameter list are skipped.
  const IXMLCursor::Ref inputParams = element->AppendChild("InputParams", "");
  const TWideStrings& params = action.InputParams();
  for (int i = 0; i < params.Count(); ++i)
    if (!params.Strings(i).empty())
      inputParams->AppendChild("Param", "")->SetValue("Name", params.Strings(i));
  if (const TWideStrings& security = service.Security(); security.Count() > 0) {
    const IXMLCursor::Ref list = element->AppendChild("Security", "");
    for (int i = 0; i < security.Count(); ++i)
      list->AppendChild(SecurityEntryKind(security.Strings(i)), security.Strings(i));
  }
  // Without events the element ends here, so a file generated earlier with events loses them when
  // it is generated again without.
  if (!events) return;
  for (const char* event : kServiceEvents) AddEventFromProperty(*element, action, event, event);
  // Scripts come after the methods, and AddEventElement reuses an element of the same name. A
  // service with both a method and a script for BeforeXSL thus ends with the script's name and
  // Script "1"; a blank script name changes nothing.
  for (const auto& [name, slot] : kScriptEvents)
    AddEventElement(*element, name, service.ScriptEvents[static_cast<int>(slot)].MethodName, "1",
                    "");
}

void AddQuery(IXMLCursor& queries, TDacQuery& query) {
  const IXMLCursor::Ref element = queries.AppendChild("Query", "");
  element->SetValue("Name", query.Name());
  // A query that is not connected to a database object gets a blank DataSource instead of an
  // error.
  element->SetValue("DataSource", query.Database() != nullptr ? query.Database()->Name() : "");
  const IXMLCursor::Ref params = element->AppendChild("Params", "");
  // The query's actual parameters are preferred, with type and current value. When it reports
  // none, the declared ParamTypes lines stand in, read as pairs of name and type, and no Value is
  // written.
  if (const int count = query.GetParamCount(); count > 0) {
    for (int i = 0; i < count; ++i) {
      const IXMLCursor::Ref param = params->AppendChild("Param", "");
      param->SetValue("Name", query.GetParamName(i));
      param->SetValue("Type", query.GetParamTypeNo(i));
      param->SetValue("Value", query.GetParamNoAsString(i));
    }
  } else {
    const TWideStrings& types = query.ParamTypes();
    for (int i = 0; i < types.Count(); ++i) {
      const IXMLCursor::Ref param = params->AppendChild("Param", "");
      param->SetValue("Name", types.Names(i));
      param->SetValue("Type", types.ValueFromIndex(i));
    }
  }
  std::string statement;
  const TWideStrings& sql = query.SQL();
  // The line break goes before each line but the first, so the statement has no trailing break:
  // two lines A and B become A, CR LF, B.
  for (int i = 0; i < sql.Count(); ++i) statement += (i > 0 ? "\r\n" : "") + sql.Strings(i);
  // CDATA lets the SQL keep characters such as the less-than sign and the ampersand unescaped in
  // the file.
  element->SetCDATA("Statement", statement);
}

// The module of name in collection: "Cannot find XMLModule <name>" when none has that name,
// "Module <name> is not an XMLModule" when the one found is another component.
const TXMLModule& ModuleNamed(IXMLCollection2* collection, const std::string& name) {
  // A null collection falls through to the "Cannot find" error. The returned reference points at a
  // module of the collection, so the caller has to keep the collection alive while using it.
  if (collection != nullptr) {
    if (const TXMLModule* module = collection->GetModule(name)) return *module;
    // GetModule found no XMLModule, so the components are searched by name, ignoring case, just to
    // choose the more exact of the two messages.
    for (int i = 0; i < collection->GetModuleCount(); ++i)
      if (WideUpperCase(collection->GetModuleNo(i)->Name()) == WideUpperCase(name))
        throw Exception("Module " + name + " is not an XMLModule");
  }
  throw Exception("Cannot find XMLModule " + name);
}

template <class Generate>
void ForEachXMLModule(IXMLCollection2* collection, Generate generate) {
  // A null collection counts as an empty one, and components that are not a TXMLModule are passed
  // over without an error.
  if (collection == nullptr) return;
  for (int i = 0; i < collection->GetModuleCount(); ++i)
    if (const auto* module = dynamic_cast<const TXMLModule*>(collection->GetModuleNo(i)))
      generate(*module);
}

}  // namespace

std::mutex& GeneratorLock() {
  // One mutex for the whole process. Two generators running at once would each load the registry,
  // and the later save would drop what the earlier one had added.
  static std::mutex lock;
  return lock;
}

void LoadXMLModulesFile(std::string& fileName, IXMLCursor::Ref& modulesDoc) {
  // Follows the main configuration's Import for /XMLModules to the registry file. Both outputs are
  // set only after that import is found, so the error below leaves the caller's variables as they
  // were.
  const std::string configFile = XMLApp::FindMainConfigurationFile(ProgramFileName());
  const IXMLCursor::Ref config = MakeRef<TXMLCursor>();
  config->Load(configFile);
  const std::string href = config->GetValue("Import[NodePath='/XMLModules']/HRef");
  // Modules written inline in the main file leave no registry for the generators to write.
  if (href.empty())
    throw Exception("The main configuration " + configFile +
                    " imports no XMLModules file (an Import with NodePath /XMLModules)");
  // The HRef is resolved against the program's folder, the same base that GetModuleImportFileName
  // uses for the files it names.
  fileName = XMLUtils::CombinePath(XMLApp::ProgramFolder(), href);
  modulesDoc = MakeRef<TXMLCursor>();
  modulesDoc->Load(fileName);
}

IXMLCursor::Ref FindModuleElement(const IXMLCursor& modulesDoc, std::string_view moduleName) {
  // Searches at any depth of the registry. The caller gets null instead of an empty cursor, and
  // with several matches the cursor stands on the first.
  const IXMLCursor::Ref found =
      modulesDoc.Select(".//XMLModule[Name=" + XMLUtils::XPathLiteral(moduleName) + "]");
  if (found->Count() == 0) return nullptr;
  found->First();
  return found;
}

void GetModuleImportFileName(IXMLCursor& modulesDoc, const TXMLModule& module,
                             std::string& fileName, std::string_view node) {
  // Makes sure that the registry has an element for the module and an Import for the node, and
  // returns the file to write. Running it again finds both and sets the same values, so repeated
  // generation adds no duplicates. XMLPath is written only when the element is new; an existing
  // one keeps its own.
  IXMLCursor::Ref element = FindModuleElement(modulesDoc, module.Name());
  if (!element) {
    element = modulesDoc.AppendChild("XMLModule", "");
    element->SetValue("Name", module.Name());
    element->SetValue("XMLPath", module.XMLPath());
  }
  const std::string nodePath = "/" + std::string(node);
  IXMLCursor::Ref import =
      element->Select("Import[NodePath=" + XMLUtils::XPathLiteral(nodePath) + "]");
  if (import->Count() == 0)
    import = element->AppendChild("Import", "");
  else
    import->First();
  // A module named Orders with the node XMLServices gives Orders.XMLServices.xml. The HRef holds
  // this bare name, while fileName gets the full path in the program's folder.
  const std::string name = module.Name() + "." + std::string(node) + ".xml";
  fileName = XMLUtils::CombinePath(XMLApp::ProgramFolder(), name);
  import->SetValue("HRef", name);
  import->SetValue("NodePath", nodePath);
}

void GenerateXMLServicesFile(const TXMLModule& module, IXMLCursor& modulesDoc,
                             std::string_view generateEvents) {
  std::string fileName;
  // This has to come first: it creates the module's element when the registry lacks one, and the
  // lookup on the next line is used without a test for null.
  GetModuleImportFileName(modulesDoc, module, fileName, "XMLServices");
  const IXMLCursor::Ref registered = FindModuleElement(modulesDoc, module.Name());
  // Only the exact text "1" turns events on. Otherwise nothing is added to the registry's events,
  // but those already there are not removed either.
  const bool events = generateEvents == "1";
  if (events) {
    // The property and the written event differ here: the module's OnAfterDispatch becomes
    // XMLModule.AfterDispatch, while OnCreate keeps its On.
    AddEventFromProperty(*registered, module, "OnAfterDispatch", "XMLModule.AfterDispatch");
    AddEventFromProperty(*registered, module, "OnBeforeDispatch", "XMLModule.BeforeDispatch");
    AddEventFromProperty(*registered, module, "OnCreate", "XMLModule.OnCreate");
    AddEventFromProperty(*registered, module, "OnDestroy", "XMLModule.OnDestroy");
    AddEventFromProperty(*registered, module, "OnInitialize", "XMLModule.OnInitialize");
  }
  const IXMLCursor::Ref services = NewDocument("<XMLServices/>");
  for (int i = 0; i < module.ComponentCount(); ++i) {
    const TComponent* component = module.Components(i);
    // Event components contribute to the registry and not to the services file. A component is
    // taken as application events or as collection events, not both, but the test for an action
    // below is made in any case.
    if (dynamic_cast<const TCustomXMLApplicationEvents*>(component) != nullptr) {
      if (events) AddEvents(*registered, *component, "XMLApplication.", kApplicationEvents);
    } else if (dynamic_cast<const TCustomXMLCollectionEvents*>(component) != nullptr) {
      if (events) AddEvents(*registered, *component, "XMLCollection.", kCollectionEvents);
    }
    if (const auto* action = dynamic_cast<const TCustomXMLComponent*>(component))
      AddXMLService(*services, *action, events);
  }
  // The module's file is saved while the registry is still only changed in memory, so the registry
  // on disk does not point to a new file before that file exists.
  SaveDocument(*services, fileName);
}

void GenerateQueriesFile(const TXMLModule& module, IXMLCursor& modulesDoc) {
  // A module without queries still gets a file, with an empty Queries document, and an Import for
  // it.
  const IXMLCursor::Ref queries = NewDocument("<Queries/>");
  for (int i = 0; i < module.ComponentCount(); ++i)
    if (auto* query = dynamic_cast<TDacQuery*>(module.Components(i))) AddQuery(*queries, *query);
  std::string fileName;
  GetModuleImportFileName(modulesDoc, module, fileName, "Queries");
  SaveDocument(*queries, fileName);
}

void AddEventElement(IXMLCursor& parent, std::string_view name, std::string_view methodName,
                     std::string_view script, std::string_view module) {
  // A blank method name means that there is no handler. It returns before the Events element is
  // created, and an event already present stays as it is.
  if (methodName.empty()) return;
  IXMLCursor::Ref events = parent.Select("Events");
  if (events->Count() == 0)
    events = parent.AppendChild("Events", "");
  else
    events->First();
  // Events are unique by name within a parent: an existing one is overwritten and a new one
  // appended, so generating twice leaves one element for each event.
  IXMLCursor::Ref event = events->Select("Event[Name=" + XMLUtils::XPathLiteral(name) + "]");
  if (event->Count() == 0) {
    event = events->AppendChild("Event", "");
    event->SetValue("Name", name);
  } else {
    event->First();
  }
  event->SetValue("MethodName", methodName);
  event->SetValue("Script", script);
  // With a blank module, a Module value left from before is cleared, but none is created where
  // there was none.
  if (!module.empty())
    event->SetValue("Module", module);
  else if (!event->GetValue("Module").empty())
    event->SetValue("Module", "");
}

void AddEventFromProperty(IXMLCursor& parent, const TComponent& component,
                          std::string_view propertyName, std::string_view eventName) {
  // Finds the published name of the method assigned to an event property and writes it with Script
  // "0". It gives up silently at each step that finds nothing: no such property, no handler
  // assigned, no owning module, or no published method of that name.
  const TEventInfo* info = component.ClassType().FindEvent(propertyName);
  if (info == nullptr) return;
  const TMethod handler = info->Get(component);
  if (!handler) return;
  // The class that publishes the handler: the owner module's, or the unowned module's own.
  const TComponent* publisher = component.Owner() != nullptr ? component.Owner() : &component;
  const auto* module = dynamic_cast<const TXMLModule*>(publisher);
  if (module == nullptr) return;
  // The handler's name is looked up in the module's class, and the name written is the one the
  // class publishes. A handler the class does not publish is left out, as its name could not be
  // resolved from the file.
  const TPublishedMethod* published = module->ModuleClass().FindMethod(handler.Name());
  if (published == nullptr || published->Name.empty()) return;
  AddEventElement(parent, eventName, published->Name, "0", "");
}

void SaveDocument(IXMLCursor& document, const std::string& fileName) {
  // The callback writes to the temporary name it is given and not to fileName, so a Save that
  // fails midway has not touched the existing file.
  XMLUtils::ReplaceFile(fileName,
                        [&](const std::string& temporaryName) { document.Save(temporaryName); });
}

namespace {

// Loads the registry, lets change add to it and saves it, all under GeneratorLock().
template <class Change>
void UpdateRegistry(Change change) {
  // The lock is held from loading to saving, and the guard releases it on an exception too. Code
  // run as change must not call UpdateRegistry again, since std::mutex is not recursive.
  const std::lock_guard<std::mutex> lock(GeneratorLock());
  std::string fileName;
  IXMLCursor::Ref modulesDoc;
  LoadXMLModulesFile(fileName, modulesDoc);
  // If change throws, the registry is not saved and keeps its old content on disk; module files
  // that it had already written stay.
  change(*modulesDoc);
  SaveDocument(*modulesDoc, fileName);
}

}  // namespace

void GenerateXMLServices(IXMLCollection2* collection, IXMLContext& context) {
  const std::string name = context.GetValue("XMLModuleName");
  // A blank name is an error here, while GenerateQueries just returns for it.
  if (name.empty()) throw Exception("Blank XMLModuleName param");
  // The module is looked up before the registry is opened, so an unknown name fails without
  // touching a file.
  const TXMLModule& module = ModuleNamed(collection, name);
  UpdateRegistry([&](IXMLCursor& modulesDoc) {
    GenerateXMLServicesFile(module, modulesDoc, context.GetValue("GenerateEvents"));
    if (context.GetValue("GenerateQueries") == "1") GenerateQueriesFile(module, modulesDoc);
  });
  // Set after the update, so the context names the module only when its files and the registry
  // have been saved.
  context.SetValue("XMLModule", name);
}

void GenerateAllXMLServices(IXMLCollection2* collection, IXMLContext& context) {
  // The registry is loaded and saved once around the whole loop. An error in a later module
  // therefore discards the registry changes of the earlier ones as well.
  UpdateRegistry([&](IXMLCursor& modulesDoc) {
    const std::string events = context.GetValue("GenerateEvents");
    const bool queries = context.GetValue("GenerateQueries") == "1";
    ForEachXMLModule(collection, [&](const TXMLModule& module) {
      GenerateXMLServicesFile(module, modulesDoc, events);
      if (queries) GenerateQueriesFile(module, modulesDoc);
    });
  });
}

void GenerateQueries(IXMLCollection2* collection, IXMLContext& context) {
  const std::string name = context.GetValue("XMLModuleName");
  if (name.empty()) return;
  const TXMLModule& module = ModuleNamed(collection, name);
  UpdateRegistry([&](IXMLCursor& modulesDoc) { GenerateQueriesFile(module, modulesDoc); });
  context.SetValue("XMLModule", name);
}

void GenerateAllQueries(IXMLCollection2* collection) {
  // Even when there is no collection or no module to describe, the registry is loaded and saved
  // again, so a missing registry is still reported.
  UpdateRegistry([&](IXMLCursor& modulesDoc) {
    ForEachXMLModule(collection,
                     [&](const TXMLModule& module) { GenerateQueriesFile(module, modulesDoc); });
  });
}

}  // namespace zolt::XMLAdmGenerators

// --- The console's actions

namespace zolt {

namespace {

// The first collection of the pool the request names; none for a pool without collections.
platform::automation::Ref<IXMLCollection2> FirstCollection(IXMLContext& context,
                                                           std::string_view operation) {
  // The operation's name goes to RequirePool along with the pool's name, as in the dashboard's
  // list of thread events.
  return XMLAdm::FirstCollection(XMLAdm::RequirePool(context.GetValue("ZOLT_Pool"), operation));
}

}  // namespace

void TdmdXMLAdm::ZOLT_GenerateXMLServicesBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  IXMLContext& context = *GetContext();
  // The temporary Ref lives until the end of this statement, so the collection and the module
  // references taken from it stay valid for the whole generation.
  XMLAdmGenerators::GenerateXMLServices(
      FirstCollection(context, "TdmdXMLAdm.ZOLT_GenerateXMLServices").get(), context);
}

void TdmdXMLAdm::ZOLT_GenerateAllXMLServicesBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  IXMLContext& context = *GetContext();
  // The modules described are those of the pool's first collection; its other collections are not
  // visited.
  XMLAdmGenerators::GenerateAllXMLServices(
      FirstCollection(context, "TdmdXMLAdm.ZOLT_GenerateAllXMLServices").get(), context);
}

void TdmdXMLAdm::ZOLT_GenerateQueriesBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  IXMLContext& context = *GetContext();
  XMLAdmGenerators::GenerateQueries(
      FirstCollection(context, "TdmdXMLAdm.ZOLT_GenerateQueries").get(), context);
}

void TdmdXMLAdm::ZOLT_GenerateAllQueriesBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  IXMLContext& context = *GetContext();
  XMLAdmGenerators::GenerateAllQueries(
      FirstCollection(context, "TdmdXMLAdm.ZOLT_GenerateAllQueries").get());
}

}  // namespace zolt
