/*
 * Checks how the driver library loader words its failures and that a table, once loaded, is kept,
 * using the C library and a loader that throws on its first call.
 */
#include "Source/Data/DacLibrary.h"

#include <gtest/gtest.h>

#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using testsupport::FailureOf;

// The drivers' load errors name the library and what went wrong, in these words.
TEST(DacLibrary, LoadErrorsNameTheLibraryAndTheMissingEntryPoint) {
  const std::string missing = FailureOf([] { DacLibrary::Open("libzolt-missing.so.0"); });
  EXPECT_EQ(missing.rfind("Error loading library libzolt-missing.so.0 ", 0), 0u) << missing;
  EXPECT_NE(missing.find("libzolt-missing.so.0: cannot open shared object file"), std::string::npos)
      << missing;

  void* libc = DacLibrary::Open("libc.so.6");
  EXPECT_NE(DacLibrary::Symbol(libc, "libc.so.6", "strlen"), nullptr);
  EXPECT_EQ(FailureOf([&] { DacLibrary::Symbol(libc, "libc.so.6", "zolt_no_such_entry"); }),
            "Error loading library libc.so.6 zolt_no_such_entry not found");
}

struct CountingTable {
  int Loads = 0;
};

int loadCalls = 0;

// The first call moves the counter from 0 to 1 and throws; the second returns a table with Loads
// 2, so the stored number tells which attempt produced it.
CountingTable LoadFailingFirst() {
  if (++loadCalls == 1) throw Exception("first load fails");
  return CountingTable{loadCalls};
}

TEST(DacLibrary, AFailedLoadIsTriedAgainAndASuccessfulOneKept) {
  EXPECT_EQ(FailureOf([] { DacLibrary::LoadOnce(&LoadFailingFirst); }), "first load fails");
  const CountingTable& table = DacLibrary::LoadOnce(&LoadFailingFirst);
  EXPECT_EQ(table.Loads, 2);
  // Equal addresses show the kept table is handed out again, and loadCalls staying at 2 shows no
  // third load ran.
  EXPECT_EQ(&DacLibrary::LoadOnce(&LoadFailingFirst), &table);
  EXPECT_EQ(loadCalls, 2);
}

}  // namespace
}  // namespace zolt
