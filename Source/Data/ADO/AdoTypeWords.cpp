/*
 * Translates between ADO data types and the type words of the data layer. A column description is
 * first reduced to a field kind and then, with its defined size, turned into an SQL word, while a
 * query field or parameter goes from its type to a word in one step through a separate, coarser
 * table. A parameter's word finds its way back to an ADO type by plain comparison. The setting
 * lookup works on whatever table the caller passes in. No state is kept, and input that matches
 * nothing ends in a default result.
 */
#include "Source/Data/ADO/AdoTypeWords.h"

#include "Source/Core/WideStrings.h"
#include "Source/Data/SQLDefs.h"

namespace zolt::Ado {
namespace {

using namespace platform::ado;

// The field kind of the data layer that an ADO type stands for.
TFieldType FieldKindOf(const ColumnInfo& column) {
  switch (column.Type) {
    case adSmallInt:
    case adTinyInt:
      return ftSmallint;
    case adInteger:
    case adError:
    case adUnsignedInt:
      return ftInteger;
    case adSingle:
    case adDouble:
      return ftFloat;
    case adCurrency:
      return ftCurrency;
    case adDate:
    case adFileTime:
    case adDBTimeStamp:
    case adDBFileTime:
      return ftDateTime;
    case adBSTR:
    case adGUID:
    case adChar:
    case adWChar:
    case adVarChar:
    case adVarWChar:
      return ftString;
    case adBoolean:
      return ftBoolean;
    case adNumeric:
      // Nine digits always fit a 32-bit integer, ten may not (the limit is 2,147,483,647). So
      // Numeric(9,0) gives ftInteger, while Numeric(10,0) and Numeric(9,2) give ftBCD.
      return column.NumericScale == 0 && column.Precision < 10 ? ftInteger : ftBCD;
    case adDecimal:
    case adVarNumeric:
      return ftBCD;
    case adUnsignedTinyInt:
    case adUnsignedSmallInt:
      return ftWord;
    case adBigInt:
    case adUnsignedBigInt:
      return ftLargeint;
    case adBinary:
      return ftBytes;
    case adDBDate:
      return ftDate;
    case adDBTime:
      return ftTime;
    case adLongVarChar:
    case adLongVarWChar:
      return ftMemo;
    case adVarBinary:
      return ftVarBytes;
    case adLongVarBinary:
      return ftBlob;
    default:
      return ftUnknown;
  }
}

}  // namespace

std::string FieldDefTypeWord(const ColumnInfo& column) {
  return SQLDefs::FieldTypeToSQL(FieldKindOf(column), static_cast<int>(column.DefinedSize));
}

std::string QueryTypeWord(DataTypeEnum type, int64_t size) {
  switch (type) {
    case adSmallInt:
    case adInteger:
    case adError:
    case adBoolean:
    case adTinyInt:
    case adUnsignedTinyInt:
    case adUnsignedSmallInt:
    case adUnsignedInt:
      return std::string(SQLTypes::INTEGER);
    case adSingle:
    case adDouble:
    case adDecimal:
    case adNumeric:
    case adVarNumeric:
      return std::string(SQLTypes::FLOAT);
    case adCurrency:
      return std::string(SQLTypes::MONEY);
    case adDate:
    case adFileTime:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adDBFileTime:
      return std::string(SQLTypes::DATE);
    case adBigInt:
    case adUnsignedBigInt:
      return std::string(SQLTypes::INT64);
    case adBSTR:
    case adGUID:
    case adBinary:
    case adChar:
    case adWChar:
    case adVarChar:
    case adLongVarChar:
    case adVarWChar:
    case adLongVarWChar:
    case adVarBinary:
    case adLongVarBinary:
      return std::string(SQLTypes::VARCHAR) + "(" + std::to_string(size) + ")";
    default:
      return {};
  }
}

DataTypeEnum AdoTypeOfWord(const std::string& typeWord) {
  if (typeWord == SQLTypes::INTEGER) return adInteger;
  if (typeWord == SQLTypes::INT64) return adBigInt;
  if (typeWord == SQLTypes::FLOAT) return adDouble;
  if (typeWord == SQLTypes::MONEY) return adCurrency;
  if (typeWord == SQLTypes::DATE) return adDate;
  // Sized words end here too, since "VARCHAR(50)" equals none of the constants above. The way back
  // is lossy: adSmallInt becomes INTEGER and returns as adInteger.
  return adVarChar;
}

int ValueOfWord(std::span<const TAdoWord> table, const std::string& word, int fallback) {
  // Only the word is upper-cased, so a table entry containing lower-case letters would never be
  // found.
  const std::string upper = WideUpperCase(word);
  for (const TAdoWord& entry : table)
    if (upper == entry.Word) return entry.Value;
  return fallback;
}

}  // namespace zolt::Ado
