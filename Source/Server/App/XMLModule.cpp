/*
 * Turns the tables of a module class into a live module and answers what its collection and
 * components ask of it later. CreateModule makes the bare object, then Construct walks the class
 * chain from ancestor to derived while ApplyTree and ApplyValues make components, set properties
 * and bind events by name. Properties that refer to other components wait in a shared list until
 * every tree is applied. Event bindings and FindEventHandler both go through FindMethod and Bind.
 * After creation, a flag and the age of the services file decide whether Initialize has to run
 * again.
 */
#include "Source/Server/App/XMLModule.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/WideText.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "platform/os/AsciiCase.h"

namespace zolt {
namespace {

using TReferences = std::vector<std::function<void()>>;

// How a component is named in creation errors: its name, else its class's.
std::string Shown(const TComponent& component) {
  return component.Name().empty() ? component.ClassName() : component.Name();
}

// Runs set; a failure is raised again with the context "Error reading <what>".
template <class Set>
void Reading(const std::string& what, Set set) {
  // Only Exception and its descendants gain the context; other types pass through unchanged. The
  // callable runs before Reading returns, so callers may pass lambdas that capture locals by
  // reference.
  try {
    set();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "Error reading " + what);
  }
}

// Null both for a null request and for one that does not implement ITracedRequest. The result is a
// plain pointer, so the caller must hold its Ref for as long as it uses it.
ITracedRequest* Traced(const platform::automation::Ref<IXMLRequest2>& request) {
  return dynamic_cast<ITracedRequest*>(request.get());
}

}  // namespace

// The root class hangs under TComponent in the component hierarchy, but its moduleParent_ stays
// null. That null is what ends the walk in FindMethod.
TXMLModuleClass::TXMLModuleClass(std::string className, const TXMLModuleClass* parent,
                                 TModuleFactory create, std::optional<TComponentTree> tree,
                                 std::vector<TPublishedMethod> methods,
                                 std::vector<TPropertyInfo> properties,
                                 std::vector<TEventInfo> events)
    : TComponentClass(
          std::move(className),
          parent ? static_cast<const TComponentClass*>(parent) : &TComponent::StaticClass(),
          nullptr, std::move(properties), std::move(events)),
      moduleParent_(parent),
      createModule_(std::move(create)),
      tree_(std::move(tree)),
      methods_(std::move(methods)) {}

// The result points into methods_, so it lives as long as the class object. If two entries differ
// only in case, the first one wins.
const TPublishedMethod* TXMLModuleClass::FindOwnMethod(std::string_view name) const {
  for (const TPublishedMethod& method : methods_)
    if (platform::os::SameAsciiText(method.Name, name)) return &method;
  return nullptr;
}

// ApplyValues starts this search at the module's actual class. A derived class that publishes an
// ancestor's method name again therefore also takes over the events bound to that name in the
// ancestor's tree.
const TPublishedMethod* TXMLModuleClass::FindMethod(std::string_view name) const {
  for (const TXMLModuleClass* c = this; c; c = c->moduleParent_)
    if (const TPublishedMethod* method = c->FindOwnMethod(name)) return method;
  return nullptr;
}

TComponent* TXMLModuleClass::Create(TComponent* owner) const { return CreateModule(owner); }

TXMLModule* TXMLModuleClass::CreateModule(TComponent* owner) const {
  if (!createModule_)
    throw EComponentError("Cannot create an instance of the abstract class " + ClassName());
  TXMLModule* module = createModule_(owner);
  try {
    // This cannot be done in the constructor of TXMLModule: there the virtual ModuleClass() would
    // still answer for the base class, and the trees of derived classes would be missed.
    module->Construct();
  } catch (const Exception& e) {
    // The factory has already handed the module out, so it must be freed here before the error
    // goes on; the caller never gets a pointer to it.
    TComponent::Free(module);
    XMLUtils::Reraise(e, "TXMLModule.Create - " + ClassName());
  }
  return module;
}

