/*
 * Checks the SQL text helpers as plain string functions, without a database. PreprocessSQL is
 * driven by a table of cases, each run once with numbered placeholders and once with question
 * marks; both runs must yield the same parameter names in the same order. Separate tests cover
 * duplicated names, the mapping of field types to SQL words and the text of CREATE INDEX
 * statements. The tests share no state, so their order does not matter.
 */
#include "Source/Data/SQLDefs.h"

#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

namespace zolt {
namespace {

using SQLDefs::CreateIndexSQL;
using SQLDefs::FieldTypeToSQL;
using SQLDefs::PreprocessSQL;

// One input with its expected statement in both placeholder styles. The names are listed once
// because the style must not affect them.
struct PreprocessCase {
  const char* name;
  const char* sql;
  const char* numbered;
  const char* questionMarks;
  std::vector<std::string> params;
  // GoogleTest finds this by argument-dependent lookup and prints the SQL of a failing case
  // instead of the raw bytes of the struct.
  friend void PrintTo(const PreprocessCase& c, std::ostream* os) { *os << '"' << c.sql << '"'; }
};

class PreprocessSQLTest : public testing::TestWithParam<PreprocessCase> {};

TEST_P(PreprocessSQLTest, RewritesNamesIntoPlaceholders) {
  const PreprocessCase& c = GetParam();
  // The last argument turns on the check for duplicated names; no case in the table repeats a
  // name.
  const TPreparedSQL numbered = PreprocessSQL(c.sql, TPlaceholder::Numbered, true);
  EXPECT_EQ(numbered.Statement, c.numbered);
  EXPECT_EQ(numbered.Params, c.params);
  const TPreparedSQL marks = PreprocessSQL(c.sql, TPlaceholder::QuestionMark, true);
  EXPECT_EQ(marks.Statement, c.questionMarks);
  EXPECT_EQ(marks.Params, c.params);
}

// In these cases a name runs up to a space, comma, closing bracket, carriage return, line feed or
// the end of the text. A tab does not end it: in "x = :a\tAND y = 1" the name is "a\tAND" and the
// text goes on at the space before y. A colon inside a name belongs to it as well, so ":p::int,"
// gives the one name "p::int", whereas "a::int", which starts no name, becomes "a:int".
INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocessSQLTest,
    testing::Values(
        PreprocessCase{"NamesBecomePlaceholdersInOrder",
                       "SELECT * FROM t WHERE a = :A AND b = :B",
                       "SELECT * FROM t WHERE a = $1 AND b = $2",
                       "SELECT * FROM t WHERE a = ? AND b = ?",
                       {"A", "B"}},
        // quoted text is left alone, whichever quote
        PreprocessCase{"QuotedTextIsLeftAlone",
                       "SELECT ':x', \":y\", `:z` FROM t",
                       "SELECT ':x', \":y\", `:z` FROM t",
                       "SELECT ':x', \":y\", `:z` FROM t",
                       {}},
        // a doubled colon outside quotes is one literal colon; inside quotes it stays
        PreprocessCase{"DoubledColonIsOneLiteralColonOutsideQuotes",
                       "SELECT a::int, '::' FROM t",
                       "SELECT a:int, '::' FROM t",
                       "SELECT a:int, '::' FROM t",
                       {}},
        PreprocessCase{"NameAtTheVeryEnd",
                       "DELETE FROM t WHERE id=:id",
                       "DELETE FROM t WHERE id=$1",
                       "DELETE FROM t WHERE id=?",
                       {"id"}},
        PreprocessCase{"EveryTerminatorEndsANameAndStays",
                       "f(:a,:b);:c\r\n:d\n:e)",
                       "f($1,$2);$3\r\n$4\n$5)",
                       "f(?,?);?\r\n?\n?)",
                       {"a", "b", "c", "d", "e"}},
        PreprocessCase{
            "TabDoesNotEndAName", "x = :a\tAND y = 1", "x = $1 y = 1", "x = ? y = 1", {"a\tAND"}},
        // a quoted name may hold terminators; its quotes are removed
        PreprocessCase{"QuotedNameMayHoldTerminators",
                       "SET f = :\"my field\" WHERE 1",
                       "SET f = $1 WHERE 1",
                       "SET f = ? WHERE 1",
                       {"my field"}},
        PreprocessCase{
            "ColonAtTheEndIsAParameterWithoutName", "SELECT :", "SELECT $1", "SELECT ?", {""}},
        // up to the terminator
        PreprocessCase{
            "TextAfterANameBelongsToIt", "a = :p::int, b", "a = $1, b", "a = ?, b", {"p::int"}},
        PreprocessCase{"Utf8TextPassesWhole",
                       "SELECT 'é:x' WHERE nom = :Nom",
                       "SELECT 'é:x' WHERE nom = $1",
                       "SELECT 'é:x' WHERE nom = ?",
                       {"Nom"}}),
    testsupport::CaseName());

// Names are compared without regard to case: A and a clash, and the message carries the second
// spelling.
TEST(PreprocessSQL, DuplicatedNamesFailUnlessTheCheckIsOff) {
  try {
    PreprocessSQL("a = :A OR b = :a", TPlaceholder::Numbered, true);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "PreprocessSQL - Duplicated ParamName[a]");
  }
  // With the check off, the repeated name is not merged. Each occurrence gets its own number, $1
  // and $2, and keeps its own spelling, so a caller has two values to supply.
  const TPreparedSQL both = PreprocessSQL("a = :A OR b = :a", TPlaceholder::Numbered, false);
  EXPECT_EQ(both.Statement, "a = $1 OR b = $2");
  EXPECT_EQ(both.Params, (std::vector<std::string>{"A", "a"}));
}

