#pragma once
// The Date header of mail (RFC 5322): "Mon, 5 Jan 2004 14:03:09 +0100", English names, the
// local time and the zone's offset from UTC at that time. Thread-safe.

#include <string>

#include "platform/os/DateTime.h"
#include "platform/os/TimeZone.h"

namespace zolt::XMLSMTP {

// The offset of zone from UTC at the local time, as a sign and four digits ("+0100", "-0500",
// "+0000").
std::string TimeZoneText(platform::os::TDateTime localTime,
                         const platform::os::TimeZone& zone = platform::os::TimeZone::Local());

// "%s, %d %s %d %s %s": day name, day of the month, month name, year, HH:NN:SS and TimeZoneText.
std::string MailDate(platform::os::TDateTime localTime,
                     const platform::os::TimeZone& zone = platform::os::TimeZone::Local());

}  // namespace zolt::XMLSMTP