const TXMLModuleClass& TXMLModule::StaticClass() {
  using namespace ComponentTables;
  // Built on the first call, which C++ makes thread-safe, so derived class tables can name it as
  // their parent whatever the order in which units are initialised.
  static const TXMLModuleClass moduleClass(
      "TXMLModule", nullptr, [](TComponent* owner) { return new TXMLModule(owner); }, std::nullopt,
      {},
      {Property<TXMLModule>(
          "Params", [](const TXMLModule& module) { return module.Params().Text(); },
          [](TXMLModule& module, const std::string& text) { module.Params().SetText(text); })},
      {Event("OnCreate", &TXMLModule::OnCreate), Event("OnDestroy", &TXMLModule::OnDestroy),
       Event("OnInitialize", &TXMLModule::OnInitialize),
       Event("OnBeforeDispatch", &TXMLModule::OnBeforeDispatch),
       Event("OnAfterDispatch", &TXMLModule::OnAfterDispatch)});
  return moduleClass;
}

TXMLModule::TXMLModule(TComponent* owner) : TComponent(owner) {}

TXMLModule::~TXMLModule() {
  XMLServices = nullptr;
  DestroyComponents();
}

void TXMLModule::BeforeDestruction() noexcept {
  try {
    // The function is noexcept, so an Exception leaving the handler would end the program.
    // Catching it here also lets the components still be freed below.
    if (OnDestroy) OnDestroy(this);
  } catch (const Exception& e) {
    if (TraceErrorOn)
      TraceError(TraceLog.load(), nullptr, "TXMLModule",
                 "TXMLModule.Destroy - Name=" + Name() + "\r\n" + e.Message());
  }
  // The components go while the module they may refer to is still whole.
  DestroyComponents();
}

void TXMLModule::Construct() {
  const TXMLModuleClass& moduleClass = ModuleClass();
  // A plain TXMLModule has no tree, so it skips loading and goes straight to OnCreate.
  if (&moduleClass != &StaticClass()) {
    std::vector<const TXMLModuleClass*> chain;
    // Collected from derived to ancestor and read backwards below. With C derived from B, and B
    // from TXMLModule, chain holds C, B, and the trees are applied as B, C, so values from C
    // overwrite those from B.
    for (const TXMLModuleClass* c = &moduleClass; c && c != &StaticClass(); c = c->ModuleParent())
      chain.push_back(c);
    BeginLoading();
    TReferences references;
    bool found = false;
    for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
      if (const TComponentTree* tree = (*c)->Tree()) {
        found = true;
        ApplyTree(*tree, references);
      }
    }
    // A reference may name a component declared further down or in a derived tree, so these
    // setters wait until all components exist. They run in the order recorded, which leaves the
    // most derived value in place.
    for (const auto& setReference : references) setReference();
    if (!found && TraceDetailOn)
      TraceDetail(TraceLog.load(), nullptr, moduleClass.ClassName(),
                  "TXMLModule.Create - DFM resource not found for " + moduleClass.ClassName());
    Loaded();
    for (int i = 0; i < ComponentCount(); ++i)
      if (Components(i)->Loading()) Components(i)->Loaded();
  }
  // Fired last, when properties, references and events are all set. An Exception from the handler
  // makes CreateModule free the module.
  if (OnCreate) OnCreate(this);
}

void TXMLModule::ApplyTree(const TComponentTree& tree, TReferences& references) {
  ApplyValues(*this, tree.Properties, tree.Events, references);
  for (const TComponentDeclaration& declaration : tree.Components) {
    // Finding the name means that this entry amends a component made earlier. A class given with
    // it must then be the component's own class or one of its ancestors, otherwise the entry is
    // refused.
    TComponent* component = FindComponent(declaration.Name);
    if (component) {
      if (declaration.Class && !component->ClassType().InheritsFrom(*declaration.Class))
        throw EComponentError("Error reading " + declaration.Name +
                              ": the inherited component is a " + component->ClassName() +
                              ", not a " + declaration.Class->ClassName());
    } else {
      if (!declaration.Class)
        throw EComponentError("Error reading " + declaration.Name +
                              ": no inherited component of that name");
      // The module owns the component from here on, so a failure further down needs no cleanup of
      // its own: freeing the module frees the component.
      component = declaration.Class->Create(this);
      component->BeginLoading();
      Reading(declaration.Name + ".Name", [&] { component->SetName(declaration.Name); });
    }
    ApplyValues(*component, declaration.Properties, declaration.Events, references);
  }
}

