// The MySQL driver's settings and version rules, without a server.
#include <gtest/gtest.h>

#include "Source/Data/MySQL/DacMySQLDatabase.h"
#include "Source/Data/MySQL/DacMySQLQuery.h"
#include "Source/Data/MySQL/MySQLTypes.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;

// Values that do not read fall back to defaults: "abc" gives port 3306, and "no" is not an off
// word, so transactions stay on. The flag words match without regard to case or blanks: compress
// 32 plus SSL 2048, with NONSENSE adding nothing.
TEST(DacMySQLSettings, ParamsWithTheirDefaults) {
  Ref<TDacMySQLDatabase> db = MakeRef<TDacMySQLDatabase>();
  db->SetParams(
      "Port=abc,\"ClientFlag=client_compress, CLIENT_SSL,NONSENSE\",TransactionSupport=no");
  EXPECT_EQ(db->Port(), 3306u);
  EXPECT_EQ(db->ClientFlags(), 32u + 2048u);
  EXPECT_TRUE(db->TransactionsEnabled());
  EXPECT_TRUE(db->CheckDuplicatedParams());
  db->SetParams("Port=3307,TransactionSupport=false,CheckDuplicatedParams=0");
  EXPECT_EQ(db->Port(), 3307u);
  // The second list names no flags, and they are 0 again: SetParams replaces the earlier settings
  // instead of adding to them.
  EXPECT_EQ(db->ClientFlags(), 0u);
  EXPECT_FALSE(db->TransactionsEnabled());
  EXPECT_FALSE(db->CheckDuplicatedParams());
  for (const char* off : {"0", "FALSE", "disabled"}) {
    db->SetParams(std::string("TransactionSupport=") + off);
    EXPECT_FALSE(db->TransactionsEnabled()) << off;
  }
}

// The last old release line here is 4.0. 10.11.19 must not count as old although it sorts before
// "4.1" as text.
TEST(DacMySQLSettings, VersionRules) {
  const struct {
    const char* Version;
    bool Old;
  } cases[] = {{"3.23.58", true}, {"4.0.27", true},  {"4.1.22", false},          {"5.0.96", false},
               {"5.1.73", false}, {"3.3.20", false}, {"10.11.19-MariaDB", false}};
  for (const auto& c : cases) EXPECT_EQ(MySQL::IsOldVersion(c.Version), c.Old) << c.Version;
}

// The connection was never opened, so these calls pass only if none of them needs a server; the
// count stays 0 throughout.
TEST(DacMySQLSettings, TransactionsCountWithoutAServerWhenSwitchedOff) {
  Ref<TDacMySQLDatabase> db = MakeRef<TDacMySQLDatabase>();
  db->SetParams("TransactionSupport=DISABLED");
  db->StartTransaction();
  db->Commit();
  db->Rollback();
  db->ForceCommit();
  EXPECT_EQ(db->TransactionCount(), 0);
}

TEST(DacMySQLSettings, UnboundQueryListsAndNotImplementedMessages) {
  Ref<TDacMySQLQuery> query = MakeRef<TDacMySQLQuery>();
  query->SetSQL("update t set a = :a where b = '?' and c = :c");
  // The named parameters become markers, while the question mark inside quotes stays text and is
  // not counted.
  EXPECT_EQ(query->Statement(), "update t set a = ? where b = '?' and c = ?");
  EXPECT_EQ(query->GetParamCount(), 2);
  EXPECT_EQ(query->GetParamName(1), "c");
  EXPECT_EQ(query->GetParamName(2), "");
  // An option named after a parameter sets its type, whatever the case: C reaches c.
  query->SetOption("C", "INTEGER");
  query->SetParamType(0, "");
  EXPECT_EQ(query->GetParamType("c"), "INTEGER");
  EXPECT_EQ(query->GetParamTypeNo(0), "");
  EXPECT_EQ(query->GetParamCount(), 2);  // an empty type word keeps the parameter
  EXPECT_STREQ(query->Variant(), "323");
  const struct {
    // A lambda without captures converts to a plain function pointer, which lets the table hold
    // the calls.
    void (*Call)(TDacMySQLQuery&);
    const char* Message;
  } cases[] = {
      {[](TDacMySQLQuery& q) { q.GetParamAsString("a"); }, "GetParamAsString323 not implemented"},
      {[](TDacMySQLQuery& q) { q.GetParamNoAsString(0); }, "GetParamNoAsString323 not implemented"},
      {[](TDacMySQLQuery& q) { q.SetFieldAsString("a", ""); },
       "SetFieldAsString323 not implemented"},
      {[](TDacMySQLQuery& q) { q.SetFieldNoAsString(0, ""); },
       "SetFieldNoAsString323 not implemented"},
      {[](TDacMySQLQuery& q) { q.Open(); }, "TDacMySQLQuery.Open323 - Database is not connected"},
  };
  for (const auto& c : cases) {
    try {
      c.Call(*query);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.Message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // The two names differ only in case, so they count as a duplicate and the SQL is refused.
  EXPECT_THROW(query->SetSQL("select :a, :A"), Exception);
}

}  // namespace
}  // namespace zolt
