// SQL macros: literals become bound parameters, context values outside literals must be names
// or numbers, configuration values go in as written; and the clause search of count
// statements.
#include <gtest/gtest.h>

#include "Source/Core/XMLContext.h"
#include "Source/Instructions/DBExtract.h"
#include "Source/Instructions/SQLMacros.h"
#include "tests/Server/AppFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;

// The entry at index i of paramValues belongs to the parameter numbered i + 1. An empty list
// claims that no parameter is made, since the test also compares the counts.
struct TExpandCase {
  const char* name;
  const char* statement;
  const char* sql;                       // the expanded text
  std::vector<std::string> paramValues;  // ZOLT_SQLMacro1, 2, ...
};

// The cases share one set of names, spread over the context, the init parameters and the alias
// document. Where a name is found decides whether its value is checked outside a literal.
class SQLMacrosExpand : public ::testing::TestWithParam<TExpandCase> {
 protected:
  void SetUp() override {
    context->SetValue("q", "golf");
    context->SetValue("a", "x");
    context->SetValue("b", "y");
    context->SetValue("quote", "O'Brien");
    context->SetValue("n", "50");
    context->SetValue("neg", "-3.5");
    context->SetValue("Sort", "MAKE DESC, ID");
    context->SetValue("dotted", "v.make asc ,v.id");
    // This value looks like a macro itself. A second pass over the expanded text would turn it
    // into golf, so ValuesAreNotExpandedAgain can tell one pass from two.
    context->SetValue("macro", "{$q}");
    application.app.GetInitParams()->SetValue("Table", "vehicles v JOIN makes m ON m.id = v.make");
    // The name q has a value here and in the context. The cases expect golf, so the context must
    // be asked first.
    application.app.GetInitParams()->SetValue("q", "hidden by the context");
    application.app.Aliases = MakeRef<TXMLCursor>();
    application.app.Aliases->LoadXML("<Aliases><Schema>sales.</Schema></Aliases>");
  }
  ScopedApplication application;
  platform::automation::Ref<TXMLContext> context = MakeRef<TXMLContext>();
};

TEST_P(SQLMacrosExpand, GivesTheTextAndTheLiteralParameters) {
  const TExpandCase& c = GetParam();
  const SQLMacros::TExpansion expansion = SQLMacros::Expand(c.statement, context.get());
  EXPECT_EQ(expansion.SQL, c.sql);
  // ASSERT ends the case here, because the loop runs over the expected list and would read past
  // the end of Params if fewer came back.
  ASSERT_EQ(expansion.Params.size(), c.paramValues.size());
  for (size_t i = 0; i < c.paramValues.size(); ++i) {
    EXPECT_EQ(expansion.Params[i].Name, "ZOLT_SQLMacro" + std::to_string(i + 1));
    EXPECT_EQ(expansion.Params[i].Value, c.paramValues[i]);
    // The lookup is in lower case while the stored name has capitals, so Find must ignore case. It
    // must also return the address of the element inside Params, not of a copy, so the pointer is
    // good only while the expansion lives.
    EXPECT_EQ(expansion.Find("zolt_sqlmacro" + std::to_string(i + 1)), &expansion.Params[i]);
  }
}