void TXMLModule::ApplyValues(TComponent& component, const TPropertyValues& properties,
                             const TEventBindings& events, TReferences& references) {
  const std::string shown = Shown(component);
  for (const auto& [name, value] : properties) {
    const TPropertyInfo* info = component.ClassType().FindProperty(name);
    const std::string what = shown + "." + name;
    if (!info)
      throw EComponentError("Error reading " + what + ": Property " + name + " does not exist");
    // The setter may run after this call has returned, so value, info and what are captured by
    // copy. The component is captured by reference because the module keeps it alive until
    // Construct is done.
    const auto set = [&component, info, value, what] {
      Reading(what, [&] { info->Set(component, value); });
    };
    if (info->Reference)
      references.push_back(set);
    else
      set();
  }
  for (const auto& [name, methodName] : events) {
    const TEventInfo* info = component.ClassType().FindEvent(name);
    const std::string what = shown + "." + name;
    if (!info)
      throw EComponentError("Error reading " + what + ": Event " + name + " does not exist");
    const TPublishedMethod* method = ModuleClass().FindMethod(methodName);
    if (!method)
      throw EComponentError("Error reading " + what + ": Method " + methodName + " not found");
    // Events need no delay: Bind takes only the module, which already exists, while a reference
    // property may need a component still to come.
    Reading(what + " = " + methodName, [&] { info->Set(component, method->Bind(*this)); });
  }
}

void TXMLModule::WarnNotFound(const char* what, const std::string& moduleName,
                              const std::string& methodName) const {
  if (!TraceWarningOn) return;
  const auto request = GetXMLRequest();
  TraceWarning(TraceLog.load(), Traced(request), ClassName(),
               std::string(what) + " - Self.Name[" + Name() + "] ModuleName[" + moduleName +
                   "] MethodName[" + methodName + "]");
}

TMethod TXMLModule::FindEventHandler(const std::string& ModuleName, const std::string& MethodName) {
  TXMLModule* target = this;
  // A module name without a collection to look it up in counts as module not found.
  if (!ModuleName.empty()) target = collection_ ? collection_->GetModule(ModuleName) : nullptr;
  if (!target) {
    WarnNotFound("Module not found", ModuleName, MethodName);
    return TMethod();
  }
  const TPublishedMethod* method = target->ModuleClass().FindMethod(WideCopy(MethodName, 1, 255));
  if (!method) {
    WarnNotFound("Event handler not found", ModuleName, MethodName);
    return TMethod();
  }
  // The handler is bound to target, not to this module, and keeps a plain pointer to it. It must
  // not be called once that module has been freed.
  return method->Bind(*target);
}

bool TXMLModule::NeedToInitialize() {
  if (needToInitialize_) return true;
  if (!XMLCursor::CheckFileAgeOn) return false;
  // No file name gives -1, the initial value of ServicesFileAge, so a module without a services
  // file is not reported as changed. The new age is not stored here: until the reader of the file
  // updates ServicesFileAge, the ages go on differing.
  const int64_t age = ServicesFileName.empty() ? -1 : XMLUtils::FileAgeChecked(ServicesFileName);
  if (age == ServicesFileAge) return false;
  needToInitialize_ = true;
  return true;
}

void TXMLModule::Initialize() {
  try {
    if (OnInitialize) OnInitialize(this);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLModule.Initialize - Name=" + Name());
  }
  needToInitialize_ = false;
}

platform::automation::Ref<IXMLRequest2> TXMLModule::GetXMLRequest() const {
  return collection_ ? collection_->GetXMLRequest() : nullptr;
}

platform::automation::Ref<IXMLContext> TXMLModule::GetContext() const {
  const auto request = GetXMLRequest();
  return request ? request->Context() : nullptr;
}

void TXMLModule::RefuseCrossSiteRequest(std::string_view where) const {
  if (const auto request = GetXMLRequest())
    request->RefuseCrossSiteRequest(false, "ZOLT_CROSS_SITE_REQUEST", where);
}

void TXMLModule::SetXMLPath(std::string_view path) {
  std::string folder = XMLUtils::BackslashesToSlashes(path);
  // For "a\b\\" the text is now "a/b//", the last character that is no slash is at index 2, and
  // "a/b" goes to CombinePath to get its one slash. A path of slashes alone becomes "/", and an
  // empty one stays empty.
  const size_t end = folder.find_last_not_of('/');
  if (end == std::string::npos)
    folder = folder.empty() ? "" : "/";
  else
    folder = XMLUtils::CombinePath(folder.substr(0, end + 1), "", true);
  xmlPath_ = std::move(folder);
}

}  // namespace zolt
