/*
 * Checks both directions of value conversion without a server: DecodeValue turns PostgreSQL's
 * binary bytes into display text, and ParamText turns text in regional form into text for the
 * server. Bytes and BigEndian build the binary values by hand. The fixture holds one
 * TDecodeFormats, which a test may change before it decodes, since gtest builds a new fixture for
 * each test. The date and time suites take their expected text from platform::os::FormatDateTime,
 * so the driver's own writers must agree with the general formatter.
 */
#include "Source/Data/PostgreSQL/Decode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Source/Data/PostgreSQL/ParamText.h"
#include "platform/automation/Exceptions.h"
#include "platform/os/DateTime.h"

namespace zolt::PostgreSQL {
namespace {

// Takes ints so that values such as 0xFF can stand in the list without a cast. Zero bytes are
// appended like the others and do not end the string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

// Fills the text from its last byte backwards, taking the low eight bits each time. Negative
// values come out in two's complement: -150 in eight bytes is seven times FF, then 6A. Bits beyond
// the width are dropped.
std::string BigEndian(int64_t value, int width) {
  std::string text(width, '\0');
  for (int i = width - 1; i >= 0; --i, value >>= 8) text[i] = static_cast<char>(value & 0xFF);
  return text;
}

class DecodeTest : public testing::Test {
 protected:
  std::string Decode(Oid type, const std::string& bytes) {
    return DecodeValue(type, bytes, formats);
  }
  TDecodeFormats formats;  // dd/mm/yyyy, hh:nn:ss, decimal ','
};

TEST_F(DecodeTest, Integers) {
  // Only the lowest bit of the upper half is set, which is 2^32; reading just four bytes could not
  // give this.
  EXPECT_EQ(Decode(PgType::Int8, Bytes({0, 0, 0, 1, 0, 0, 0, 0})), "4294967296");
  EXPECT_EQ(Decode(PgType::Int4, Bytes({0xFF, 0xFF, 0xFF, 0xFE})), "-2");
  EXPECT_EQ(Decode(PgType::Int2, Bytes({0x80, 0x00})), "-32768");
  EXPECT_EQ(Decode(PgType::Int2, Bytes({0x01, 0x00})), "256");
  EXPECT_EQ(Decode(PgType::Bool, Bytes({1})), "1");
  EXPECT_EQ(Decode(PgType::Bool, Bytes({0})), "0");
}

TEST_F(DecodeTest, MoneyIsEightBytesInTheSmallestUnit) {
  // The amount needs more than 32 bits, so a four-byte read would fail here.
  EXPECT_EQ(Decode(PgType::Money, BigEndian(12345678901, 8)), "12345678901");
  EXPECT_EQ(Decode(PgType::Money, BigEndian(-150, 8)), "-150");
}

TEST_F(DecodeTest, FloatsInGeneralFormat) {
  EXPECT_EQ(Decode(PgType::Float8, Bytes({0x40, 0x0C, 0, 0, 0, 0, 0, 0})), "3,5");
  // 0.1f widened to double is 0.10000000149011612 or so; fifteen significant digits leave the text
  // below.
  EXPECT_EQ(FormatGeneralFloat(0.1f, "."), "0.100000001490116");
  EXPECT_EQ(FormatGeneralFloat(1e20, "."), "1E20");
  EXPECT_EQ(FormatGeneralFloat(-1.5e-7, "."), "-1.5E-7");
  EXPECT_EQ(FormatGeneralFloat(0.0001, "."), "0.0001");
  EXPECT_EQ(FormatGeneralFloat(123456789012345.0, "."), "123456789012345");
  EXPECT_EQ(FormatGeneralFloat(100, "."), "100");
}

// The binary form starts with four 16-bit words: digit count, weight, sign (0x4000 for negative)
// and scale. Digits in base 10000 follow. In the first case 0x0929 is 2345 and 0x1A2C is 6700, so
// 1 * 10000 + 2345 + 0.6700, cut to three decimals, gives 12345,670.
TEST_F(DecodeTest, NumericKeepsItsScale) {
  // 12345.670 : digits 1, 2345, 6700; weight 1; scale 3
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 3, 0, 1, 0, 0, 0, 3, 0, 1, 0x09, 0x29, 0x1A, 0x2C})),
            "12345,670");
  // -0.05 : digit 500 at weight -1, scale 2
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 1, 0xFF, 0xFF, 0x40, 0, 0, 2, 0x01, 0xF4})), "-0,05");
  // 20000 : digit 2 at weight 1, no digits after it
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 1, 0, 1, 0, 0, 0, 0, 0, 2})), "20000");
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 0, 0, 0, 0, 0, 0, 0})), "0");
  // 0xC000 in the sign word marks NaN; the other words do not matter then.
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 0, 0, 0, 0xC0, 0, 0, 0})), "NaN");
  // 0.0001234 : digits 1, 2340 at weight -1, scale 7
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 2, 0xFF, 0xFF, 0, 0, 0, 7, 0, 1, 0x09, 0x24})),
            "0,0001234");
  // 0.00000001 : digit 1 at weight -2, scale 8
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 1, 0xFF, 0xFE, 0, 0, 0, 8, 0, 1})), "0,00000001");
  // 100000000.5 : digits 1, 0, 0, 5000 at weight 2, scale 1
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 4, 0, 2, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0x13, 0x88})),
            "100000000,5");
  // 9999 followed by 40 groups: the text outgrows a short buffer
  std::string wide = Bytes({0, 1, 0, 40, 0x40, 0, 0, 0, 0x27, 0x0F});
  // Weight 40 puts 40 groups of four zeros after the single digit 9999, hence 160 zeros.
  EXPECT_EQ(Decode(PgType::Numeric, wide), "-9999" + std::string(160, '0'));
  formats.Settings.DecimalSeparator = "\xD9\xAB";  // two bytes
  EXPECT_EQ(Decode(PgType::Numeric, Bytes({0, 1, 0xFF, 0xFF, 0x40, 0, 0, 2, 0x01, 0xF4})),
            "-0\xD9\xAB"
            "05");
}

