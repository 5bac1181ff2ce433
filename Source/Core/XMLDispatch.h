#pragma once
// The dispatch side of the framework's interfaces: what scripts call by name. Each interface
// answers from one table of its methods (name -> call), under the names and in the order that
// the interface gives them; names are found without regard to case. A call converts its
// TVariant arguments to the method's parameter types, calls the method and converts the result
// back; a cursor, context or request returned reaches the script as a dispatch object, and one
// passed in arrives as the interface the method takes.
//
// Errors: an unknown name, a wrong number of arguments or an assignment to a method raise
// EDispatchError ("IXMLCursor.Invoke - Unknown name \"X\""); an argument that does not convert
// raises a type mismatch or interface-cast error naming the method; whatever the method itself
// raises leaves as a plain zolt::Exception with its message. Tables are built once and only read
// after that, so any number of threads may use them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/automation/Dispatch.h"
#include "platform/automation/Exceptions.h"
#include "platform/automation/Ref.h"
#include "platform/os/AsciiCase.h"

// Declares, inside an interface, the dispatch side that its table answers (XMLDispatch.cpp).
#define ZOLT_DISPATCH_FROM_TABLE                                                         \
  std::optional<platform::automation::TDispatchMember> FindMember(std::string_view name) \
      const override;                                                                    \
  std::vector<platform::automation::TDispatchMember> Members() const override;           \
  platform::automation::TVariant Invoke(                                                 \
      std::string_view name, platform::automation::TInvokeKind kind,                     \
      const std::vector<platform::automation::TVariant>& args) override;

// Defines, in the unit that holds an interface's table (a function returning the
// TDispatchTable), the dispatch side declared by ZOLT_DISPATCH_FROM_TABLE.
#define ZOLT_DISPATCH_DEFINE(Intf, table)                                                      \
  std::optional<platform::automation::TDispatchMember> Intf::FindMember(std::string_view name) \
      const {                                                                                  \
    return table().FindMember(name);                                                           \
  }                                                                                            \
  std::vector<platform::automation::TDispatchMember> Intf::Members() const {                   \
    return table().Members();                                                                  \
  }                                                                                            \
  platform::automation::TVariant Intf::Invoke(                                                 \
      std::string_view name, platform::automation::TInvokeKind kind,                           \
      const std::vector<platform::automation::TVariant>& args) {                               \
    return table().Invoke(*this, name, kind, args);                                            \
  }

