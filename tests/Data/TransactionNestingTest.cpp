/*
 * Checks the counter that folds nested transaction levels into one server transaction. Recorder
 * hands it callbacks that write a letter instead of talking to a server, so a short script of
 * steps yields a string that shows which steps got through. A table runs such scripts under both
 * rules for an inner rollback, and a last test makes the callbacks throw to pin down the count
 * after a failure.
 */
#include "Source/Data/TransactionNesting.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zolt {
namespace {

using TInnerRollback = TTransactionNesting::TInnerRollback;

// A counter whose server steps are written down, one letter each: B(egin), C(ommit),
// R(ollback).
struct Recorder {
  // The rule is fixed for the life of the counter, so each case needs a Recorder of its own.
  explicit Recorder(TInnerRollback rule) : nesting(rule) {}

  // Runs each step of script ('s'tart, 'c'ommit, 'r'ollback, 'f'orce commit, 'a'bandon) in
  // turn.
  void Run(const std::string& script) {
    // A letter outside the five known ones is skipped silently, so a typing error in a script
    // shows only in the result.
    for (const char step : script) {
      switch (step) {
        case 's':
          nesting.Start([this] { server += 'B'; });
          break;
        case 'c':
          nesting.Commit([this] { server += 'C'; });
          break;
        case 'r':
          nesting.Rollback([this] { server += 'R'; });
          break;
        case 'f':
          // Writes the same letter as an ordinary commit: "sssf" gives BC, one C for three levels.
          nesting.ForceCommit([this] { server += 'C'; });
          break;
        case 'a':
          nesting.Abandon();
          break;
      }
    }
  }

  TTransactionNesting nesting;
  std::string server;
};

// The script "ssrc" shows the two rules apart. Deferred lowers the count from 2 to 1 on r and
// sends C on c; WholeTransaction sends R at once, drops the count to 0, and c then finds nothing
// open.
TEST(TransactionNesting, OnlyTheOutermostLevelsReachTheServerByEachRule) {
  struct Case {
    const char* script;
    TInnerRollback rule;
    const char* server;
    int count;
  } cases[] = {
      {"sscc", TInnerRollback::Deferred, "BC", 0},
      {"ssc", TInnerRollback::Deferred, "B", 1},
      {"ssr", TInnerRollback::Deferred, "B", 1},  // the inner rollback waits for the outer level
      {"ssrr", TInnerRollback::Deferred, "BR", 0},
      {"ssrc", TInnerRollback::Deferred, "BC", 0},
      {"ssr", TInnerRollback::WholeTransaction, "BR", 0},
      {"ssrc", TInnerRollback::WholeTransaction, "BR", 0},  // nothing left to commit
      {"sssf", TInnerRollback::Deferred, "BC", 0},
      {"crf", TInnerRollback::WholeTransaction, "", 0},  // nothing open: nothing happens
      {"scs", TInnerRollback::Deferred, "BCB", 1},
      {"ssacr", TInnerRollback::Deferred, "B", 0},  // abandoned levels end nothing
      {"sasc", TInnerRollback::Deferred, "BBC", 0},
  };
  for (const Case& c : cases) {
    Recorder recorder(c.rule);
    recorder.Run(c.script);
    EXPECT_EQ(recorder.server, c.server) << c.script;
    EXPECT_EQ(recorder.nesting.Count(), c.count) << c.script;
  }
}

TEST(TransactionNesting, AFailedBeginOpensNoLevelAndAFailedEndLeavesNone) {
  TTransactionNesting nesting(TInnerRollback::Deferred);
  const auto fail = [] { throw std::runtime_error("server down"); };
  // The level counts only once the server step has succeeded, so after this throw there is nothing
  // to roll back.
  EXPECT_THROW(nesting.Start(fail), std::runtime_error);
  EXPECT_EQ(nesting.Count(), 0);
  nesting.Start([] {});
  EXPECT_THROW(nesting.Commit(fail), std::runtime_error);
  EXPECT_EQ(nesting.Count(), 0);
  nesting.Start([] {});
  nesting.Start([] {});
  // Two levels are open here, and the failure clears both rather than just the inner one.
  EXPECT_THROW(nesting.ForceCommit(fail), std::runtime_error);
  EXPECT_EQ(nesting.Count(), 0);
}

}  // namespace
}  // namespace zolt
