#pragma once
// The context names that values from a client never set: the host's own values, the identity
// the authentication writes, the pipeline's switches and the error answer's values. The host
// drops such a field of a request, and a return URL's fields are dropped by the same rule.

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "Source/Core/XMLCursor.h"

namespace zolt::XMLApp {

// A name starting with "Request." is reserved too, and so is "ZOLT_" + a data source's name.
inline constexpr std::array<std::string_view, 29> HostReservedNames = {
    "USER_PSN",
    "NextAction",
    "ExceptionAction",
    "ZOLT_Async",
    "ZOLT_Authenticated",
    "ZOLT_Guest",
    "ZOLT_ByPass",
    "ZOLT_Handled",
    "ZOLT_UserFullName",
    "ZOLT_UserMessenger",
    "ZOLT_USER_PROFILE_PATH",
    "ZOLT_UserID",
    "ZOLT_RaiseException",
    "ZOLT_FormError",
    "ZOLT_DisplayFormError",
    "ZOLT_Exception",
    "ZOLT_ExceptionXML",
    "ExceptionMessage",
    "ZOLT_ExceptionLogFileName",
    "ZOLT_SaveEventLog",
    "ZOLT_XMLService",
    "ZOLT_SOAPBodyElementName",
    "ZOLT_ContainerName",
    "ZOLT_SkipContainer",
    "ZOLT_HTML2PDF_OPTIONS",
    "ZOLT_SkipLoginAuthentication",
    "ZOLT_InnerRedirect",
    // A recording's folder and file: the host's alone, so no client writes into a recording.
    "ZOLT_ReplaySessionID",
    "ZOLT_ReplaySessionFileName",
};

// The upper-cased names "ZOLT_" + each data source of the configuration (DataSources on top);
// they switch a data source's database.
std::set<std::string> DataSourceSwitches(const IXMLCursor* configDocument);

// Whether name is one of HostReservedNames, starts with "Request." or is one of
// dataSourceSwitches. Names compare without regard to case.
bool IsReservedName(std::string_view name, const std::set<std::string>& dataSourceSwitches);

}  // namespace zolt::XMLApp