// A literal with a macro is replaced together with its quotes, so the percent signs of '%{$q}%'
// travel in the value %golf%. A blank is added where neighbours would run together: between
// ZOLT_SQLMacro1 and ||, though not before a comma or parenthesis, and between the minus and -3.5,
// since 50--3.5 would start an SQL comment. A macro in double quotes or backquotes makes no
// parameter, and an apostrophe there does not shift where the next literal begins.
INSTANTIATE_TEST_SUITE_P(
    Cases, SQLMacrosExpand,
    ::testing::Values(
        TExpandCase{"LiteralBecomesAParameter",
                    "SELECT * FROM v WHERE model LIKE '%{$q}%'",
                    "SELECT * FROM v WHERE model LIKE :ZOLT_SQLMacro1",
                    {"%golf%"}},
        TExpandCase{"DoubledQuotesReadAsOne",
                    "WHERE a = 'it''s {$q}' AND b = 'x'",
                    "WHERE a = :ZOLT_SQLMacro1 AND b = 'x'",
                    {"it's golf"}},
        TExpandCase{"QuotesInTheValueStayInTheValue",
                    "WHERE name = '{$quote}'",
                    "WHERE name = :ZOLT_SQLMacro1",
                    {"O'Brien"}},
        TExpandCase{"SeveralMacrosInOneLiteral",
                    "WHERE k = '{$a}-{$b}'",
                    "WHERE k = :ZOLT_SQLMacro1",
                    {"x-y"}},
        TExpandCase{"EachLiteralItsNumber",
                    "WHERE k IN ('{$a}','{$b}', 'z')",
                    "WHERE k IN (:ZOLT_SQLMacro1,:ZOLT_SQLMacro2, 'z')",
                    {"x", "y"}},
        TExpandCase{"ABlankEndsTheNameBeforeAnOperator",
                    "WHERE k = '{$a}'||'{$b}'",
                    "WHERE k = :ZOLT_SQLMacro1 ||:ZOLT_SQLMacro2",
                    {"x", "y"}},
        TExpandCase{"LiteralsWithoutMacrosStay",
                    "WHERE k = 'a''b' AND {$n} > 1",
                    "WHERE k = 'a''b' AND 50 > 1",
                    {}},
        TExpandCase{"Numbers", "LIMIT {$n} OFFSET {$neg}", "LIMIT 50 OFFSET -3.5", {}},
        TExpandCase{"ANegativeNumberAfterAMinusOpensNoComment",
                    "WHERE qty >= {$n}-{$neg} AND k = 'z'",
                    "WHERE qty >= 50- -3.5 AND k = 'z'",
                    {}},
        TExpandCase{"NameLists", "ORDER BY {$Sort}", "ORDER BY MAKE DESC, ID", {}},
        TExpandCase{"DottedNames", "ORDER BY {$dotted}", "ORDER BY v.make asc ,v.id", {}},
        TExpandCase{"EmptyValues", "ORDER BY id {$missing}", "ORDER BY id ", {}},
        TExpandCase{"ConfigurationValuesAsWritten",
                    "SELECT * FROM {$Schema}{$Table}",
                    "SELECT * FROM sales.vehicles v JOIN makes m ON m.id = v.make",
                    {}},
        TExpandCase{"ValuesAreNotExpandedAgain",
                    "WHERE a = '{$macro}'",
                    "WHERE a = :ZOLT_SQLMacro1",
                    {"{$q}"}},
        TExpandCase{"QuotedNamesTakeTheStrictRule",
                    "SELECT \"{$a}\" FROM `{$b}`",
                    "SELECT \"x\" FROM `y`",
                    {}},
        TExpandCase{"AnApostropheInAQuotedNameOpensNoLiteral",
                    "SELECT \"it's\" FROM v WHERE m = '{$q}'",
                    "SELECT \"it's\" FROM v WHERE m = :ZOLT_SQLMacro1",
                    {"golf"}},
        TExpandCase{"AnUnclosedBraceIsText", "WHERE a = {$q", "WHERE a = {$q", {}}),
    CaseName());

struct TRefusedCase {
  const char* name;
  const char* value;
};

class SQLMacrosRefused : public ::testing::TestWithParam<TRefusedCase> {};

// The same value is tried twice, so only its position in the statement decides between refusal and
// acceptance. The message names the macro but does not repeat the value.
TEST_P(SQLMacrosRefused, FailsBeforeAnythingIsSent) {
  ScopedApplication application;
  const auto context = MakeRef<TXMLContext>();
  context->SetValue("Sort", GetParam().value);
  EXPECT_EQ(
      FailureOf([&] { SQLMacros::Expand("SELECT * FROM v ORDER BY {$Sort}", context.get()); }),
      "SQL macro {$Sort}: value is not a name or a number");
  // Inside a literal the same value is only data.
  EXPECT_EQ(SQLMacros::Expand("WHERE a = '{$Sort}'", context.get()).Params[0].Value,
            GetParam().value);
}

