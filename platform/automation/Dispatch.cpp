/*
 * Converts a TVariant to the type a caller asks for. The text and number conversions visit the
 * stored value with a local struct holding one overload per alternative, so a new alternative
 * needs a decision in each struct. Texts become numbers through ParseNumber, and refusals leave
 * through Mismatch as EVariantTypeMismatch. Null reads as an empty text or no object, but is
 * refused as a number or Boolean, whereas empty converts everywhere.
 */
#include "platform/automation/Dispatch.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/os/AsciiCase.h"

namespace platform::automation {

namespace {

[[noreturn]] void Mismatch(std::string_view wanted) {
  throw EVariantTypeMismatch("Type mismatch: the value is not " + std::string(wanted));
}

// The whole text as a number of type T; false when it is not one.
template <class T>
bool ParseNumber(std::string_view text, T& value) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed here and "+5"
  // reads as 5.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text, so "12abc" and "12 " are refused; a number too large
  // for T fails through the error code.
  return error == std::errc() && end == text.data() + text.size();
}

std::int32_t RoundToInteger(double value) {
  // Under that mode 2.5 becomes 2 and 3.5 becomes 4.
  const double rounded = std::nearbyint(value);  // halves to even in the default rounding mode
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. It
  // must precede the cast, because converting an out-of-range double to an integer is undefined.
  if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
        rounded <= std::numeric_limits<std::int32_t>::max()))
    Mismatch("an integer in range");
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

std::string TVariant::AsString() const {
  struct {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(TNull) const { return {}; }
    std::string operator()(bool value) const { return value ? "True" : "False"; }
    std::string operator()(std::int32_t value) const { return std::to_string(value); }
    std::string operator()(double value) const {
      // NaN and the infinities are handled first because to_chars would spell them "nan" and
      // "inf".
      if (std::isnan(value)) return "NaN";
      if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
      char text[32];
      // Without a format or precision, to_chars writes the shortest text that reads back as the
      // same double: 0.1 gives "0.1" and 3.0 gives "3". It adds no terminating zero, hence the use
      // of result.ptr.
      const auto result = std::to_chars(text, text + sizeof text, value);
      return std::string(text, result.ptr);
    }
    std::string operator()(const std::string& value) const { return value; }
    std::string operator()(const Ref<IDispatch>&) const { Mismatch("a text"); }
  } visit;
  return std::visit(visit, value_);
}

std::int32_t TVariant::AsInteger() const {
  struct {
    std::int32_t operator()(std::monostate) const { return 0; }
    std::int32_t operator()(TNull) const { Mismatch("an integer"); }
    std::int32_t operator()(bool value) const { return value ? -1 : 0; }
    std::int32_t operator()(std::int32_t value) const { return value; }
    std::int32_t operator()(double value) const { return RoundToInteger(value); }
    std::int32_t operator()(const std::string& value) const {
      std::int32_t number = 0;
      // The text is parsed directly as an integer, not through a double, so "2.5" is refused
      // although the double 2.5 converts to 2.
      if (!ParseNumber(value, number)) Mismatch("an integer");
      return number;
    }
    std::int32_t operator()(const Ref<IDispatch>&) const { Mismatch("an integer"); }
  } visit;
  return std::visit(visit, value_);
}

double TVariant::AsDouble() const {
  struct {
    double operator()(std::monostate) const { return 0; }
    double operator()(TNull) const { Mismatch("a number"); }
    double operator()(bool value) const { return value ? -1 : 0; }
    double operator()(std::int32_t value) const { return value; }
    double operator()(double value) const { return value; }
    double operator()(const std::string& value) const {
      double number = 0;
      // Exponents are accepted here, so "1e3" gives 1000, while AsInteger refuses that text.
      if (!ParseNumber(value, number)) Mismatch("a number");
      return number;
    }
    double operator()(const Ref<IDispatch>&) const { Mismatch("a number"); }
  } visit;
  return std::visit(visit, value_);
}

bool TVariant::AsBoolean() const {
  if (const auto* text = std::get_if<std::string>(&value_)) {
    // The words are tried before the number, since ParseNumber would refuse them.
    if (os::SameAsciiText(*text, "True")) return true;
    if (os::SameAsciiText(*text, "False")) return false;
    double number = 0;
    if (!ParseNumber(std::string_view(*text), number)) Mismatch("a Boolean");
    return number != 0;
  }
  if (const auto* value = std::get_if<bool>(&value_)) return *value;
  // Empty, null, numbers and objects remain: empty gives 0 and so false, while null and objects
  // raise inside AsDouble.
  return AsDouble() != 0;
}

Ref<IDispatch> TVariant::AsDispatch() const {
  if (IsEmpty() || IsNull()) return nullptr;
  if (const auto* object = std::get_if<Ref<IDispatch>>(&value_)) return *object;
  Mismatch("an object");
}

}  // namespace platform::automation
