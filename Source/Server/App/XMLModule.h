#pragma once
// TXMLModule: the base class of every module. A module is a container component holding the
// action components, queries and event components of one functional area, and it publishes the
// event handlers that those components and the XMLGram event definitions name.
//
// Each module class is described by a TXMLModuleClass: its name, its parent class, a factory,
// the component tree it declares (components, property values and event bindings by published
// name) and its published methods. TXMLModuleClass::Create builds an instance and applies the
// trees of every class from TXMLModule down to the instance's own, ancestors first (a derived
// tree naming an inherited component sets that component's properties), then calls Loaded on
// the module and every component and fires OnCreate. A creation failure names the component,
// the property or event and the method, and frees the half-built module.
//
// A collection creates one instance of every configured module, attaches itself
// (SetXMLCollection), lets its loader set the paths and service file, initialises it while
// NeedToInitialize answers true and serves one request at a time through it, so the module's
// fields need no lock. The collection is a back reference: the module never frees it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Source/Core/Component.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"

namespace zolt {

class TXMLModule;

// Property values and event bindings (event name -> published method name) of one component.
using TPropertyValues = std::vector<std::pair<std::string, std::string>>;
using TEventBindings = std::vector<std::pair<std::string, std::string>>;

// One component of a tree. Class may be null only for a component that an ancestor's tree
// declared; the entry then sets that component's properties and events.
struct TComponentDeclaration {
  const TComponentClass* Class = nullptr;
  std::string Name;
  TPropertyValues Properties;
  TEventBindings Events;
};

// A module class's tree: the module's own properties and events, then its components in order.
struct TComponentTree {
  TPropertyValues Properties;
  TEventBindings Events;
  std::vector<TComponentDeclaration> Components;
};

// One published method of a module class: binds the method to a module instance.
struct TPublishedMethod {
  std::string Name;
  std::function<TMethod(TXMLModule& module)> Bind;
};

namespace ModuleTables {

template <class>
struct TMemberTraits;
template <class C, class R, class... A>
struct TMemberTraits<R (C::*)(A...)> {
  using Class = C;
  using Signature = R(A...);
};

// The published method Method (a member function of a module class) under name.
template <auto Method>
TPublishedMethod Publish(std::string name) {
  using Traits = TMemberTraits<decltype(Method)>;
  using C = typename Traits::Class;
  return TPublishedMethod{name, [name](TXMLModule& module) {
                            C* self = static_cast<C*>(&module);
                            return TMethod(
                                std::function<typename Traits::Signature>([self](auto&&... args) {
                                  return (self->*Method)(std::forward<decltype(args)>(args)...);
                                }),
                                self, name);
                          }};
}

}  // namespace ModuleTables

class TXMLModuleClass : public TComponentClass {
 public:
  using TModuleFactory = std::function<TXMLModule*(TComponent* owner)>;

  // parent is null only for TXMLModule itself; a class without a tree (std::nullopt) loads
  // nothing of its own.
  TXMLModuleClass(std::string className, const TXMLModuleClass* parent, TModuleFactory create,
                  std::optional<TComponentTree> tree, std::vector<TPublishedMethod> methods,
                  std::vector<TPropertyInfo> properties = {}, std::vector<TEventInfo> events = {});

  const TXMLModuleClass* ModuleParent() const noexcept { return moduleParent_; }
  const TComponentTree* Tree() const noexcept { return tree_ ? &*tree_ : nullptr; }
  // The published method of this class itself (not of its ancestors), compared without regard
  // to case; null when there is none.
  const TPublishedMethod* FindOwnMethod(std::string_view name) const;
  // The published method of this class or of its nearest ancestor that has one.
  const TPublishedMethod* FindMethod(std::string_view name) const;

  // A new, fully loaded module owned by owner (none: by the caller); see the unit's comment.
  TComponent* Create(TComponent* owner) const override;
  TXMLModule* CreateModule(TComponent* owner) const;

