/*
 * Formats a local time as mail date text, MailDate writing the calendar fields and appending the
 * offset TimeZoneText finds for that same time.
 */
#include "Source/Net/XMLSMTPDate.h"

#include <cstdio>
#include <cstdlib>

namespace zolt::XMLSMTP {

std::string TimeZoneText(platform::os::TDateTime localTime, const platform::os::TimeZone& zone) {
  const int offset = zone.LocalOffsetMinutes(localTime);
  // The sign is written from offset, so the split needs the magnitude: -330 gives 5 and 30, hence
  // "-0530".
  const int size = std::abs(offset);
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d%02d", offset >= 0 ? '+' : '-', size / 60, size % 60);
  return text;
}

std::string MailDate(platform::os::TDateTime localTime, const platform::os::TimeZone& zone) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const platform::os::DateTimeFields shown = platform::os::DecodeDateTime(localTime);
  char text[64];
  // DayOfWeek and Month count from 1 (Sunday, January), the tables from 0; the format's trailing
  // blank separates the offset.
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d ",
                kDays[platform::os::DayOfWeek(localTime) - 1], shown.Day, kMonths[shown.Month - 1],
                shown.Year, shown.Hour, shown.Minute, shown.Second);
  return text + TimeZoneText(localTime, zone);
}

}  // namespace zolt::XMLSMTP
