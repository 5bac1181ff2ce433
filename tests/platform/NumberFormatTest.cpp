#include "platform/os/NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::os {
namespace {

TEST(NumberFormat, GeneralConversionKeepsFifteenDigitsAndSwitchesToExponents) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {1234.5, "1234,5"},
      {-2.5, "-2,5"},
      {0.1 + 0.2, "0,3"},
      {1.0 / 3, "0,333333333333333"},
      {123456789012345, "123456789012345"},
      {1e15, "1E15"},
      {0.00001, "0,00001"},
      {0.000001, "1E-6"},
      {-1.5e-7, "-1,5E-7"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value, ","), c.expected) << c.value;
  EXPECT_EQ(FloatToStr(1234.5, "."), "1234.5");
}

// Leaves digits in the stack below its caller, where the conversion's buffers lie next.
[[gnu::noinline]] void LeaveDigitsOnTheStack() {
  volatile char digits[4096];
  for (auto& digit : digits) digit = '7';
}

TEST(NumberFormat, TheExponentIsReadFromTheConversionAloneWhateverTheStackHeld) {
  const std::pair<double, const char*> cases[] = {
      {1234.5, "1234,5"}, {0.25, "0,25"}, {1e20, "1E20"}, {-3e-9, "-3E-9"}};
  for (const auto& [value, expected] : cases) {
    LeaveDigitsOnTheStack();
    EXPECT_EQ(FloatToStr(value, ","), expected);
  }
  LeaveDigitsOnTheStack();
  EXPECT_EQ(FormatFloat("%.2f", 1234.5, {",", " "}), "1234,50");
}

TEST(NumberFormat, SpecificationsUseTheSeparatorsOfTheCall) {
  const NumberSeparators comma{",", " "};
  struct Case {
    const char* format;
    double value;
    const char* expected;
  } cases[] = {
      {"%.2f", 1234.567, "1234,57"},
      {"%f", 2, "2,00"},
      {"%.0f", 2.5, "3"},       // half away from zero
      {"%.2f", 0.125, "0,13"},  // an exact half
      {"%.2f", 2.675, "2,67"},  // just below a half in binary
      {"%.2f", -0.001, "0,00"},
      {"%n", 1234567.891, "1 234 567,89"},
      {"%.0n", -999.5, "-1 000"},
      {"%.1n", 999.94, "999,9"},
      {"%e", 1234.5, "1,23450000000000E+003"},
      {"%.3e", 0, "0,00E+000"},
      {"%.2E", -0.000123, "-1,2E-004"},
      {"%g", 0.5, "0,5"},
      {"%.3g", 1234.5, "1,23E3"},
      {"%8.1f", 3.14159, "     3,1"},
      {"%-6.1f|", 3.14159, "3,1   |"},
      {"%0:.1f", 1, "1,0"},
      {"Total: %.2f %%", 3.14159, "Total: 3,14 %"},
      {"no argument", 1, "no argument"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(c.format, c.value, comma), c.expected) << c.format;
  EXPECT_EQ(FormatFloat("%.2n", 1234.5, {".", ","}), "1,234.50");
}

TEST(NumberFormat, SpecificationsThatDoNotFitOneFloatAreRefused) {
  for (const char* format : {"%d", "%s", "%x", "%.2f and %.2f", "%*f", "%1:f", "%", "%.2"}) {
    try {
      FormatFloat(format, 1, {});
      ADD_FAILURE() << format;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(),
                std::string("Format '") + format + "' invalid or incompatible with argument");
    }
  }
}

TEST(NumberFormat, TextMustBeOneNumberAsAWhole) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1234,5", true, 1234.5}, {" -1,5e3 ", true, -1500}, {"+,5", true, 0.5},  {"7,", true, 7},
      {"2E-2", true, 0.02},     {"1 234,5", false, 0},     {"1,2,3", false, 0}, {"1.5", false, 0},
      {",", false, 0},          {"1e", false, 0},          {"1e+", false, 0},   {"abc", false, 0},
      {"", false, 0},           {"1e999", false, 0},       {"12a", false, 0},
  };
  for (const Case& c : cases) {
    double value = -42;
    EXPECT_EQ(TextToFloat(c.text, ",", value), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(value, c.ok ? c.value : -42) << c.text;
  }
}

}  // namespace
}  // namespace platform::os
