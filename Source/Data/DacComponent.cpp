/*
 * Checks component names character by character and raises for a name that breaks the rule.
 */
#include "Source/Data/DacComponent.h"

#include <string>

namespace zolt {
namespace {

// Plain ASCII ranges keep the answer independent of the locale.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

void CheckComponentName(std::string_view name) {
  bool valid = name.empty() || IsIdentStart(name.front());
  for (char c : name) valid = valid && IsIdentChar(c);
  if (!valid) throw EComponentError("'" + std::string(name) + "' is not a valid component name");
}

}  // namespace zolt
