/*
 * Checks how variants convert to text, integer, double, Boolean and object, and what is left of an
 * exception that passes through InvokeAcrossDispatch. The conversions run from a table in which a
 * refusal is written as the text "mismatch", so that results and refusals compare alike. The
 * second test throws from inside the call and looks at the class and message that come out.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/automation/Dispatch.h"

namespace platform::automation {
namespace {

// A bare object without members; it serves only as the object value in the conversions.
class TNothing final : public TInterfacedObject<IDispatch> {
 public:
  std::optional<TDispatchMember> FindMember(std::string_view) const override { return {}; }
  std::vector<TDispatchMember> Members() const override { return {}; }
  TVariant Invoke(std::string_view, TInvokeKind, const std::vector<TVariant>&) override {
    return {};
  }
};

// Each conversion of a value: the expected result, or "mismatch".
struct ConversionCase {
  std::string name;
  TVariant value;
  std::string asString, asInteger, asDouble, asBoolean;
};

// Only a type mismatch becomes text here; any other exception goes through and fails the test.
std::string Outcome(const std::function<std::string()>& convert) {
  try {
    return convert();
  } catch (const EVariantTypeMismatch&) {
    return "mismatch";
  }
}

TEST(Variant, ConvertsByTheAutomationRules) {
  const Ref<IDispatch> object = MakeRef<TNothing>();
  // Some rows are easily broken: true is -1 as an integer, 2.5 rounds to the even 2, and the text
  // "0.25" is refused as an integer although the number 2.5 is not. Null gives empty text but
  // refuses the other three, whereas an empty variant gives 0 and false.
  const std::vector<ConversionCase> cases = {
      {"empty", TVariant(), "", "0", "0", "false"},
      {"null", TNull{}, "", "mismatch", "mismatch", "mismatch"},
      {"true", true, "True", "-1", "-1", "true"},
      {"false", false, "False", "0", "0", "false"},
      {"integer", 42, "42", "42", "42", "true"},
      {"half rounds to even", 2.5, "2.5", "2", "2.5", "true"},
      {"integral double", 3.0, "3", "3", "3", "true"},
      {"out of range", 1e12, "1e+12", "mismatch", "1e+12", "true"},
      {"number text", "+17", "+17", "17", "17", "true"},
      {"fraction text", "0.25", "0.25", "mismatch", "0.25", "true"},
      {"Boolean text", "tRUE", "tRUE", "mismatch", "mismatch", "true"},
      {"other text", "abc", "abc", "mismatch", "mismatch", "mismatch"},
      {"object", TVariant(object), "mismatch", "mismatch", "mismatch", "mismatch"},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome([&] { return c.value.AsString(); }), c.asString);
    EXPECT_EQ(Outcome([&] { return std::to_string(c.value.AsInteger()); }), c.asInteger);
    // The double goes back through a variant to get its short text: std::to_string would give
    // "3.000000" instead of "3".
    EXPECT_EQ(Outcome([&] { return TVariant(c.value.AsDouble()).AsString(); }), c.asDouble);
    EXPECT_EQ(Outcome([&] { return std::string(c.value.AsBoolean() ? "true" : "false"); }),
              c.asBoolean);
  }
  EXPECT_EQ(TVariant(object).AsDispatch(), object);
  // An empty variant yields a null reference rather than a mismatch, and a null reference put into
  // a variant counts as null; text is refused.
  EXPECT_FALSE(TVariant().AsDispatch());
  EXPECT_TRUE(TVariant(Ref<IDispatch>()).IsNull());
  EXPECT_THROW(TVariant("x").AsDispatch(), EVariantTypeMismatch);
}

TEST(Dispatch, OnlyTheMessageCrossesTheBoundary) {
  ZOLT_EXCEPTION_CLASS(ESpecial, zolt::Exception);
  struct Case {
    std::string name;
    // The bodies spell out their int result because a lambda that only throws would be deduced as
    // void and would not fit this type.
    std::function<int()> body;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"framework class", [&]() -> int { throw ESpecial("special failure"); },
            "special failure"},
           {"standard class", [&]() -> int { throw std::out_of_range("out of range"); },
            "out of range"},
       }) {
    SCOPED_TRACE(c.name);
    try {
      InvokeAcrossDispatch(c.body);
      ADD_FAILURE() << "nothing raised";
    } catch (const zolt::Exception& e) {
      // The thrown ESpecial arrives as a plain Exception, so a caller beyond the boundary can tell
      // failures apart by message only.
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Without an exception, the body's result comes back unchanged.
  EXPECT_EQ(InvokeAcrossDispatch([] { return 7; }), 7);
}

}  // namespace
}  // namespace platform::automation
