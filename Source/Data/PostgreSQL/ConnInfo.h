#pragma once
// The libpq connection string of a data source's parameters, and the check of their names.
// Pure functions.

#include <string>

namespace zolt {
class TWideStrings;
}

namespace zolt::PostgreSQL {

// For each of host, hostaddr, port, dbname, user, password, connect_timeout, options, tty,
// sslmode, requiressl, krbsrvname and service, in this order: when params has a non-empty value
// of that name (found without regard to case), the name in libpq's own lower case, "=", the
// value and one blank. A value that holds anything but letters, digits and ._-/:@+, is written
// in single quotes with its quotes and backslashes escaped, so that no value can end early or
// add keywords of its own. Other parameters are not passed to the library.
std::string BuildConnInfo(const TWideStrings& params);

// Raises "PostgreSQL data source: unknown parameter "<Name>"; the driver takes <keys>" for the
// first parameter of params that is none of the connection keys above, CheckDuplicatedParams
// or UseSystemTables (compared without regard to case), so that a misspelt or foreign key
// (Server, Database) stops the configuration instead of being dropped.
void CheckParamNames(const TWideStrings& params);

}  // namespace zolt::PostgreSQL
