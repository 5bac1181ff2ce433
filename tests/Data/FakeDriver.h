#pragma once
// An outside driver for the component tests, registered under the program ids
// LibDacFake.DacFakeDatabase and LibDacFake.DacFakeQuery (middleware "Fake"). Every call that
// matters is written to a shared log as "<connection>.<operation>", connections numbered in
// creation order; its queries return the rows of FakeDriver::Rows.

#include <string>
#include <vector>

#include "Source/Data/DAC_TLB.h"

namespace zolt::testsupport {

struct FakeDriver {
  // Registers the program ids and resets the log, the rows and the switches.
  static void Install();
  static std::vector<std::string> Log;
  // Column names, then the rows.
  static std::vector<std::string> Columns;
  static std::vector<std::vector<std::string>> Rows;
  // Makes every StartTransaction fail (a connection that no longer answers).
  static bool FailStart;
  // The last SQL text a query received.
  static std::string LastSQL;
};

}  // namespace zolt::testsupport