namespace zolt::XMLDispatch {

using platform::automation::Ref;
using platform::automation::TVariant;

// One member of a table: its name, its number of arguments and the call.
template <class Intf>
struct TEntry {
  const char* Name;
  std::size_t ArgCount;
  TVariant (*Call)(Intf& self, const std::vector<TVariant>& args);
};

// The object of a dispatch argument as the interface T; none for empty and null.
template <class T>
Ref<T> ObjectAs(const TVariant& value) {
  const Ref<platform::automation::IDispatch> object = value.AsDispatch();
  if (!object) return nullptr;
  Ref<T> wanted = platform::automation::QueryInterface<T>(object);
  if (!wanted) throw EIntfCastError("Interface not supported");
  return wanted;
}

// An argument converted for a parameter of (decayed) type T; Get() is what the method takes.
template <class T>
struct TArg;
template <>
struct TArg<std::string> {
  explicit TArg(const TVariant& value) : Value(value.AsString()) {}
  const std::string& Get() const { return Value; }
  std::string Value;
};
template <>
struct TArg<std::string_view> : TArg<std::string> {
  using TArg<std::string>::TArg;
};
template <>
struct TArg<int> {
  explicit TArg(const TVariant& value) : Value(value.AsInteger()) {}
  int Get() const { return Value; }
  int Value;
};
template <>
struct TArg<bool> {
  explicit TArg(const TVariant& value) : Value(value.AsBoolean()) {}
  bool Get() const { return Value; }
  bool Value;
};
template <>
struct TArg<double> {
  explicit TArg(const TVariant& value) : Value(value.AsDouble()) {}
  double Get() const { return Value; }
  double Value;
};
template <class T>
struct TArg<T*> {
  explicit TArg(const TVariant& value) : Value(ObjectAs<T>(value)) {}
  T* Get() const { return Value.get(); }
  Ref<T> Value;
};
template <class T>
struct TArg<Ref<T>> {
  explicit TArg(const TVariant& value) : Value(ObjectAs<T>(value)) {}
  const Ref<T>& Get() const { return Value; }
  Ref<T> Value;
};

template <class Method>
struct TMethodTraits;
template <class C, class R, class... A>
struct TMethodTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct TMethodTraits<R (C::*)(A...) const> : TMethodTraits<R (C::*)(A...)> {};

template <auto Method, std::size_t... I>
TVariant CallWith(typename TMethodTraits<decltype(Method)>::Class& self,
                  const std::vector<TVariant>& args, std::index_sequence<I...>) {
  using Traits = TMethodTraits<decltype(Method)>;
  // Braced, so the arguments convert from the first to the last.
  const std::tuple<TArg<std::tuple_element_t<I, typename Traits::Args>>...> converted{
      TArg<std::tuple_element_t<I, typename Traits::Args>>(args[I])...};
  if constexpr (std::is_void_v<typename Traits::Result>) {
    (self.*Method)(std::get<I>(converted).Get()...);
    return {};
  } else {
    return TVariant((self.*Method)(std::get<I>(converted).Get()...));
  }
}

template <auto Method>
TVariant Call(typename TMethodTraits<decltype(Method)>::Class& self,
              const std::vector<TVariant>& args) {
  constexpr std::size_t count = std::tuple_size_v<typename TMethodTraits<decltype(Method)>::Args>;
  return CallWith<Method>(self, args, std::make_index_sequence<count>{});
}

// The entry that calls Method under name.
template <auto Method>
TEntry<typename TMethodTraits<decltype(Method)>::Class> Bind(const char* name) {
  return {name, std::tuple_size_v<typename TMethodTraits<decltype(Method)>::Args>, &Call<Method>};
}

template <class Intf>
class TDispatchTable {
 public:
  TDispatchTable(std::string interfaceName, std::vector<TEntry<Intf>> entries)
      : interfaceName_(std::move(interfaceName)), entries_(std::move(entries)) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      index_.emplace(platform::os::AsciiLowerCase(entries_[i].Name), i);
  }

  std::optional<platform::automation::TDispatchMember> FindMember(std::string_view name) const {
    if (const TEntry<Intf>* entry = Find(name))
      return platform::automation::TDispatchMember{entry->Name};
    return std::nullopt;
  }

  std::vector<platform::automation::TDispatchMember> Members() const {
    std::vector<platform::automation::TDispatchMember> members;
    for (const TEntry<Intf>& entry : entries_) members.push_back({entry.Name});
    return members;
  }

  // Every member is a method; a property get calls it as well.
  TVariant Invoke(Intf& self, std::string_view name, platform::automation::TInvokeKind kind,
                  const std::vector<TVariant>& args) const {
    const TEntry<Intf>* entry = Find(name);
    if (entry == nullptr)
      throw platform::automation::EDispatchError(interfaceName_ + ".Invoke - Unknown name \"" +
                                                 std::string(name) + "\"");
    const std::string context = interfaceName_ + "." + entry->Name + " - ";
    if (kind == platform::automation::TInvokeKind::PropertyPut)
      throw platform::automation::EDispatchError(context + "a method cannot be assigned");
    if (args.size() != entry->ArgCount)
      throw platform::automation::EDispatchError(
          context + "Invalid number of parameters: " + std::to_string(entry->ArgCount) +
          " expected, " + std::to_string(args.size()) + " given");
    return platform::automation::InvokeAcrossDispatch([&] {
      try {
        return entry->Call(self, args);
      } catch (const platform::automation::EVariantTypeMismatch& e) {
        throw platform::automation::EVariantTypeMismatch(context + e.Message());
      } catch (const EIntfCastError& e) {
        throw EIntfCastError(context + e.Message());
      }
    });
  }

 private:
  const TEntry<Intf>* Find(std::string_view name) const {
    const auto found = index_.find(platform::os::AsciiLowerCase(std::string(name)));
    return found == index_.end() ? nullptr : &entries_[found->second];
  }

  std::string interfaceName_;
  std::vector<TEntry<Intf>> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // lower-cased name -> entry
};

}  // namespace zolt::XMLDispatch