TEST_F(DecodeTest, ByteaKeepsZeroBytes) {
  // The length of the value decides where it ends, not a zero byte, unlike the text types below.
  EXPECT_EQ(Decode(PgType::Bytea, Bytes({0x41, 0, 0xFF})), "\\x4100ff");
  EXPECT_EQ(Decode(PgType::Bytea, ""), "\\x");
}

TEST_F(DecodeTest, OtherTypesReadUpToTheFirstZeroByte) {
  EXPECT_EQ(Decode(PgType::Text, "abc"), "abc");
  // The explicit length 4 keeps the inner zero byte; built from the literal alone, the string
  // would already end at "ab".
  EXPECT_EQ(Decode(PgType::Varchar, std::string("ab\0c", 4)), "ab");
}

TEST_F(DecodeTest, Dates) {
  EXPECT_EQ(Decode(PgType::Date, BigEndian(0, 4)), "01/01/2000");
  EXPECT_EQ(Decode(PgType::Date, BigEndian(-1, 4)), "31/12/1999");
  // Days count from 2000-01-01. The 24 years to 2024-01-01 make 24 * 365 + 6 = 8766 days, and 59
  // more lead to 29 February.
  EXPECT_EQ(Decode(PgType::Date, BigEndian(8825, 4)), "29/02/2024");
  EXPECT_THROW(Decode(PgType::Date, BigEndian(0x7FFFFFFF, 4)), Exception);  // infinity
}

