/*
 * Decides which context names a client may not set, from a fixed list, a prefix and the configured
 * data sources.
 */
#include "Source/Server/App/XMLAppReservedNames.h"

#include <algorithm>

#include "Source/Core/WideStrings.h"

namespace zolt::XMLApp {

std::set<std::string> DataSourceSwitches(const IXMLCursor* configDocument) {
  std::set<std::string> switches;
  if (configDocument == nullptr) return switches;
  const IXMLCursor::Ref sources = configDocument->Select("DataSource");
  if (!sources) return switches;
  // A source named "Sales" adds "ZOLT_SALES"; one without a name adds nothing.
  for (sources->First(); !sources->Eof(); sources->Next())
    if (const std::string name = sources->GetValue("Name"); !name.empty())
      switches.insert(WideUpperCase("ZOLT_" + name));
  return switches;
}

bool IsReservedName(std::string_view name, const std::set<std::string>& dataSourceSwitches) {
  const std::string upper = WideUpperCase(name);
  // Only name is upper-cased here, so the set must already hold upper-case names.
  if (upper.starts_with("REQUEST.") || dataSourceSwitches.contains(upper)) return true;
  return std::any_of(HostReservedNames.begin(), HostReservedNames.end(),
                     [&](std::string_view reserved) { return WideUpperCase(reserved) == upper; });
}

}  // namespace zolt::XMLApp
