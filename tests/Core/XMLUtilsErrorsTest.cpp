/*
 * Checks that Reraise throws an exception of the same class again, with the name of a routine put
 * on a line before the message. Nested handlers thus build a call trail, outermost routine first.
 */
#include <gtest/gtest.h>

#include "Source/Core/XMLUtilsErrors.h"

namespace zolt {
namespace {

ZOLT_EXCEPTION_CLASS(ETestDerived, EInOutError);

// Catches by the original's type, so an exception of an unrelated class would escape and fail the
// test.
template <class E>
std::string ReraisedMessage(const E& original, std::string_view context) {
  try {
    XMLUtils::Reraise(original, context);
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "Reraise did not raise " << original.ClassName();
  return {};
}

TEST(Reraise, JoinsContextAndMessageWithCrLf) {
  struct Case {
    std::string context, message, expected;
  };
  for (const auto& c : std::vector<Case>{
           {"A.Run", "boom", "A.Run\r\nboom"},
           {"A.Run", "", "A.Run\r\n"},
           {"", "boom", "\r\nboom"},
       }) {
    EXPECT_EQ(ReraisedMessage(Exception(c.message), c.context), c.expected);
  }
}

TEST(Reraise, ThreeRoutinesGiveFourLinesOutermostFirst) {
  std::string message;
  try {
    try {
      try {
        throw Exception("M");
      } catch (const Exception& e) {
        XMLUtils::Reraise(e, "C.Inner");
      }
    } catch (const Exception& e) {
      XMLUtils::Reraise(e, "B.Middle");
    }
  } catch (const Exception& e) {
    // An exception thrown inside a handler is not caught by the handlers beside it, so the last
    // step needs a try of its own.
    try {
      XMLUtils::Reraise(e, "A.Outer");
    } catch (const Exception& outer) {
      message = outer.Message();
    }
  }
  EXPECT_EQ(message, "A.Outer\r\nB.Middle\r\nC.Inner\r\nM");
}

TEST(Reraise, KeepsTheMostDerivedClass) {
  try {
    // The reference keeps the temporary alive but hides its class, so Reraise must find the
    // derived class at run time.
    const EInOutError& asBase = ETestDerived("disk");
    XMLUtils::Reraise(asBase, "X.Y");
  } catch (const ETestDerived& e) {
    EXPECT_STREQ(e.ClassName(), "ETestDerived");
    EXPECT_EQ(e.Message(), "X.Y\r\ndisk");
    return;
  } catch (...) {
  }
  FAIL() << "the derived class was lost";
}

}  // namespace
}  // namespace zolt
