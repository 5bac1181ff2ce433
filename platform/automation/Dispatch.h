#pragma once
// Automation by name, standing in for COM's IDispatch and VARIANT.
//
// An object that scripts may call answers IDispatch: its members are found by name without
// regard to case (ASCII letters), and are invoked as a method call, a property get or a property
// put with an array of TVariant arguments. Only the message of a failure crosses this boundary:
// an implementation runs its calls through InvokeAcrossDispatch, so a caller sees a plain
// zolt::Exception with the text of whatever was raised inside.
//
// TVariant is a value crossing that boundary: empty, null, a Boolean, a 32-bit integer, a
// double, a UTF-8 text or a dispatch object. Its conversions follow the automation rules that
// scripts rely on (a Boolean is -1 or 0 as a number and "True" or "False" as a text); a value
// that cannot be converted raises EVariantTypeMismatch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/automation/Exceptions.h"
#include "platform/automation/Ref.h"

namespace platform::automation {

class TVariant;

// A value that cannot be converted to the type asked for: "Type mismatch".
ZOLT_EXCEPTION_CLASS(EVariantTypeMismatch, zolt::Exception);
// A dispatch call that names no member, or that the member does not accept (argument count,
// kind of invocation).
ZOLT_EXCEPTION_CLASS(EDispatchError, zolt::Exception);

enum class TInvokeKind { Method, PropertyGet, PropertyPut };
enum class TMemberKind { Method, Property };

struct TDispatchMember {
  std::string Name;  // as the object spells it
  TMemberKind Kind = TMemberKind::Method;
};

class IDispatch : public IInterface {
 public:
  // The member called name in any case; none when the object has no such member.
  virtual std::optional<TDispatchMember> FindMember(std::string_view name) const = 0;
  // Every member, in the object's order.
  virtual std::vector<TDispatchMember> Members() const = 0;
  // Calls the method, gets the property (with args as its index, usually none) or puts the
  // property (args ending with the new value). Raises EDispatchError for an unknown name or
  // arguments the member does not take, and any failure of the member as a plain
  // zolt::Exception with its message.
  virtual TVariant Invoke(std::string_view name, TInvokeKind kind,
                          const std::vector<TVariant>& args) = 0;
};

struct TNull {
  friend bool operator==(TNull, TNull) { return true; }
};

class TVariant {
 public:
  using TValue =
      std::variant<std::monostate, TNull, bool, std::int32_t, double, std::string, Ref<IDispatch>>;

  TVariant() = default;
  TVariant(TNull) : value_(TNull{}) {}
  TVariant(bool value) : value_(value) {}
  TVariant(std::int32_t value) : value_(value) {}
  TVariant(double value) : value_(value) {}
  TVariant(std::string value) : value_(std::move(value)) {}
  TVariant(std::string_view value) : value_(std::string(value)) {}
  TVariant(const char* value) : value_(std::string(value)) {}
  // A null reference is the null value.
  template <class T>
  TVariant(const Ref<T>& object) {
    if (object)
      value_ = Ref<IDispatch>(object);
    else
      value_ = TNull{};
  }

  const TValue& Value() const noexcept { return value_; }
  bool IsEmpty() const noexcept { return std::holds_alternative<std::monostate>(value_); }
  bool IsNull() const noexcept { return std::holds_alternative<TNull>(value_); }
  template <class T>
  bool Is() const noexcept {
    return std::holds_alternative<T>(value_);
  }

  // Empty and null are "", a Boolean "True" or "False", numbers their shortest decimal form
  // (no fraction for integral values); an object is a type mismatch.
  std::string AsString() const;
  // Empty is 0, a Boolean -1 or 0, a double rounded to the nearest integer (halves to even), a
  // text an optionally signed decimal integer; anything out of range, null or an object is a
  // type mismatch.
  std::int32_t AsInteger() const;
  // As AsInteger, but a text may be any decimal number and no rounding happens.
  double AsDouble() const;
  // Empty is false, numbers are true when not 0, a text "True"/"False" in any case or a number.
  bool AsBoolean() const;
  // The object; none for empty and null; any other value is a type mismatch.
  Ref<IDispatch> AsDispatch() const;

  friend bool operator==(const TVariant& a, const TVariant& b) { return a.value_ == b.value_; }

 private:
  TValue value_;
};

// Runs body and returns its result; whatever it raises leaves as a plain zolt::Exception with the
// same message, as only the message crosses a dispatch call.
template <class Body>
decltype(auto) InvokeAcrossDispatch(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    throw zolt::Exception(e.what());
  }
}

}  // namespace platform::automation
