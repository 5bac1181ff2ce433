#pragma once
// The catalogue statements of one database server kind, as the SystemTables section of the
// configuration describes them: a statement per catalogue list (database names, table names,
// table fields) with its macro parameters and its column mapping, and the mapping of the
// server's type names to type words. Plain values; a TDacDatabase takes a copy.

#include <string>
#include <vector>

namespace zolt {

// A {$Name} macro of a statement: Source "DataSource" takes the data source's parameter named
// SourceField; any other Source gives no value.
struct TDacSystemParam {
  std::string Name, Source, SourceField;
};

// A logical result column (CATALOG_NAME, TABLE_NAME, COLUMN_NAME, DATA_TYPE, DATA_LENGTH) and
// where it is read: SourceField is the real column; Source "FIELD" (names) or "DATA_TYPE" /
// "DATA_LENGTH" (fields) says how.
struct TDacSystemField {
  std::string Name, Source, SourceField;
};

struct TDacSystemStatement {
  std::string Statement;
  std::vector<TDacSystemParam> Params;
  std::vector<TDacSystemField> Fields;
};

// A refinement of a type: when the column Name of the TableFields row holds CheckValue, SQL is
// the word.
struct TDacTypeSubType {
  std::string Name, CheckValue, SQL;
};

struct TDacTypeMapping {
  std::string Name;  // the server's type name, upper case
  std::string SQL;   // the type word
  std::vector<TDacTypeSubType> SubTypes;
};

struct TDacSystemTables {
  TDacSystemStatement DatabaseNames, TableNames, TableFields;
  bool HasTypeMappings = false;
  std::vector<TDacTypeMapping> TypeMappings;
};

}  // namespace zolt
