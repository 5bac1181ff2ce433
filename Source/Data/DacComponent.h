#pragma once
// The component rule that the database and query components follow for their names: a name is
// empty or an identifier (a letter or "_", then letters, digits and "_").

#include <string_view>

#include "platform/automation/Exceptions.h"

namespace zolt {

ZOLT_EXCEPTION_CLASS(EComponentError, Exception);

// Raises EComponentError "'<name>' is not a valid component name" for a name that is neither
// empty nor an identifier.
void CheckComponentName(std::string_view name);

}  // namespace zolt
