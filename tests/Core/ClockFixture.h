#pragma once
// Pins the framework clock for a test: a nanosecond counter that moves only when told, the
// frequency of CLOCK_MONOTONIC and a chosen reference; everything is restored afterwards. A
// pinned clock never moves, so the file checks read the disk every time meanwhile.

#include <gtest/gtest.h>

#include "Source/Core/XMLUtilsClock.h"
#include "tests/support/FileChecks.h"

namespace zolt::testsupport {

class PinnedClock : public ::testing::Test {
 protected:
  static inline int64_t now = 0;
  static int64_t Now() { return now; }

  void SetUp() override {
    now = 5'000'000'000;
    savedFrequency_ = XMLUtils::ClockFrequency;
    savedReference_ = XMLUtils::ClockReference();
    XMLUtils::ClockFrequency = 1'000'000'000;
    XMLUtils::SetPerformanceCounter(&Now);
  }
  void TearDown() override {
    XMLUtils::SetPerformanceCounter(nullptr);
    XMLUtils::ClockFrequency = savedFrequency_;
    XMLUtils::SetClockReference(savedReference_);
  }

 private:
  ScopedFileChecksEveryTime fileChecks_;
  int64_t savedFrequency_ = 0;
  XMLUtils::TClockReference savedReference_;
};

}  // namespace zolt::testsupport
