// The readers of parameter values that every driver shares.
#include "Source/Data/DacValueText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/automation/Exceptions.h"

namespace zolt {
namespace {

using DacValueText::ReadDecimal;
using DacValueText::ReadInteger;

// Each limit is tested on both sides: 2147483647 fits 32 bits, and 2147483648 needs 64.
// 73786976294838206464 is 2 to the power 66, which would wrap to 0 in 64-bit arithmetic, so
// overflow must be detected before it happens. The text with a zero byte is built with an explicit
// length, as the literal alone would end at that byte.
TEST(DacValueText, WholeNumbersReadWithinTheirWidth) {
  struct Case {
    std::string text;
    int bits;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 32, 0},
      {" +12 ", 32, 12},
      {"-007", 32, -7},
      {"2147483647", 32, INT32_MAX},
      {"-2147483648", 32, INT32_MIN},
      {"2147483648", 32, std::nullopt},
      {"-2147483649", 32, std::nullopt},
      {"2147483648", 64, 2147483648},
      {"9223372036854775807", 64, INT64_MAX},
      {"-9223372036854775808", 64, INT64_MIN},
      {"9223372036854775808", 64, std::nullopt},
      {"73786976294838206464", 64, std::nullopt},
      {"", 32, std::nullopt},
      {"-", 32, std::nullopt},
      {"+-1", 32, std::nullopt},
      {"12abc", 32, std::nullopt},
      {"1e3", 32, std::nullopt},
      {"1.0", 32, std::nullopt},
      {"1 2", 32, std::nullopt},
      {std::string("1\0", 2), 32, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadInteger(c.text, c.bits), c.value) << c.text;
}

// The result is text with a point as the decimal mark, otherwise close to what was given: "+2"
// keeps its sign and "5," becomes "5.". Two marks, as in "1,234.5", are refused instead of guessed
// at, and so is 1e400, which no double can hold.
TEST(DacValueText, DecimalsReadWithACommaOrTheSeparatorAsThePoint) {
  platform::os::RegionalSettings settings;  // decimal separator ','
  struct Case {
    std::string text;
    std::optional<std::string> number;
  } cases[] = {
      {"3,5", "3.5"}, {"3.5", "3.5"}, {" -1,25 ", "-1.25"}, {"+2", "+2"},  {",5", ".5"},
      {"5,", "5."},   {"1e3", "1e3"}, {"1,5E-3", "1.5E-3"}, {"1e400", {}}, {"-", {}},
      {",", {}},      {"1.2.3", {}},  {"1,234.5", {}},      {"12abc", {}}, {"1e", {}},
      {"e3", {}},     {"0x10", {}},   {"inf", {}},          {"nan", {}},   {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDecimal(c.text, settings), c.number) << c.text;
  settings.DecimalSeparator = ".";
  // The comma is still taken as the mark when the regional separator is a point.
  EXPECT_EQ(ReadDecimal("3,5", settings), "3.5");
}

// The first group may have one to three digits, later ones exactly three: "12 345 678" reads,
// "1234 567" and "1 23" do not. No-break and narrow no-break spaces also count as the blank
// separator. Their literals are split because a hex escape would otherwise swallow the digits
// after it.
TEST(DacValueText, ThousandSeparatorsStandOnlyBetweenGroupsOfThreeDigits) {
  platform::os::RegionalSettings settings;  // thousand separator ' '
  struct Case {
    std::string text;
    std::optional<std::string> number;
  } cases[] = {
      {"1 234,5", "1234.5"},
      {"-12 345 678,25", "-12345678.25"},
      {"1\xC2\xA0"
       "234,5",
       "1234.5"},
      {"1\xE2\x80\xAF"
       "234",
       "1234"},
      {"1 2345,5", {}},
      {"1234 567", {}},
      {"1 23", {}},
      {" 1 234", "1234"},
      {"1  234", {}},
      {"12,50 \xE2\x82\xAC", {}},
      {"1,234 5", {}},
      {"- 1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDecimal(c.text, settings), c.number) << c.text;
  settings.ThousandSeparator = "'";
  EXPECT_EQ(ReadDecimal("1'234,5", settings), "1234.5");
  settings.ThousandSeparator = ".";  // a decimal mark is never dropped
  // With a point as the thousand separator this could mean 1234; it reads as 1.234.
  EXPECT_EQ(ReadDecimal("1.234", settings), "1.234");
}

TEST(DacValueText, RefusalsNameTheParameterAndHideSecrets) {
  const platform::os::RegionalSettings settings;
  // Gives the text of the refusal, or "taken" when the reader accepts the value, so both outcomes
  // compare as strings.
  const auto message = [](auto read) {
    try {
      read();
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("taken");
  };
  EXPECT_EQ(message([&] { DacValueText::ParamInteger("n", "1e3", 32); }),
            "Param[n] value [1e3] is not a valid integer");
  EXPECT_EQ(message([&] { DacValueText::ParamDecimal("f", "-", settings); }),
            "Param[f] value [-] is not a valid float");
  EXPECT_EQ(message([&] { DacValueText::ParamMoney("m", "12,50 \xE2\x82\xAC", settings); }),
            "Param[m] value [12,50 \xE2\x82\xAC] is not a valid currency");
  EXPECT_EQ(message([&] { DacValueText::ParamDateTime("d", "31/02/2024", settings); }),
            "Param[d] value [31/02/2024] is not a valid date");
  // The parameter's name, not its value, decides the masking: a name containing Password shows
  // [...] in place of the value.
  EXPECT_EQ(message([&] { DacValueText::ParamDateTime("UserPassword", "hunter2", settings); }),
            "Param[UserPassword] value [...] is not a valid date");
  EXPECT_EQ(message([&] { DacValueText::CheckParamHasNoNul("s", std::string("a\0b", 3)); }),
            "Param[s] value holds a NUL character");
  EXPECT_EQ(message([&] { DacValueText::CheckParamHasNoNul("s", "ab"); }), "taken");
}

}  // namespace
}  // namespace zolt
