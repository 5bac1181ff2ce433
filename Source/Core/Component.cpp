/*
 * Keeps components in an ownership tree and reaches their published properties and events by name.
 * The constructor and destructor keep owner_ and the owner's components_ in step, so freeing an
 * owner takes its components with it. Access by name starts at the virtual ClassType(), searches
 * that class's tables and then its ancestors', and calls the accessor found there; Assign walks
 * the same tables to copy settings. Unknown and refused names raise an exception before anything
 * is changed.
 */
#include "Source/Core/Component.h"

#include <algorithm>

#include "platform/os/AsciiCase.h"

namespace zolt {
namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Component, property, event and method names are identifiers, so ASCII case rules suffice.
bool SameName(std::string_view a, std::string_view b) { return platform::os::SameAsciiText(a, b); }

template <class Info>
const Info* FindIn(const std::vector<Info>& table, std::string_view name) {
  for (const Info& info : table)
    if (SameName(info.Name, name)) return &info;
  return nullptr;
}

}  // namespace

void CheckComponentName(std::string_view name) {
  // The empty name passes here and skips the loop, which lets a component stay unnamed or lose its
  // name. "9a" fails on its first character, "a-b" on its second.
  bool valid = name.empty() || IsIdentStart(name.front());
  for (char c : name) valid = valid && IsIdentChar(c);
  if (!valid) throw EComponentError("'" + std::string(name) + "' is not a valid component name");
}

TComponentClass::TComponentClass(std::string className, const TComponentClass* parent,
                                 TFactory create, std::vector<TPropertyInfo> properties,
                                 std::vector<TEventInfo> events)
    : className_(std::move(className)),
      parent_(parent),
      create_(std::move(create)),
      properties_(std::move(properties)),
      events_(std::move(events)) {}

bool TComponentClass::InheritsFrom(const TComponentClass& other) const noexcept {
  for (const TComponentClass* c = this; c; c = c->parent_)
    if (c == &other) return true;
  return false;
}

TComponent* TComponentClass::Create(TComponent* owner) const {
  if (!create_)
    throw EComponentError("Cannot create an instance of the abstract class " + className_);
  return create_(owner);
}

const TPropertyInfo* TComponentClass::FindProperty(std::string_view name) const {
  // The search runs from the class towards the root, so an entry that a descendant publishes again
  // hides the ancestor's entry of the same name.
  for (const TComponentClass* c = this; c; c = c->parent_)
    if (const TPropertyInfo* info = FindIn(c->properties_, name)) return info;
  return nullptr;
}

const TEventInfo* TComponentClass::FindEvent(std::string_view name) const {
  for (const TComponentClass* c = this; c; c = c->parent_)
    if (const TEventInfo* info = FindIn(c->events_, name)) return info;
  return nullptr;
}

const TComponentClass& TComponent::StaticClass() {
  // Built on the first call, so a descendant's class object can take its address as parent
  // whatever the order of static initialisation.
  static const TComponentClass componentClass("TComponent", nullptr,
                                              ComponentTables::Factory<TComponent>());
  return componentClass;
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  // After a plain delete the owner still lists this component and would free it a second time
  // without this erase. DestroyComponents has already cleared owner_, so nothing is erased on that
  // path.
  if (owner_) std::erase(owner_->components_, this);
}

void TComponent::SetName(std::string name) {
  CheckComponentName(name);
  // Unnamed components are exempt from the uniqueness check, so one owner may hold several of
  // them.
  if (owner_ && !name.empty()) {
    const TComponent* other = owner_->FindComponent(name);
    // Finding itself is no clash: a component named "query1" may be renamed "Query1", which
    // differs only in case.
    if (other && other != this)
      throw EComponentError("A component named " + name + " already exists");
  }
  name_ = std::move(name);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return components_[index];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* component : components_)
    if (SameName(component->name_, name)) return component;
  return nullptr;
}

void TComponent::Free(TComponent* component) noexcept {
  if (!component) return;
  // Must come before delete: once destructors run, a virtual call no longer reaches the derived
  // class's override.
  component->BeforeDestruction();
  delete component;
}

void TComponent::DestroyComponents() noexcept {
  // The list is read afresh on each pass because freeing one component may free or add others.
  // Each is unlinked on both sides before Free, so its destructor does not touch this list.
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    last->owner_ = nullptr;
    Free(last);
  }
}

void TComponent::Loaded() { loading_ = false; }

void TComponent::SetPropertyText(std::string_view name, const std::string& value) {
  const TPropertyInfo* info = ClassType().FindProperty(name);
  if (!info) throw EComponentError("Property " + std::string(name) + " does not exist");
  info->Set(*this, value);
}

std::string TComponent::GetPropertyText(std::string_view name) const {
  const TPropertyInfo* info = ClassType().FindProperty(name);
  if (!info) throw EComponentError("Property " + std::string(name) + " does not exist");
  return info->Get(*this);
}

void TComponent::SetEventMethod(std::string_view name, const TMethod& method) {
  const TEventInfo* info = ClassType().FindEvent(name);
  if (!info) throw EComponentError("Event " + std::string(name) + " does not exist");
  // For tables built with ComponentTables::Event, a method of another signature raises
  // EInvalidCast before the field is assigned, so the old binding stays.
  info->Set(*this, method);
}

void TComponent::Assign(const TComponent& source) {
  // The accessors of this class's tables are applied to source, and those made by ComponentTables
  // cast it without checking, so source must really be of this class.
  if (!source.ClassType().InheritsFrom(ClassType()))
    throw EComponentError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
  // Collected from the class up to the root and then walked backwards: for C derived from B
  // derived from TComponent, the settings are applied in the order TComponent, B, C.
  std::vector<const TComponentClass*> chain;
  for (const TComponentClass* c = &ClassType(); c; c = c->Parent()) chain.push_back(c);
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    for (const TPropertyInfo& property : (*c)->Properties())
      if (!property.Reference) property.Set(*this, property.Get(source));
    for (const TEventInfo& event : (*c)->Events()) event.Set(*this, event.Get(source));
  }
}

TMethod TComponent::GetEventMethod(std::string_view name) const {
  const TEventInfo* info = ClassType().FindEvent(name);
  if (!info) throw EComponentError("Event " + std::string(name) + " does not exist");
  return info->Get(*this);
}

namespace ComponentTables {

std::string BoolToText(bool value) { return value ? "True" : "False"; }

bool TextToBool(const std::string& text) {
  if (SameName(text, "True")) return true;
  if (SameName(text, "False")) return false;
  throw EComponentError("Invalid property value " + text);
}

}  // namespace ComponentTables

}  // namespace zolt
