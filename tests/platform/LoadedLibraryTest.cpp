#include "platform/os/LoadedLibrary.h"

#include <gtest/gtest.h>

#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using testsupport::FailureOf;
namespace LoadedLibrary = platform::os::LoadedLibrary;

// The drivers' load errors name the library and what went wrong, in these words.
TEST(LoadedLibrary, LoadErrorsNameTheLibraryAndTheMissingEntryPoint) {
  const std::string missing = FailureOf([] { LoadedLibrary::Open("libzolt-missing.so.0"); });
  EXPECT_EQ(missing.rfind("Error loading library libzolt-missing.so.0 ", 0), 0u) << missing;
  EXPECT_NE(missing.find("libzolt-missing.so.0: cannot open shared object file"), std::string::npos)
      << missing;

  void* libc = LoadedLibrary::Open("libc.so.6");
  EXPECT_NE(LoadedLibrary::Symbol(libc, "libc.so.6", "strlen"), nullptr);
  EXPECT_EQ(FailureOf([&] { LoadedLibrary::Symbol(libc, "libc.so.6", "zolt_no_such_entry"); }),
            "Error loading library libc.so.6 zolt_no_such_entry not found");
}

struct CountingTable {
  int Loads = 0;
};

int loadCalls = 0;

CountingTable LoadFailingFirst() {
  if (++loadCalls == 1) throw Exception("first load fails");
  return CountingTable{loadCalls};
}

TEST(LoadedLibrary, AFailedLoadIsTriedAgainAndASuccessfulOneKept) {
  EXPECT_EQ(FailureOf([] { LoadedLibrary::LoadOnce(&LoadFailingFirst); }), "first load fails");
  const CountingTable& table = LoadedLibrary::LoadOnce(&LoadFailingFirst);
  EXPECT_EQ(table.Loads, 2);
  EXPECT_EQ(&LoadedLibrary::LoadOnce(&LoadFailingFirst), &table);
  EXPECT_EQ(loadCalls, 2);
}

}  // namespace
}  // namespace zolt
