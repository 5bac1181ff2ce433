/*
 * Exercises the request registry from one thread and from eight at once, together with the
 * process-wide request numbering. The registry is given bare addresses, so the tests may compare
 * the listed requests but never read through them.
 */
#include "Source/Core/RequestList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace zolt {
namespace {

// The registry only keeps addresses; these stand in for live requests.
TXMLRequest* FakeRequest(char* slot) { return reinterpret_cast<TXMLRequest*>(slot); }

TEST(RequestList, RequestsAreListedInCreationOrderUntilRemoved) {
  char slots[3];
  TRequestList list;
  for (char& slot : slots) list.Add(FakeRequest(&slot));
  list.Remove(FakeRequest(&slots[1]));
  list.Remove(FakeRequest(&slots[1]));  // no longer listed: nothing changes
  std::vector<TXMLRequest*> listed;
  list.ForEach([&](TXMLRequest& request) { listed.push_back(&request); });
  EXPECT_EQ(listed, (std::vector<TXMLRequest*>{FakeRequest(&slots[0]), FakeRequest(&slots[2])}));
}

TEST(RequestList, ConcurrentRequestsAreListedAndNumberedApart) {
  constexpr int kThreads = 8, kEach = 500;
  static char slots[kThreads][kEach];
  TRequestList list;
  std::vector<std::vector<int>> numbers(kThreads);
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t)
    hosts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        list.Add(FakeRequest(&slots[t][i]));
        // Each thread appends only to its own inner vector, and the outer one is sized beforehand,
        // so no lock is needed here.
        numbers[t].push_back(NextRequestNo());
        // An odd i removes the entry added just before it, so each thread leaves 250 of 500 and
        // the list ends with 2000.
        if (i % 2 == 1) list.Remove(FakeRequest(&slots[t][i - 1]));
      }
    });
  for (auto& host : hosts) host.join();
  EXPECT_EQ(list.Count(), kThreads * kEach / 2);

  std::vector<int> all;
  for (const auto& some : numbers) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // With no duplicates among 4000 numbers, a spread of 3999 means that none was skipped.
  EXPECT_EQ(all.back() - all.front(), kThreads * kEach - 1);
}

}  // namespace
}  // namespace zolt
