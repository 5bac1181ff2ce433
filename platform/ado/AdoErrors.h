#pragma once
// The errors of the ADO layer. Every failure, whether ADO's own (an object used in the wrong
// state) or the provider's (the ODBC driver's or the server's message), is an EOleException
// carrying that message, as ADO errors reach callers through automation.

#include "platform/automation/Exceptions.h"

namespace platform::ado {

ZOLT_EXCEPTION_CLASS(EOleException, zolt::Exception);

// ADO's own messages.
namespace AdoMessages {
inline constexpr const char* kObjectClosed = "Operation is not allowed when the object is closed.";
inline constexpr const char* kObjectOpen = "Operation is not allowed when the object is open.";
inline constexpr const char* kNoCurrentRecord =
    "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
    "requires a current record.";
inline constexpr const char* kItemNotFound =
    "Item cannot be found in the collection corresponding to the requested name or ordinal.";
inline constexpr const char* kNotUpdatable =
    "Current Recordset does not support updating. This may be a limitation of the provider, or "
    "of the selected locktype.";
inline constexpr const char* kNotCapable =
    "Object or provider is not capable of performing requested operation.";
inline constexpr const char* kNoConnection =
    "The connection cannot be used to perform this operation. It is either closed or invalid in "
    "this context.";
inline constexpr const char* kNoCommandText = "Command text was not set for the command object.";
inline constexpr const char* kNoTransaction = "No transaction is active.";
inline constexpr const char* kTransactionOpen = "Cannot start more transactions on this session.";
inline constexpr const char* kBadParameter =
    "Parameter object is improperly defined. Inconsistent or incomplete information was "
    "provided.";
}  // namespace AdoMessages

}  // namespace platform::ado
