#include "platform/os/TimeZone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::os {
namespace {

// Seconds since 1970 of a UTC date and time.
int64_t Utc(int y, int m, int d, int h = 12) {
  return static_cast<int64_t>(
      std::llround((EncodeDateTime({y, m, d, h, 0, 0, 0}) - 25569.0) * 86400));
}

TEST(TimeZone, ZonesGiveTheirOffsetWithDaylightSaving) {
  const struct {
    const char* Zone;
    int64_t At;
    int Minutes;
  } cases[] = {
      {"Europe/Paris", Utc(2004, 1, 5), 60},
      {"Europe/Paris", Utc(2004, 7, 5), 120},
      {"America/New_York", Utc(2025, 12, 31), -300},
      {"America/New_York", Utc(2025, 7, 1), -240},
      {"Asia/Kolkata", Utc(2004, 1, 5), 330},
      {"UTC", Utc(2004, 7, 5), 0},
      // Past the file's last transition the rule of its footer decides.
      {"Europe/Paris", Utc(2100, 7, 5), 120},
      {"Europe/Paris", Utc(2100, 1, 5), 60},
      // A POSIX rule is a zone of its own.
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2030, 7, 1), 120},
      {"EST5EDT,M3.2.0,M11.1.0", Utc(2030, 1, 1), -300},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeZone::Load(c.Zone).UtcOffsetMinutes(c.At), c.Minutes) << c.Zone << " " << c.At;
}

TEST(TimeZone, TheChangeHappensAtItsInstant) {
  const TimeZone paris = TimeZone::Load("Europe/Paris");
  // 28 March 2004, 01:00 UTC: clocks went from 02:00 to 03:00.
  const int64_t change = Utc(2004, 3, 28, 1);
  EXPECT_EQ(paris.UtcOffsetMinutes(change - 1), 60);
  EXPECT_EQ(paris.UtcOffsetMinutes(change), 120);
  EXPECT_EQ(paris.LocalOffsetMinutes(EncodeDateTime({2004, 3, 28, 1, 59, 0, 0})), 60);
  EXPECT_EQ(paris.LocalOffsetMinutes(EncodeDateTime({2004, 3, 28, 3, 0, 0, 0})), 120);
}

TEST(TimeZone, AnUnknownZoneIsRefused) {
  EXPECT_THROW(TimeZone::Load("Nowhere/Atlantis"), ETimeZoneError);
  EXPECT_THROW(TimeZone::Load("../../etc/passwd"), ETimeZoneError);
}

}  // namespace
}  // namespace platform::os
