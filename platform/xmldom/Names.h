#pragma once
// Internal to platform/xmldom: the check that a text is a valid XML name (qualified names
// with one prefix allowed).

#include <string>
#include <string_view>

namespace platform::xmldom::detail {

// Returns `name` as a string; throws EDOMError naming `what` (element, attribute) when it is
// not a valid qualified name.
std::string CheckedName(std::string_view name, const char* what);

}  // namespace platform::xmldom::detail
