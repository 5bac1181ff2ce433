#pragma once
// TComponent: the root of every component the framework places on a module (databases, queries,
// action components, event components, the modules themselves). A component has a name, an
// owner that frees it, the components it owns, and a loading state during which a module is
// filled from its component tree.
//
// Each component class describes itself with a TComponentClass: its name, its parent class, a
// factory, and the tables of its published properties (read and written as text) and published
// events (bound to TMethod references that keep the published method's name). Component trees
// (declared by the module classes) are applied through these tables only.
//
// Method references: TEvent<Signature> is a typed bound callback (code, object, method name);
// TMethod is the same without its type, as a module's handler resolver returns it, and
// TMethod::As<Event>() raises EInvalidCast "Invalid class typecast" for another signature.
//
// Names follow the identifier rule (empty, or a letter or "_" followed by letters, digits and
// "_") and are unique, without regard to case, among the components of one owner. A component
// and its owned components are used by one thread at a time.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Source/Core/Objects.h"
#include "platform/automation/Exceptions.h"

namespace zolt {

// Refused names, unknown published properties or events, bad property texts.
ZOLT_EXCEPTION_CLASS(EComponentError, Exception);

// Raises EComponentError "'<name>' is not a valid component name" for a name that is neither
// empty nor an identifier.
void CheckComponentName(std::string_view name);

template <class Signature>
class TEvent;

// An untyped method reference: code bound to its object, with the published method's name.
// Empty when it holds no code.
class TMethod {
 public:
  TMethod() = default;
  template <class R, class... A>
  TMethod(std::function<R(A...)> code, TObject* data, std::string name)
      : signature_(&typeid(R(A...))),
        code_(code ? std::make_shared<const std::function<R(A...)>>(std::move(code)) : nullptr),
        data_(data),
        name_(std::move(name)) {}

  explicit operator bool() const noexcept { return code_ != nullptr; }
  TObject* Data() const noexcept { return data_; }
  const std::string& Name() const noexcept { return name_; }

  // The typed reference. An empty method gives an empty event; a method of another signature
  // raises EInvalidCast.
  template <class Event>
  Event As() const {
    using Signature = typename Event::Signature;
    if (!code_) return Event();
    if (*signature_ != typeid(Signature)) throw EInvalidCast("Invalid class typecast");
    return Event(*static_cast<const std::function<Signature>*>(code_.get()), data_, name_);
  }

 private:
  const std::type_info* signature_ = nullptr;
  std::shared_ptr<const void> code_;
  TObject* data_ = nullptr;
  std::string name_;
};

// A typed method reference: the code, the object it is bound to and the method's name (kept so
// that a bound event can be written back by name). Calling an empty event is a caller's error.
template <class R, class... A>
class TEvent<R(A...)> {
 public:
  using Signature = R(A...);

  TEvent() = default;
  TEvent(std::function<R(A...)> code, TObject* data, std::string name)
      : code_(std::move(code)), data_(data), name_(std::move(name)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(code_); }
  R operator()(A... args) const { return code_(std::forward<A>(args)...); }
  TObject* Data() const noexcept { return data_; }
  const std::string& MethodName() const noexcept { return name_; }
  TMethod ToMethod() const { return TMethod(code_, data_, name_); }

 private:
  std::function<R(A...)> code_;
  TObject* data_ = nullptr;
  std::string name_;
};

// The event every component and module fires with itself as Sender.
using TNotifyEvent = TEvent<void(TObject* Sender)>;

class TComponent;

// One published property: set and read as text. A reference property names another component
// of the same owner; trees set it once every component of the tree exists.
struct TPropertyInfo {
  std::string Name;
  std::function<void(TComponent&, const std::string&)> Set;
  std::function<std::string(const TComponent&)> Get;
  bool Reference = false;
};

// One published event: bound to a method reference of the event's signature.
struct TEventInfo {
  std::string Name;
  std::function<void(TComponent&, const TMethod&)> Set;
  std::function<TMethod(const TComponent&)> Get;
};

// The class reference of a component class. Classes are static objects that live as long as
// the process; they are only read after start-up.
class TComponentClass {
 public:
  using TFactory = std::function<TComponent*(TComponent* owner)>;

  // A class without a factory is abstract.
  TComponentClass(std::string className, const TComponentClass* parent, TFactory create,
                  std::vector<TPropertyInfo> properties = {}, std::vector<TEventInfo> events = {});
  virtual ~TComponentClass() = default;
  TComponentClass(const TComponentClass&) = delete;
  TComponentClass& operator=(const TComponentClass&) = delete;

  const std::string& ClassName() const noexcept { return className_; }
  const TComponentClass* Parent() const noexcept { return parent_; }
  // Whether this class is other or one of its descendants.
  bool InheritsFrom(const TComponentClass& other) const noexcept;

