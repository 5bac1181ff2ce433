#pragma once
// The ODBC provider: sessions over unixODBC's driver manager and its wide-character API. A
// connection string is handed to SQLDriverConnect as it stands (Driver={...} or DSN=...). The
// provider object is stateless and thread-safe; each session is used by one thread at a time.

#include <memory>

#include "platform/ado/Provider.h"

namespace platform::ado {

// The process's ODBC provider.
std::shared_ptr<IProvider> OdbcProvider();

}  // namespace platform::ado
