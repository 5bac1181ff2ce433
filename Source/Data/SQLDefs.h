#pragma once
// The SQL vocabulary shared by every driver: the type words, the field kinds of the data layer
// and their type words, the text of an index definition, and the rewriting of named
// parameters into each driver's placeholders. Pure functions, safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Exceptions.h"

namespace zolt {

// Type words: the data-access layer's names for column and parameter types.
namespace SQLTypes {
inline constexpr std::string_view INTEGER = "INTEGER";
inline constexpr std::string_view INT64 = "INT64";
inline constexpr std::string_view FLOAT = "FLOAT";
inline constexpr std::string_view MONEY = "MONEY";
inline constexpr std::string_view DATE = "DATE";
inline constexpr std::string_view MEMO = "MEMO";
inline constexpr std::string_view BLOB = "BLOB";
inline constexpr std::string_view VARCHAR = "VARCHAR";
}  // namespace SQLTypes

// The field kinds of the platform data layer, in their order.
enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd
};

// Bits of CreateIndexSQL's Flags.
enum TIndexFlag { ixPrimary = 1, ixUnique = 2, ixDescending = 4 };

// How a driver writes a parameter's place in its SQL.
enum class TPlaceholder {
  QuestionMark,  // "?" (ADO, MySQL)
  Numbered,      // "$" and the 1-based parameter number (PostgreSQL)
};

// A statement rewritten for a driver, with its parameter names in order of appearance.
struct TPreparedSQL {
  std::string Statement;
  std::vector<std::string> Params;
};

namespace SQLDefs {

// The type word of a field kind of the given size (the size counts only for text kinds).
std::string FieldTypeToSQL(TFieldType fieldType, int size);

// "CREATE [UNIQUE ][DESCENDING ]INDEX name ON table(f1, f2)"; fields are separated by ";"
// (read as comma text), flags are TIndexFlag bits (ixPrimary changes nothing).
std::string CreateIndexSQL(std::string_view table, std::string_view indexName,
                           std::string_view fields, int flags);

// Rewrites the named parameters of sql (a colon and a name) into placeholders. Quoted text
// (between any of " ' `) is left alone; "::" outside quotes stands for one literal colon; a
// name ends at LF, CR, blank, ")", "," or ";" met outside quotes (a tab does not end it) and may
// be quoted ( :"my field" names my field). With checkDuplicates a name met twice (without
// regard to case) raises "PreprocessSQL - Duplicated ParamName[name]"; without it every
// occurrence is a parameter of its own. The text is scanned byte by byte: every character it
// looks for is ASCII, so UTF-8 sequences pass through whole.
TPreparedSQL PreprocessSQL(std::string_view sql, TPlaceholder placeholder, bool checkDuplicates);

// The text without the blanks and control characters at both ends.
std::string Trim(std::string_view text);

// Whether c may stand in an unquoted name or keyword: letters, digits, '_', '$' and the bytes of
// any UTF-8 sequence.
bool IsWordChar(char c);

// Whether a data source's TransactionSupport value leaves transactions on: anything but "0",
// "FALSE" and "DISABLED" (in any letter case).
bool TransactionSupportOn(std::string_view value);

}  // namespace SQLDefs
}  // namespace zolt
