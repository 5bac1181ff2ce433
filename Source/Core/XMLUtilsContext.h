#pragma once
// Context helpers: moving values between a context and a name=value list, the user identity
// that trace lines show, and the rule that keeps passwords out of logs.
//
// Context values are read through IXMLContext::GetValues, so a request context's Profile and
// GlobalParams fall-backs apply. A context belongs to one request and is used by one thread at
// a time; these routines add no locking.

#include <string>
#include <string_view>

namespace zolt {
class IXMLContext;
class TWideStrings;
}  // namespace zolt

namespace zolt::XMLUtils {

// Sets each item of list into context: an item with a name part as name = value part, any
// other item as a name (the whole item) with an empty value.
void StringsToContext(IXMLContext& context, const TWideStrings& list);

// Clears list, then adds one name=value item per entry of the context's own values (not those
// it falls back to), in the context's order.
void ContextToStrings(TWideStrings& list, IXMLContext& context);

// The user a trace line shows: the context value ZOLT_UserID, else USER_PSN, else
// Request.RemoteAddr, else "0".
std::string TraceUser(IXMLContext& context);

// True when name holds the word "password" in any letter case: such a value is never written
// to a log, a trace or an error text.
bool IsPasswordName(std::string_view name);

// The value as logs and error texts may show it: "..." for a password name, else the value.
std::string LoggedValue(std::string_view name, std::string_view value);

}  // namespace zolt::XMLUtils