  // A new instance owned by owner (none: by the caller). Raises EComponentError "Cannot create
  // an instance of the abstract class <name>" for an abstract class.
  virtual TComponent* Create(TComponent* owner) const;

  // The published property or event of this class or of its ancestors, names compared without
  // regard to case; null when there is none.
  const TPropertyInfo* FindProperty(std::string_view name) const;
  const TEventInfo* FindEvent(std::string_view name) const;
  // This class's own published properties and events, in declaration order.
  const std::vector<TPropertyInfo>& Properties() const noexcept { return properties_; }
  const std::vector<TEventInfo>& Events() const noexcept { return events_; }

 private:
  std::string className_;
  const TComponentClass* parent_;
  TFactory create_;
  std::vector<TPropertyInfo> properties_;
  std::vector<TEventInfo> events_;
};

class TComponent : public TObject {
 public:
  // Joins owner's components when an owner is given; the owner then frees it.
  explicit TComponent(TComponent* owner = nullptr);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  // Frees the owned components, last first, and leaves the owner.
  ~TComponent() override;

  // Runs while the whole object still exists, before its destructors: where a component fires
  // its destruction event. Free and DestroyComponents call it; a plain delete does not.
  virtual void BeforeDestruction() noexcept {}
  // BeforeDestruction, then delete; nothing for null.
  static void Free(TComponent* component) noexcept;

  static const TComponentClass& StaticClass();
  virtual const TComponentClass& ClassType() const { return StaticClass(); }
  const std::string& ClassName() const { return ClassType().ClassName(); }

  TComponent* Owner() const noexcept { return owner_; }
  const std::string& Name() const noexcept { return name_; }
  // Refuses a name that is not an identifier, and one that another component of the same
  // owner carries (EComponentError "A component named <name> already exists").
  virtual void SetName(std::string name);

  int ComponentCount() const noexcept { return static_cast<int>(components_.size()); }
  // Raises EListError "List index out of bounds (<index>)" outside the list.
  TComponent* Components(int index) const;
  // The owned component of that name, compared without regard to case; null when none is.
  TComponent* FindComponent(std::string_view name) const;
  // Frees every owned component, last first.
  void DestroyComponents() noexcept;

  // Set while a tree is being applied; Loaded clears it once the whole tree is in place.
  bool Loading() const noexcept { return loading_; }
  void BeginLoading() noexcept { loading_ = true; }
  virtual void Loaded();

  // Published properties and events by name (ClassType's tables). Unknown names raise
  // EComponentError "Property <name> does not exist" / "Event <name> does not exist".
  void SetPropertyText(std::string_view name, const std::string& value);
  std::string GetPropertyText(std::string_view name) const;
  void SetEventMethod(std::string_view name, const TMethod& method);
  TMethod GetEventMethod(std::string_view name) const;

  // Takes over source's settings: every published property that is not a reference to another
  // component, and every published event, of this component's class and its ancestors
  // (ancestors first). source must be of this class or a descendant of it, else
  // EComponentError "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TComponent& source);

 private:
  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  bool loading_ = false;
};

// Frees a component the way its owner would (TComponent::Free).
struct TComponentDeleter {
  void operator()(TComponent* component) const noexcept { TComponent::Free(component); }
};
template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

// Building blocks of the published tables.
namespace ComponentTables {

// "True" / "False"; reading takes either without regard to case and refuses anything else
// (EComponentError "Invalid property value <text>").
std::string BoolToText(bool value);
bool TextToBool(const std::string& text);

// A property of class C read and written through get(const C&) -> std::string and
// set(C&, const std::string&).
template <class C, class Get, class Set>
TPropertyInfo Property(std::string name, Get get, Set set, bool reference = false) {
  return TPropertyInfo{
      std::move(name),
      [set](TComponent& component, const std::string& value) {
        set(static_cast<C&>(component), value);
      },
      [get](const TComponent& component) { return get(static_cast<const C&>(component)); },
      reference};
}

// A published event held in the field C::*field.
template <class C, class Signature>
TEventInfo Event(std::string name, TEvent<Signature> C::*field) {
  return TEventInfo{std::move(name),
                    [field](TComponent& component, const TMethod& method) {
                      static_cast<C&>(component).*field = method.As<TEvent<Signature>>();
                    },
                    [field](const TComponent& component) {
                      return (static_cast<const C&>(component).*field).ToMethod();
                    }};
}

// The factory of a concrete class C constructed from its owner.
template <class C>
TComponentClass::TFactory Factory() {
  return [](TComponent* owner) -> TComponent* { return new C(owner); };
}

}  // namespace ComponentTables

}  // namespace zolt
