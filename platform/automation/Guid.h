#pragma once
// Globally unique identifiers as the automation side writes them: random (version 4) GUIDs in
// their registry text form. Thread-safe.

#include <string>

namespace platform::automation {

// A new GUID as 32 upper-case hexadecimal digits in groups of 8-4-4-4-12 between braces, drawn
// from the system's secure random source. Raises zolt::EOSError when that source fails.
std::string NewGUIDText();

}  // namespace platform::automation
