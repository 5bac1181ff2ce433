#pragma once
// Parameter values that no driver may store, by type word, each with the text it is refused
// with; the drivers' tests insert them on their live servers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Exceptions.h"

namespace zolt::testing_support {

struct TBadParamValue {
  const char* TypeWord;
  const char* Value;
  const char* What;  // "... is not a valid <What>"
};

inline constexpr TBadParamValue kBadParamValues[] = {
    {"INTEGER", "12abc", "integer"},
    {"INTEGER", "1e3", "integer"},
    {"INTEGER", "-", "integer"},
    {"INTEGER", "2147483648", "integer"},
    {"INT64", "73786976294838206464", "integer"},
    {"INT64", "1.5", "integer"},
    {"FLOAT", "-", "float"},
    {"FLOAT", "12abc", "float"},
    {"FLOAT", "1.2.3", "float"},
    {"FLOAT", "1e400", "float"},
    {"DATE", "31/02/2024", "date"},
    {"DATE", "tomorrow", "date"},
    {"DATE", "29/02/2024 25:00", "date"},
};

// The refusal of a value of the parameter `name`.
inline std::string RefusalText(const std::string& name, const TBadParamValue& bad) {
  return "Param[" + name + "] value [" + bad.Value + "] is not a valid " + bad.What;
}

// The row the tests insert: one parameter per type word (in a table whose columns are an
// integer, a 64-bit integer, a double, a time stamp and a varchar(20)), and values that read.
inline constexpr const char* kRowParams[] = {"i", "b", "f", "d", "s"};
inline constexpr const char* kRowTypes[] = {"INTEGER", "INT64", "FLOAT", "DATE", "VARCHAR(20)"};
inline constexpr int kRowDate = 3, kRowText = 4;
inline std::vector<std::string> GoodRow() { return {"1", "2", "3,5", "29/02/2024", "x"}; }

// The index in the row of the parameter of a type word.
inline int RowParamOf(std::string_view typeWord) {
  for (int i = 0; i < 5; ++i)
    if (typeWord == kRowTypes[i]) return i;
  return -1;
}

// Whether text ends with tail.
inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Inserts, through insertRow (which sets the row's parameters and runs the insert), the good row
// with each bad value in its parameter in turn: each must fail, and expectRefusal checks the
// message of the failure of the value at index `at` of the row.
inline void InsertEachBadValue(
    const std::function<void(const std::vector<std::string>& row)>& insertRow,
    const std::function<void(const std::string& message, int at, const TBadParamValue& bad)>&
        expectRefusal) {
  for (const TBadParamValue& bad : kBadParamValues) {
    SCOPED_TRACE(std::string(bad.TypeWord) + " " + bad.Value);
    std::vector<std::string> row = GoodRow();
    const int at = RowParamOf(bad.TypeWord);
    row[at] = bad.Value;
    try {
      insertRow(row);
      ADD_FAILURE() << "stored";
    } catch (const Exception& e) {
      expectRefusal(e.Message(), at, bad);
    }
  }
}

}  // namespace zolt::testing_support