TEST_F(DecodeTest, TimeStampsInIntegerForm) {
  const int64_t day = 86'400'000'000;
  EXPECT_EQ(Decode(PgType::Timestamp, BigEndian(day + 3'600'000'000, 8)), "02/01/2000 01:00:00");
  // A time of exactly midnight is left out of the text, so a timestamp then reads like a plain
  // date.
  EXPECT_EQ(Decode(PgType::Timestamp, BigEndian(day, 8)), "02/01/2000");
  // One microsecond before 2000 must round down to the previous day. Division towards zero would
  // give day 0 and a negative time.
  EXPECT_EQ(Decode(PgType::Timestamp, BigEndian(-1, 8)), "31/12/1999 23:59:59");
  EXPECT_EQ(Decode(PgType::TimestampTz, BigEndian(day + 1'500'000, 8)), "02/01/2000 00:00:01");
  EXPECT_EQ(Decode(PgType::Time, BigEndian(45'296'000'001, 8)), "12:34:56");
}

TEST_F(DecodeTest, TimeStampsInFloatForm) {
  // The same eight bytes now hold a double counting seconds instead of an integer counting
  // microseconds; this flag alone tells them apart.
  formats.IntegerDateTimes = false;
  auto seconds = [](double s) {
    int64_t raw;
    // Copies the bit pattern of the double, so that BigEndian can write it as it would an integer.
    std::memcpy(&raw, &s, sizeof raw);
    return BigEndian(raw, 8);
  };
  EXPECT_EQ(Decode(PgType::Timestamp, seconds(86400 + 3600.7)), "02/01/2000 01:00:00");
  EXPECT_EQ(Decode(PgType::Timestamp, seconds(-1)), "31/12/1999 23:59:59");
  EXPECT_EQ(Decode(PgType::Time, seconds(45296.9)), "12:34:56");
}

TEST_F(DecodeTest, ShortValuesFail) {
  EXPECT_THROW(Decode(PgType::Int8, Bytes({1, 2})), Exception);
  // The count in the message is what remains at the reading position, not the whole length. Six
  // numeric bytes hold three header words, so the scale finds 0 bytes; seven leave it 1. The last
  // case has a full header that announces two digits but carries one.
  struct Case {
    Oid type;
    std::string bytes;
    const char* message;
  } cases[] = {
      {PgType::Int4, Bytes({1, 2, 3}), "Binary value too short: 3 bytes, 4 expected"},
      {PgType::Timestamp, Bytes({1}), "Binary value too short: 1 bytes, 8 expected"},
      {PgType::Numeric, Bytes({0}), "Binary value too short: 1 bytes, 2 expected"},
      {PgType::Numeric, Bytes({0, 1, 0, 0, 0, 0}), "Binary value too short: 0 bytes, 2 expected"},
      {PgType::Numeric, Bytes({0, 1, 0, 0, 0, 0, 0}),
       "Binary value too short: 1 bytes, 2 expected"},
      {PgType::Numeric, Bytes({0, 2, 0, 0, 0, 0, 0, 0, 0, 1}), "Binary numeric value malformed"},
  };
  for (const Case& c : cases) {
    try {
      Decode(c.type, c.bytes);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The default short date format is written without the general formatter; every date, and
// every other format, reads as the formatter writes it.
TEST(DecodeDates, EveryShortDateFormatWritesWhatTheFormatterWrites) {
  const char* formats[] = {"dd/mm/yyyy", "d/m/yyyy", "mm/dd/yyyy", "dd/mm/yy", "yyyy-mm-dd"};
  // 0001-01-01, 0999-12-31, 1000-01-01, 1899-12-30, 1999-12-31, 2000-01-01, 2024-02-29,
  // 9999-12-31
  const int64_t days[] = {-730119, -365243, -365242, -36526, -1, 0, 8825, 2921939};
  for (const char* format : formats) {
    for (const char* separator : {"/", "-"}) {
      TDecodeFormats decode;
      decode.Settings.ShortDateFormat = format;
      decode.Settings.DateSeparatorText = separator;
      for (const int64_t day : days) {
        // Adding 36526 moves the origin to the formatter's day 0, 1899-12-30, which day -36526
        // reaches exactly.
        const double value = 36526.0 + static_cast<double>(day);  // 2000-01-01 is day 36526
        const std::string expected = platform::os::FormatDateTime(format, value, decode.Settings);
        EXPECT_EQ(DecodeValue(PgType::Date, BigEndian(day, 4), decode), expected)
            << format << " " << separator << " " << day;
      }
    }
  }
}

// Times are written by steps made once from the long time format; what they write is what the
// general formatter writes, whatever the format.
TEST(DecodeTimes, EveryLongTimeFormatWritesWhatTheFormatterWrites) {
  const char* formats[] = {"hh:nn:ss",  "h:n:s",         "hh:mm:ss",      "HH.NN.SS",
                           "hh' h 'nn", "h:mm AM/PM",    "hh:nn:ss.zzz",  "hhh:nnn:sss",
                           "ss",        "mm:ss",         "hh:nn:ss ampm", "",
                           "t",         "hh/nn",         "h\xC3\xA9n",    "hhnnss",
                           "hHmMsS",    "hh:nn:ss \"h\""};
  // Besides midnight and the last microsecond of the day, the list holds 12:00 and 13:00, where a
  // twelve-hour format changes its marker and its hour.
  const int64_t times[] = {
      0, 1'000'000, 45'296'000'001, 3'723'000'000, 86'399'999'999, 43'200'000'000, 46'800'000'000};
  const int64_t day = 86'400'000'000;
  for (const char* format : formats) {
    TDecodeFormats decode;
    decode.Settings.LongTimeFormat = format;
    for (const int64_t time : times) {
      // Only hour, minute and second are set. The fraction in 23:59:59.999999 therefore never
      // reaches the expected text, not even for the format with zzz.
      platform::os::DateTimeFields f;
      f.Hour = static_cast<int>(time / 3'600'000'000);
      f.Minute = static_cast<int>(time / 60'000'000 % 60);
      f.Second = static_cast<int>(time / 1'000'000 % 60);
      const std::string expected = platform::os::FormatDateTime(format, f);
      EXPECT_EQ(DecodeValue(PgType::Time, BigEndian(time, 8), decode), expected)
          << format << " " << time;
      // Midnight is skipped because a timestamp drops it, so the text would have no time part to
      // compare.
      if (time != 0) {
        EXPECT_EQ(DecodeValue(PgType::Timestamp, BigEndian(day + time, 8), decode),
                  "02/01/2000 " + expected)
            << format << " " << time;
      }
    }
  }
}

TEST(ParamText, ConvertsByTypeWord) {
  platform::os::RegionalSettings settings;  // dd/mm/yyyy
  EXPECT_EQ(ParamText("p", "FLOAT", "3,5", settings), "3.5");
  EXPECT_EQ(ParamText("p", "DATE", "05/01/2024", settings), "2024-01-05 00:00:00");
  EXPECT_EQ(ParamText("p", "DATE", "05/01/2024 13:04:09", settings), "2024-01-05 13:04:09");
  // A date in year-first form is read too, whatever the short date format says, and missing
  // seconds become 00.
  EXPECT_EQ(ParamText("p", "DATE", "2024-01-05 13:04", settings), "2024-01-05 13:04:00");
  EXPECT_EQ(ParamText("p", "INTEGER", "-42", settings), "-42");
  EXPECT_EQ(ParamText("p", "VARCHAR(5)", "a,b", settings), "a,b");
  EXPECT_EQ(ParamText("p", "DATE", "", settings), "");
  settings.ShortDateFormat = "mm/dd/yyyy";
  // With the month first, 01/05/24 is 5 January, and the two-digit year reads as 2024.
  EXPECT_EQ(ParamText("p", "DATE", "01/05/24", settings), "2024-01-05 00:00:00");
}

// INTEGER gets the NUL message too, not the one about invalid integers, so the NUL check must come
// before the conversion by type.
TEST(ParamText, AValueHoldingANulIsRefusedWhateverItsType) {
  const platform::os::RegionalSettings settings;
  for (const char* type : {"VARCHAR(5)", "MEMO", "BLOB", "", "INTEGER"}) {
    try {
      ParamText("s", type,
                std::string("1\0"
                            "2",
                            3),
                settings);
      ADD_FAILURE() << type;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Param[s] value holds a NUL character") << type;
    }
  }
}

TEST(ParamText, UnreadableDatesAndIntegersFailClearly) {
  platform::os::RegionalSettings settings;
  // 31/02/2024 has the right shape but is no calendar day. The two large numbers are one above the
  // largest 32-bit and 64-bit integers. The parameter called Password must have its value replaced
  // by [...] in the message.
  struct Case {
    const char* name;
    const char* type;
    const char* value;
    const char* message;
  } cases[] = {
      {"d", "DATE", "31/02/2024", "Param[d] value [31/02/2024] is not a valid date"},
      {"d", "DATE", "tomorrow", "Param[d] value [tomorrow] is not a valid date"},
      {"n", "INTEGER", "12a", "Param[n] value [12a] is not a valid integer"},
      {"n", "INT64", "1.5", "Param[n] value [1.5] is not a valid integer"},
      {"Password", "INTEGER", "hunter2", "Param[Password] value [...] is not a valid integer"},
      {"n", "INTEGER", "2147483648", "Param[n] value [2147483648] is not a valid integer"},
      {"n", "INT64", "9223372036854775808",
       "Param[n] value [9223372036854775808] is not a valid integer"},
  };
  for (const Case& c : cases) {
    try {
      ParamText(c.name, c.type, c.value, settings);
      ADD_FAILURE() << c.value;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zolt::PostgreSQL