 private:
  const TXMLModuleClass* moduleParent_;
  TModuleFactory createModule_;
  std::optional<TComponentTree> tree_;
  std::vector<TPublishedMethod> methods_;
};

// The handler resolver that action components hand to their services.
using TFindEventHandlerEvent =
    TEvent<TMethod(const std::string& ModuleName, const std::string& MethodName)>;
// Fired around the actions of a module.
using TXMLBeforeDispatchEvent = TEvent<void(TObject* Sender, bool& Handled)>;

class TXMLModule : public TComponent {
 public:
  // Only the container: TXMLModuleClass::Create builds a usable module.
  explicit TXMLModule(TComponent* owner = nullptr);
  // Frees the components (already gone after BeforeDestruction).
  ~TXMLModule() override;
  // Fires OnDestroy, then frees the components; a failure of the handler is traced at level 1
  // under "TXMLModule.Destroy - Name=<name>", never raised.
  void BeforeDestruction() noexcept override;

  static const TXMLModuleClass& StaticClass();
  const TComponentClass& ClassType() const override { return ModuleClass(); }
  virtual const TXMLModuleClass& ModuleClass() const { return StaticClass(); }

  // The published method MethodName (at most 255 characters of it are used, compared without
  // regard to case) of this module's class chain when ModuleName is empty, else of the
  // collection's module of that name, bound to that module. An empty method when either is
  // missing; with warning tracing on, a line "Module not found - ..." or "Event handler not
  // found - ..." is written under this module's class name. Never raises.
  virtual TMethod FindEventHandler(const std::string& ModuleName, const std::string& MethodName);

  // True while the flag is set; else, with file watching on, true (and the flag set) when the
  // services file's age differs from the one stored when it was read.
  bool NeedToInitialize();
  void SetNeedToInitialize(bool value) noexcept { needToInitialize_ = value; }
  // Fires OnInitialize; then clears the flag. A failure is raised again under
  // "TXMLModule.Initialize - Name=<name>" and leaves the flag set.
  void Initialize();

  // The request the collection serves, and its context; none without a collection or between
  // requests.
  platform::automation::Ref<IXMLRequest2> GetXMLRequest() const;
  platform::automation::Ref<IXMLContext> GetContext() const;
  // Raises ZOLT_CROSS_SITE_REQUEST at where when a page of another site sent the current
  // request (IXMLRequest2::IsCrossSiteRequest, ports not counted): the first step of every
  // action that changes what the application holds. Nothing without a request.
  void RefuseCrossSiteRequest(std::string_view where) const;

  IXMLCollection2* XMLCollection() const noexcept { return collection_; }
  // Attaches the collection (none to detach).
  void SetXMLCollection(IXMLCollection2* collection) noexcept { collection_ = collection; }

  // The folder of the module's service and query files, with exactly one trailing '/'.
  const std::string& XMLPath() const noexcept { return xmlPath_; }
  void SetXMLPath(std::string_view path);

  // Published: free-form Name=Value settings; SetParams copies the list.
  TWideStrings& Params() noexcept { return params_; }
  const TWideStrings& Params() const noexcept { return params_; }
  void SetParams(const TWideStrings& params) { params_.Assign(params); }

  // Booked once per action of the module dispatched.
  TStats Stats;
  // Set by the collection loader: XMLPath expanded against the program's folder, the service
  // descriptions (selection of XMLService elements) with their file and its age, and the query
  // descriptions' file and age. An age of -1 is a file that does not exist.
  std::string ExpandedPath;
  IXMLCursor::Ref XMLServices;
  std::string ServicesFileName;
  int64_t ServicesFileAge = -1;
  std::string QueriesFileName;
  int64_t QueriesFileAge = -1;

  // Published events.
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnInitialize;
  TXMLBeforeDispatchEvent OnBeforeDispatch;
  TXMLBeforeDispatchEvent OnAfterDispatch;

 private:
  friend class TXMLModuleClass;

  // Applies the trees, calls Loaded everywhere and fires OnCreate.
  void Construct();
  void ApplyTree(const TComponentTree& tree, std::vector<std::function<void()>>& references);
  void ApplyValues(TComponent& component, const TPropertyValues& properties,
                   const TEventBindings& events, std::vector<std::function<void()>>& references);
  void WarnNotFound(const char* what, const std::string& moduleName,
                    const std::string& methodName) const;

  TWideStrings params_;
  bool needToInitialize_ = true;
  IXMLCollection2* collection_ = nullptr;
  std::string xmlPath_;
};

}  // namespace zolt
