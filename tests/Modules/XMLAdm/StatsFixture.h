#pragma once
// What the statistics tests share: a pool of real collections loaded from a configuration (the
// module Shop on a SQLite data source), whose service Listing runs a gram of a DBExtract, a
// Block with a child, and a second instruction of the name of the first; every gram is
// prepared, so its instructions, queries and records exist as a running pool has them. Tests
// pin the records to known figures (Pin).

#include <gtest/gtest.h>

#include <string>

#include "Source/Data/DacQuery.h"
#include "Source/Instructions/DataInstruction.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Service/XMLService.h"
#include "tests/Server/DispatchFixture.h"

namespace zolt::testsupport {

inline void Pin(TStats& stats, int32_t count, int64_t last, int64_t min, int64_t max, int64_t total,
                int32_t fetches = 0) {
  stats = TStats();
  stats.Count = count;
  stats.Last = last;
  stats.Min = min;
  stats.Max = max;
  stats.Total = total;
  stats.Fetches = fetches;
}

class StatsTest : public DispatchTest {
 protected:
  static constexpr const char* kListingGram =
      "<DBExtract Name=\"Cars\"><Statement>select id from cars</Statement></DBExtract>"
      "<Block Name=\"Loop\"><Probe Name=\"Inner\"/></Block>"
      "<Probe Name=\"cars\"/>";

  void SetUp() override {
    DispatchTest::SetUp();
    WriteServices("Shop", {Service("Listing", kListingGram), Service("Plain", "")});
  }

  // A pool of count collections with every service of Shop prepared.
  TXMLCollectionPool& PreparedPool(const std::string& name, int count) {
    TXMLCollectionPool& pool = MakePool(name, count);
    for (int i = 0; i < count; ++i) {
      TXMLCollection* collection = CollectionOf(pool, i);
      for (const char* service : {"Listing", "Plain"})
        ServiceOf(collection, service).Prepare(collection);
    }
    return pool;
  }
  static TXMLService& ServiceOf(TXMLCollection* collection, const std::string& name) {
    auto* component = dynamic_cast<TCustomXMLComponent*>(collection->GetComponent(name));
    EXPECT_NE(component, nullptr) << name;
    return component->Service();
  }
  static TXMLGram& Gram(TXMLCollection* collection, const std::string& service = "Listing") {
    return *ServiceOf(collection, service).Gram;
  }
  // The top-level instruction index of the Listing gram.
  static TXMLInstruction& Top(TXMLCollection* collection, int index) {
    return *Gram(collection).Instructions->GetInstruction(index);
  }
  static TDataInstruction& Extract(TXMLCollection* collection) {
    return dynamic_cast<TDataInstruction&>(Top(collection, 0));
  }
  // A parameter sub-query of the extract, named name, booked as given; the instruction owns it.
  static TDacQuery& AddSubQuery(TXMLCollection* collection, const std::string& name) {
    auto* query = new TDacQuery();
    query->SetName(name);
    Extract(collection).ParamQueries.AddObject(name, query);
    return *query;
  }
};

}  // namespace zolt::testsupport
