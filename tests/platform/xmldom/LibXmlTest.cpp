#include "platform/xmldom/LibXml.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

namespace platform::xmldom {
namespace {

std::vector<int> Seeds(int count) {
  std::vector<int> seeds;
  for (int i = 0; i < count; ++i) seeds.push_back(__xmlRandom());
  return seeds;
}

// libxml2 calls its seed generator through the symbol table: the process's definition must be
// the one found, or every new dictionary goes back to the library's shared lock.
TEST(LibXmlSeedTest, TheLibraryFindsThisGenerator) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "__xmlRandom"), reinterpret_cast<void*>(&__xmlRandom));
}

TEST(LibXmlSeedTest, SeedsAreNonNegativeVariedAndDifferPerThread) {
  const std::vector<int> here = Seeds(64);
  std::vector<int> there;
  std::thread([&] { there = Seeds(64); }).join();
  for (const std::vector<int>& seeds : {here, there}) {
    for (const int seed : seeds) {
      EXPECT_GE(seed, 0);
      EXPECT_LE(seed, INT_MAX);
    }
    EXPECT_GT(std::set<int>(seeds.begin(), seeds.end()).size(), 60u);
  }
  EXPECT_NE(here, there);
}

}  // namespace
}  // namespace platform::xmldom
