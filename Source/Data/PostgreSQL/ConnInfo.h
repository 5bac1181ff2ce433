#pragma once
// The libpq connection string of a data source's parameters. Pure function.

#include <string>

namespace zolt {
class TWideStrings;
}

namespace zolt::PostgreSQL {

// For each of host, hostaddr, port, dbname, user, password, connect_timeout, options, tty,
// sslmode, requiressl, krbsrvname and service, in this order: when params has a non-empty value
// of that name (found without regard to case), the name as the line writes it, "=", the value
// and one blank. A value that holds anything but letters, digits and ._-/:@+, is written in
// single quotes with its quotes and backslashes escaped, so that no value can end early or add
// keywords of its own. Other parameters are not passed to the library.
std::string BuildConnInfo(const TWideStrings& params);

}  // namespace zolt::PostgreSQL
