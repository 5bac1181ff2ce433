#pragma once
// How the ODBC provider maps ODBC's SQL types to ADO's data types, reads column values into
// variants and binds parameter values, following what ADO's ODBC provider does. Used on one
// statement by one thread at a time.

#include <sql.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ado/Provider.h"

namespace platform::ado::odbc {

// The ADO type of an ODBC SQL type (unknown types read as text).
DataTypeEnum AdoType(SQLSMALLINT sqlType, bool isUnsigned);

// The description of a result column (1-based), in ADO's terms.
ColumnInfo DescribeColumn(SQLHSTMT statement, SQLUSMALLINT column);

// The description of a column as a driver describes it (SQLDescribeCol's type, size and
// digits), in ADO's terms; shared with providers that describe their columns as ODBC would.
ColumnInfo DescribedColumn(std::string name, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits,
                           bool isUnsigned);

// The value of a column (1-based) of the current row, read as its ADO type gives.
Variant ReadValue(SQLHSTMT statement, SQLUSMALLINT column, DataTypeEnum type);

// The buffers of parameters bound to a statement; they must live until it has run.
class BoundParameters {
 public:
  BoundParameters();
  ~BoundParameters();

  // Binds every parameter, by position, converting its value to its type. A value that does
  // not convert raises EOleException.
  void Bind(SQLHSTMT statement, const std::vector<ParameterInfo>& parameters);

 private:
  struct Buffer;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

}  // namespace platform::ado::odbc
