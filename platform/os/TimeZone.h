#pragma once
// Time zones from the tz database, standing in for the platform's GetTimeZoneInformation: the
// offset from UTC that a zone has at a given instant or local time, daylight saving included.
//
// A zone is read from a compiled zone file (/usr/share/zoneinfo/<name>, TZif versions 1 to 4):
// its transitions, then, past the last one, the rule of the file's footer. A POSIX rule text
// ("CET-1CEST,M3.5.0,M10.5.0/3") is a zone too. A loaded zone is immutable and thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Exceptions.h"
#include "platform/os/DateTime.h"

namespace platform::os {

// A zone that cannot be found or read.
ZOLT_EXCEPTION_CLASS(ETimeZoneError, zolt::Exception);

class TimeZone {
 public:
  // The zone of this process: TZ when set (a zone name, ":name", a file or a POSIX rule), else
  // /etc/localtime, else UTC. Read once.
  static const TimeZone& Local();
  // A zone by name ("Europe/Paris"), by file path, or a POSIX rule. Raises ETimeZoneError
  // "Unknown time zone <name>" when it is none of these.
  static TimeZone Load(std::string_view name);

  // Minutes east of UTC at the instant unixSeconds.
  int UtcOffsetMinutes(int64_t unixSeconds) const;
  // Minutes east of UTC at a local date-time of this zone (in a repeated hour, the first).
  int LocalOffsetMinutes(TDateTime local) const;

  // A POSIX rule: standard offset, and when it has one the daylight offset with its two
  // changes (month, week 1-5 with 5 the last, weekday 0 Sunday, seconds after local midnight).
  struct Change {
    int Month = 0, Week = 0, Weekday = 0, Seconds = 7200;
  };
  struct Rule {
    int StandardOffset = 0;  // seconds east of UTC
    bool HasDaylight = false;
    int DaylightOffset = 0;
    Change Start, End;
  };

 private:
  struct Transition {
    int64_t At;  // UTC seconds
    int Offset;  // seconds east of UTC from then on
  };
  int OffsetSecondsAt(int64_t unixSeconds) const;
  static int RuleOffsetAt(const Rule& rule, int64_t unixSeconds);

  std::vector<Transition> transitions_;
  int initialOffset_ = 0;  // before the first transition
  bool hasRule_ = false;
  Rule rule_;

  friend class TimeZoneReader;
};

}  // namespace platform::os