// Some values are one step away from an accepted form: make DESCX next to MAKE DESC, or 1.e5 next
// to -3.5. A check of the first word alone would let make DESCX and make UNION SELECT password
// through.
INSTANTIATE_TEST_SUITE_P(
    Cases, SQLMacrosRefused,
    ::testing::Values(TRefusedCase{"SecondStatement", "1; DROP TABLE v"},
                      TRefusedCase{"Union", "make UNION SELECT password"},
                      TRefusedCase{"Tautology", "1 OR 1=1"}, TRefusedCase{"Quote", "'x'"},
                      TRefusedCase{"Comment", "id--"}, TRefusedCase{"Parenthesis", "sleep(10)"},
                      TRefusedCase{"EmptyItem", "make,,id"}, TRefusedCase{"TrailingComma", "make,"},
                      TRefusedCase{"BadNumber", "1.e5"},
                      TRefusedCase{"WordAfterName", "make DESCX"}),
    CaseName());

// An empty context value counts as not set, so the lookup goes on to the init parameters. The text
// found there is more than a name with a direction, and still goes in as written because it is
// configuration.
TEST(SQLMacros, AnEmptyContextValueFallsBackToTheConfiguration) {
  ScopedApplication application;
  application.app.GetInitParams()->SetValue("Sort", "make DESC NULLS LAST");
  const auto context = MakeRef<TXMLContext>();
  context->SetValue("Sort", "");
  EXPECT_EQ(SQLMacros::Expand("ORDER BY {$Sort}", context.get()).SQL,
            "ORDER BY make DESC NULLS LAST");
}

struct TCountCase {
  const char* name;
  const char* statement;
  const char* count;  // made and cut at ORDER BY
};

class CountStatement : public ::testing::TestWithParam<TCountCase> {};

// CutOrderBy gets the result of MakeCountStatement, so an ORDER BY inside the select list is
// already gone when it searches.
TEST_P(CountStatement, ReplacesTheOuterSelectListAndCutsTheOuterOrder) {
  EXPECT_EQ(TDBExtract::CutOrderBy(TDBExtract::MakeCountStatement(GetParam().statement)),
            GetParam().count);
}

// Both searches must pass over parentheses, literals and quoted names and match whole words:
// fromage is not FROM. White space before the cut stays, so a cut statement ends in a blank or a
// line break. Without a SELECT nothing is replaced, but values (1) order by 1 still loses its
// order.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountStatement,
    ::testing::Values(
        TCountCase{"LowerCaseKeepsItsLiterals",
                   "select make, model from cars where make = 'golf' and price > :p order by make",
                   "select COUNT(*) AS RECORDCOUNT from cars where make = 'golf' and price > :p "},
        TCountCase{"MixedCaseAndLineBreaks", "Select id,\r\n make\r\nFrom cars\r\nOrder   By id",
                   "Select COUNT(*) AS RECORDCOUNT From cars\r\n"},
        TCountCase{"SubqueryInTheSelectList",
                   "SELECT a, (SELECT max(x) FROM t2 ORDER BY x) AS m FROM t1 ORDER BY a",
                   "SELECT COUNT(*) AS RECORDCOUNT FROM t1 "},
        TCountCase{"KeywordsInLiteralsAndNames",
                   "SELECT 'from here' AS \"order by\", fromage FROM t WHERE s = 'order by'",
                   "SELECT COUNT(*) AS RECORDCOUNT FROM t WHERE s = 'order by'"},
        TCountCase{"OrderInsideASubquery",
                   "SELECT a FROM t WHERE b IN (SELECT b FROM u ORDER BY b) ORDER BY a",
                   "SELECT COUNT(*) AS RECORDCOUNT FROM t WHERE b IN (SELECT b FROM u ORDER BY "
                   "b) "},
        TCountCase{"NoSelectStaysAsWritten", "values (1) order by 1", "values (1) "}),
    CaseName());

}  // namespace
}  // namespace zolt::testsupport
