#pragma once
// The SQLite provider: sessions on a SQLite file over the sqlite3 library, registered as the
// provider "SQLite3" ahead of the SQLite ODBC driver and reading alike (SqliteTypes.h). A
// result's rows are stepped as they are read and rows passed over are not decoded, so no result
// is held in memory; a result being read keeps SQLite's read lock until it is read to its end
// or closed. Connection string: Database (the file; created when missing) and Timeout (how long
// a statement waits for a lock held by another connection, in milliseconds; 100,000 when not
// given). The provider object is stateless and thread-safe; each session is used by one thread
// at a time.

#include <memory>

#include "platform/ado/Provider.h"

namespace platform::ado {

// The process's SQLite provider.
std::shared_ptr<IProvider> SqliteProvider();

}  // namespace platform::ado
