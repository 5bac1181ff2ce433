#pragma once
// The type words of the ADO driver: the database's field lists and the query's fields and
// parameters read ADO's data types by two different tables, and a parameter's type word gives
// its ADO type. Pure functions, safe on any thread.

#include <cstdint>
#include <span>
#include <string>

#include "platform/ado/AdoConsts.h"
#include "platform/ado/Provider.h"

namespace zolt::Ado {

// GetFieldDefs: long text is MEMO, binary BLOB, a Numeric(p,0) with p below 10 INTEGER, an
// unknown type "Unknown".
std::string FieldDefTypeWord(const platform::ado::ColumnInfo& column);

// The query's fields and parameters: text and binary are VARCHAR(size), unknown types empty.
std::string QueryTypeWord(platform::ado::DataTypeEnum type, int64_t size);

// INTEGER, INT64, FLOAT, MONEY and DATE (compared with case) give their ADO types; every other
// word a VarChar.
platform::ado::DataTypeEnum AdoTypeOfWord(const std::string& typeWord);

// A setting's word (upper case) and the ADO number it stands for.
struct TAdoWord {
  const char* Word;
  int Value;
};

// The number of the word, upper-cased, in the table; fallback when it is not there.
int ValueOfWord(std::span<const TAdoWord> table, const std::string& word, int fallback);

// The command time-out in seconds when none, or no number, is given.
inline constexpr int kDefaultCommandTimeout = 30;

}  // namespace zolt::Ado