// The size shows up only in the VARCHAR rows; the other rows pass it without effect. Several types
// share one word, such as BLOB for ftGraphic and ftVarBytes, so the mapping cannot be reversed.
TEST(FieldTypeToSQL, MapsEveryKindOfField) {
  struct Case {
    TFieldType type;
    int size;
    const char* word;
  } cases[] = {{ftWideString, 40, "VARCHAR(40)"},
               {ftString, 10, "VARCHAR(10)"},
               {ftGuid, 38, "VARCHAR(38)"},
               {ftFixedChar, 1, "VARCHAR(1)"},
               {ftCursor, 0, "Cursor"},
               {ftUnknown, 0, "Unknown"},
               {ftIDispatch, 0, "IDispatch"},
               {ftOraClob, 0, "OraClob"},
               {ftGraphic, 0, "BLOB"},
               {ftVarBytes, 0, "BLOB"},
               {ftBoolean, 0, "INTEGER"},
               {ftAutoInc, 0, "INTEGER"},
               {ftFMTBcd, 0, "FLOAT"},
               {ftCurrency, 0, "MONEY"},
               {ftTimeStamp, 0, "DATE"},
               {ftFmtMemo, 0, "MEMO"},
               {ftLargeint, 0, "INT64"}};
  // Streams the type so that a failure tells which row of the table broke.
  for (const Case& c : cases) EXPECT_EQ(FieldTypeToSQL(c.type, c.size), c.word) << c.type;
}

// Fields arrive separated by semicolons and leave separated by a comma and a space.
TEST(CreateIndexSQL, WritesFlagsAndFields) {
  EXPECT_EQ(CreateIndexSQL("T", "IX", "a;b", ixUnique), "CREATE UNIQUE INDEX IX ON T(a, b)");
  // ixPrimary adds no word to the statement, neither alone nor combined with other flags as in the
  // next check.
  EXPECT_EQ(CreateIndexSQL("T", "IX", "a", ixPrimary), "CREATE INDEX IX ON T(a)");
  EXPECT_EQ(CreateIndexSQL("T", "IX", "a;b;c", ixUnique | ixDescending | ixPrimary),
            "CREATE UNIQUE DESCENDING INDEX IX ON T(a, b, c)");
  // An empty field list is not rejected; it gives empty brackets.
  EXPECT_EQ(CreateIndexSQL("T", "IX", "", 0), "CREATE INDEX IX ON T()");
}

}  // namespace
}  // namespace zolt
