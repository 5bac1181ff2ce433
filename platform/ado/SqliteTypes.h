#pragma once
// How the SQLite provider describes, reads and binds values, as the SQLite ODBC driver does
// under ADO's ODBC provider, so that a database reads alike through either: a column's type
// comes from its declared type (the driver's names, by prefix, and its sizes), or for an
// expression from the storage class of the first row; values are read from their text as the
// driver converts them; parameters are bound as the driver stores them. Used on one statement
// by one thread at a time.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/ado/Provider.h"

namespace platform::ado::sqlite {

// The last error of the connection as the driver words it: "[SQLite]message (code)".
[[noreturn]] void RaiseError(sqlite3* db);

// The description of a result column (0-based); hasRow: the statement stands on its first row.
ColumnInfo DescribeColumn(sqlite3_stmt* statement, int column, bool hasRow);

// The value of a column (0-based) of the current row, read as its ADO type gives.
Variant ReadValue(sqlite3_stmt* statement, int column, DataTypeEnum type);

// Binds every parameter by position, converting its value to its type; raises EOleException
// when a value does not convert or a marker is left without a value.
void BindParameters(sqlite3_stmt* statement, const std::vector<ParameterInfo>& parameters);

// The statement's parameter markers, as the driver describes them (long text).
std::vector<ParameterInfo> DescribeParameters(sqlite3_stmt* statement);

}  // namespace platform::ado::sqlite
