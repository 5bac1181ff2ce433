// The data instruction base: the parameter tests (constraints, types, patterns) and the binding
// of every kind of parameter, written into a real table on each database.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Instructions/DBBatch.h"
#include "platform/regex/RegExpr.h"
#include "tests/Instructions/DataFixture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;

// ---------------------------------------------------------------------------------------------
// The tests of declared parameters, on a prepared DBBatch (no database needed).

class ParamTests : public InstructionTest {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    platform::os::SetSystemRegionalSettings({});
  }
  // Prepares a DBBatch named Check declaring the given Param elements.
  TDBBatch& Prepared(const std::string& params) {
    Prepare("<Gram><DBBatch Name=\"Check\"><Params>" + params + "</Params></DBBatch></Gram>");
    return static_cast<TDBBatch&>(Instruction("Check"));
  }
  static std::string Param(const std::string& name, const std::string& type,
                           const std::string& more) {
    return "<Param><Name>" + name + "</Name><Type>" + type + "</Type>" + more + "</Param>";
  }
  std::string Check(TDBBatch& batch, const std::string& name, const std::string& value,
                    const IXMLCursor::Ref& input = nullptr) {
    return FailureOf([&] { batch.CheckConstraint(*batch.FindParam(name), input, value, name); });
  }
};

TEST_F(ParamTests, CheckConstraintIsOnForTrueInAnyCaseAndForOne) {
  TDBBatch& batch = Prepared(Param("a", "INTEGER", "<CheckConstraint>tRuE</CheckConstraint>") +
                             Param("b", "INTEGER", "<CheckConstraint>1</CheckConstraint>") +
                             Param("c", "INTEGER", "<CheckConstraint>yes</CheckConstraint>") +
                             Param("d", "INTEGER", "<CheckPattern>True</CheckPattern>"));
  EXPECT_TRUE(batch.FindParam("a")->CheckConstraint);
  EXPECT_TRUE(batch.FindParam("b")->CheckConstraint);
  EXPECT_FALSE(batch.FindParam("c")->CheckConstraint);
  EXPECT_TRUE(batch.FindParam("d")->CheckPattern);
  EXPECT_EQ(Check(batch, "a", "0"),
            "Check constraint on param 'a' of type 'INTEGER'. Value '0' is not correct.");
  EXPECT_EQ(Check(batch, "b", "12"), "");
}

struct TTypeCase {
  const char* name;
  const char* type;
  const char* value;
  bool passes;
};

class TypeTests : public ParamTests, public ::testing::WithParamInterface<TTypeCase> {};

TEST_P(TypeTests, WithoutAConstraintTheTypeIsTested) {
  const TTypeCase& c = GetParam();
  TDBBatch& batch = Prepared(Param("v", c.type, "<CheckConstraint>1</CheckConstraint>"));
  const std::string failure = Check(batch, "v", c.value);
  if (c.passes) {
    EXPECT_EQ(failure, "");
  } else {
    EXPECT_EQ(failure, std::string("Check constraint on param 'v' of type '") + c.type +
                           "'. Value '" + c.value + "' is not correct.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeTests,
    ::testing::Values(
        TTypeCase{"IntegerZero", "INTEGER", "0", false},
        TTypeCase{"IntegerEmpty", "INTEGER", "", false},
        TTypeCase{"IntegerText", "INTEGER", "12abc", false},
        TTypeCase{"IntegerNegative", "INTEGER", "-3", true},
        TTypeCase{"DateEmpty", "DATE", "", false},
        TTypeCase{"DateDayZero", "DATE", "30/12/1899", false},
        TTypeCase{"DateThatDoesNotExist", "DATE", "31/02/2024", false},
        TTypeCase{"DateWithTime", "DATE", "24/12/2021 10:30", true},
        TTypeCase{"FloatEmpty", "FLOAT", "", false}, TTypeCase{"FloatZero", "FLOAT", "0,0", false},
        TTypeCase{"FloatOtherSeparator", "FLOAT", "2.5", false},
        TTypeCase{"FloatText", "FLOAT", "x", false}, TTypeCase{"Float", "FLOAT", "-2,5", true},
        TTypeCase{"VarcharEmpty", "VARCHAR", "", false}, TTypeCase{"Varchar", "VARCHAR", " ", true},
        TTypeCase{"OtherTypeEmpty", "MEMO", "", true}),
    CaseName());

TEST_F(ParamTests, AConstraintReadsBareNamesFromTheInputThenTheContext) {
  TDBBatch& batch = Prepared(
      Param("make", "VARCHAR",
            "<CheckConstraint>1</CheckConstraint><Constraint>make = 'Golf'</Constraint>") +
      Param(
          "km", "INTEGER",
          "<CheckConstraint>1</CheckConstraint><Constraint>(km &lt;&gt; '{$Limit}') AND "
          "(Context.Owner = 'me')</Constraint><ConstraintException>too far</ConstraintException>"));
  EXPECT_TRUE(batch.FindParam("make")->Constraint);
  EXPECT_FALSE(batch.FindParam("km")->Constraint);  // parsed per run for its macro
  Context().SetValue("make", "Polo");
  EXPECT_EQ(Check(batch, "make", "ignored", Document("<document><make>Golf</make></document>")),
            "");
  EXPECT_EQ(Check(batch, "make", "ignored"),
            "Check constraint on param 'make' of type 'VARCHAR'. Value 'ignored' is not correct.");
  Context().SetValue("make", "Golf");
  EXPECT_EQ(Check(batch, "make", "ignored"), "");

  Context().SetValue("Owner", "me");
  Context().SetValue("km", "100");
  Context().SetValue("Limit", "200");
  EXPECT_EQ(Check(batch, "km", "100"), "");
  Context().SetValue("Limit", "100");
  EXPECT_EQ(Check(batch, "km", "100"), "too far");
  try {
    batch.CheckConstraint(*batch.FindParam("km"), nullptr, "100", "km");
    ADD_FAILURE() << "passed";
  } catch (const EConstraint& e) {
    EXPECT_EQ(e.Message(), "too far");  // exactly the text, not wrapped
    EXPECT_STREQ(e.ClassName(), "EConstraint");
    EXPECT_NE(dynamic_cast<const EUser*>(&e), nullptr);
  }
  EXPECT_TRUE(Contains(ErrorTrace(), "TDataInstruction.CheckConstraint"));
}

TEST_F(ParamTests, AConstraintNamingAnUndeclaredParameterFails) {
  TDBBatch& batch = Prepared(
      Param("a", "", "<CheckConstraint>1</CheckConstraint><Constraint>b = 'x'</Constraint>"));
  EXPECT_EQ(Check(batch, "a", "x"), "TDataInstruction.EvalParams - Unknown Parameter: b");
}

TEST_F(ParamTests, PatternsMatchAnywhereUnlessAnchored) {
  TDBBatch& batch =
      Prepared(Param("zip", "", "<CheckPattern>1</CheckPattern><Pattern>^[0-9]{5}$</Pattern>") +
               Param("word", "",
                     "<CheckPattern>1</CheckPattern><Pattern>g.lf</Pattern>"
                     "<PatternException>no golf</PatternException>") +
               Param("password", "", "<CheckPattern>1</CheckPattern><Pattern>^.{8,}$</Pattern>"));
  const auto check = [&](const std::string& name, const std::string& value) {
    return FailureOf([&] { batch.CheckPattern(*batch.FindParam(name), value, name); });
  };
  EXPECT_EQ(check("zip", "75001"), "");
  EXPECT_EQ(check("zip", "750012"),
            "Check pattern on param 'zip' of type ''. Value '750012' is not correct.");
  EXPECT_EQ(check("word", "my g\nlf car"), "");  // '.' matches a line break
  EXPECT_EQ(check("word", "polo"), "no golf");
  EXPECT_EQ(check("password", "short"),
            "Check pattern on param 'password' of type ''. Value '...' is not correct.");
  EXPECT_TRUE(Contains(ErrorTrace(), "TDataInstruction.CheckPattern"));
}

TEST_F(ParamTests, APatternThatDoesNotCompileFailsThePreparation) {
  const std::string failure = FailureOf(
      [&] { Prepared(Param("zip", "", "<CheckPattern>1</CheckPattern><Pattern>[0-9</Pattern>")); });
  EXPECT_NE(failure.find("TRegExpr.Compile - missing terminating ]"), std::string::npos) << failure;
  EXPECT_TRUE(Contains(ErrorTrace(), "TDBBatch.PrepareFromDOMElement - Name=Check"));
}

TEST_F(ParamTests, ARunawayPatternIsStoppedByTheLimit) {
  TDBBatch& batch =
      Prepared(Param("v", "", "<CheckPattern>1</CheckPattern><Pattern>^(a+)+$</Pattern>"));
  EXPECT_EQ(FailureOf([&] {
              batch.CheckPattern(*batch.FindParam("v"), std::string(40, 'a') + "!", "v");
            }),
            "TRegExpr.Exec - match limit exceeded");
}

// ---------------------------------------------------------------------------------------------
// Binding, on each database: one DBBatch writes a row, which is read back.

struct TFillCase {
  const char* name;
  std::string params;  // the Param elements
  std::string values;  // the VALUES list of the insert, after "1, "
  std::map<std::string, std::string> context;
  std::string input;             // the Input document; empty: the output document
  std::vector<std::string> row;  // i, f, d, s, x as read back ("" for NULL)
  std::string failure;           // the run's message instead of a row
  std::string traceLine;         // a line the error trace must hold
};

std::string Param(const std::string& name, const std::string& type, const std::string& more = "") {
  return "<Param><Name>" + name + "</Name><Type>" + type + "</Type>" + more + "</Param>";
}

const std::string kTyped = Param("i", "INTEGER") + Param("f", "FLOAT") + Param("d", "date");

const TFillCase kFillCases[] = {
    {"DeclaredTypesFromTheContext",
     kTyped,
     ":i, :f, :d, :s, :x",
     {{"i", "7"}, {"f", "2,5"}, {"d", "24/12/2021"}, {"s", "abc"}},
     "",
     {"7", "2,5", "24/12/2021", "abc", ""},
     "",
     ""},
    {"UndeclaredFromTheInputFirst",
     kTyped,
     ":i, :f, :d, :s, :x",
     {{"i", "1"}, {"s", "from the context"}, {"x", "context"}},
     "<document><s>from the input</s><i/></document>",
     {"1", "0", "", "from the input", "context"},
     "",
     ""},
    {"DateInTheRequestsCulture",
     kTyped,
     ":i, :f, :d, :s, :x",
     {{"ZOLT_Culture", "EN"}, {"i", "1"}, {"d", "12/24/2021 10:30"}, {"f", "1.5"}},
     "",
     {"1", "1,5", "24/12/2021 10:30:00", "", ""},
     "",
     ""},
    {"MacroLiteralsAreBoundAsText",
     "",
     "0, 0, NULL, '{$who} &amp; co', 'it''s {$who}'",
     {{"who", "O'Brien"}},
     "",
     {"0", "0", "", "O'Brien & co", "it's O'Brien"},
     "",
     ""},
    {"XMLFromTheInputThenTheContext",
     Param("x", "XML",
           "<Fields><Field><Name>Make</Name><SourceField>make</SourceField></Field>"
           "<Field>Model</Field></Fields>"),
     "0, 0, NULL, '', :x",
     {{"make", "Polo"}, {"Model", "GTI"}},
     "<document><make>Golf</make></document>",
     {"0", "0", "", "", "<x><Make>Golf</Make><Model>GTI</Model></x>"},
     "",
     ""},
    {"XMLStartsFromItsContextValue",
     Param("x", "XML", "<Fields><Field><Name>Make</Name></Field></Fields>"),
     "0, 0, NULL, '', :x",
     {{"x", "<car><Make>Old</Make><Year>2001</Year></car>"}, {"Make", "New"}},
     "",
     {"0", "0", "", "", "<car><Make>New</Make><Year>2001</Year></car>"},
     "",
     ""},
    {"FragmentsRunTheirStatementThenTheUpdater",
     Param("x", "FRAGMENTS",
           "<Statement>SELECT s AS x FROM TABLE WHERE id = 99</Statement><Fragments><Fragment>"
           "<Name>Car</Name><Kind>RECORD</Kind><Fields><Field><Name>Make</Name></Field></Fields>"
           "</Fragment></Fragments>"),
     "0, 0, NULL, '', :x",
     {{"x", "<stale/>"}, {"Make", "Golf"}},
     "",
     {"0", "0", "", "", "<x><Make>Golf</Make></x>"},
     "",
     ""},
    {"XMLCursorWithoutCursorIsEmpty",
     Param("x", "XMLCURSOR"),
     "0, 0, NULL, 'none', :x",
     {{"x", "<text/>"}},
     "",
     {"0", "0", "", "none", ""},
     "",
     ""},
    {"UnreadableDate",
     kTyped,
     ":i, :f, :d, :s, :x",
     {{"d", "31/02/2024"}},
     "",
     {},
     "Param[d] value [31/02/2024] is not a valid date",
     "TDataInstruction.FillParams - ParamName=d ParamValue=31/02/2024"},
    {"UnreadableFloat",
     kTyped,
     ":i, :f, :d, :s, :x",
     {{"f", "12abc"}},
     "",
     {},
     "Param[f] value [12abc] is not a valid float",
     "TDataInstruction.FillParams - ParamName=f ParamValue=12abc"},
    {"PasswordValuesAreNeverShown",
     Param("password", "DATE"),
     "0, 0, :password, '', ''",
     {{"password", "tomorrow"}},
     "",
     {},
     "Param[password] value [...] is not a valid date",
     "TDataInstruction.FillParams - ParamName=password ParamValue=..."},
};

class FillParams : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const TBackend backend = GetParam();
    const std::string floatType = backend == TBackend::PostgreSQL ? "double precision"
                                  : backend == TBackend::MariaDB  ? "double"
                                                                  : "real";
    const std::string dateType = backend == TBackend::MariaDB ? "datetime" : "timestamp";
    Exec("CREATE TABLE " + table + " (id integer, i integer, f " + floatType + ", d " + dateType +
         ", s varchar(200), x text)");
    CultureDoc = MakeRef<TXMLCursor>();
    CultureDoc->LoadXML(
        "<Cultures><Culture><Name>EN</Name><ShortDate>mm/dd/yyyy</ShortDate>"
        "<DecimalSeparator>.</DecimalSeparator></Culture></Cultures>");
  }
  void TearDown() override {
    CultureDoc = nullptr;
    DataTest::TearDown();
  }
};

TEST_P(FillParams, BindsEveryKindOfParameter) {
  for (const TFillCase& c : kFillCases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM " + table);
    gram->UnPrepare();
    request->ClearErrors();
    Context().Clear();
    Prepare(Gram("<DBBatch Name=\"Insert\"><Params>" + c.params + "</Params><Statement>" +
                 "INSERT INTO TABLE (id, i, f, d, s, x) VALUES (1, " + c.values +
                 ")</Statement></DBBatch>"));
    for (const auto& [name, value] : c.context) Context().SetValue(name, value);
    const std::string failure =
        FailureOf([&] { RunGram(c.input.empty() ? nullptr : Document(c.input)); });
    EXPECT_EQ(failure, c.failure);
    if (!c.traceLine.empty()) {
      EXPECT_TRUE(Contains(ErrorTrace(), c.traceLine));
    }
    const TRows rows = Rows("SELECT i, f, d, s, x FROM " + table);
    if (!c.failure.empty()) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> row = rows[0];
    row[4] = Bare(row[4]);
    EXPECT_EQ(row, c.row);
  }
}

TEST_P(FillParams, AnEmptyDateIsStoredAsNull) {
  Prepare(Gram(
      "<DBBatch Name=\"Insert\"><Params><Param><Name>d</Name><Type>DATE</Type></Param></Params>"
      "<Statement>INSERT INTO TABLE (id, d) VALUES (1, :d)</Statement></DBBatch>"));
  Context().SetValue("d", "");
  RunGram();
  EXPECT_EQ(Rows("SELECT count(*) FROM " + table + " WHERE d IS NULL"), (TRows{{"1"}}));
}

TEST_P(FillParams, AnXMLCursorIsBoundAsItsDocument) {
  Prepare(
      Gram("<DBBatch Name=\"Insert\"><Params><Param><Name>x</Name><Type>XMLCURSOR</Type></Param>"
           "</Params><Statement>INSERT INTO TABLE (id, x) VALUES (1, :x)</Statement></DBBatch>"));
  const IXMLCursor::Ref cursor = Document("<car><Make>Golf</Make></car>");
  Context().SetCursor("x", cursor.get());
  RunGram();
  const TRows rows = Rows("SELECT x FROM " + table);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Bare(rows[0][0]), "<car><Make>Golf</Make></car>");
}

TEST_P(FillParams, AnXMLParameterInUpdateModeStartsFromTheStoredDocument) {
  Exec("INSERT INTO " + table +
       " (id, x) VALUES (2, '<car><Make>Old</Make><Year>1999</Year></car>')");
  Prepare(Gram(
      "<DBBatch Name=\"Update\"><Params><Param><Name>x</Name><Type>XML</Type><UpdateMode>update"
      "</UpdateMode><Statement>SELECT x FROM TABLE WHERE id = 2</Statement><Fields><Field><Name>"
      "Make</Name></Field></Fields></Param></Params><Statement>UPDATE TABLE SET x = :x WHERE id = 2"
      "</Statement></DBBatch>"));
  Context().SetValue("Make", "New");
  RunGram();
  EXPECT_EQ(Bare(Rows("SELECT x FROM " + table)[0][0]),
            "<car><Make>New</Make><Year>1999</Year></car>");
  EXPECT_EQ(Bare(Context().GetValue("x")), "<car><Make>New</Make><Year>1999</Year></car>");
}

INSTANTIATE_TEST_SUITE_P(Databases, FillParams, kBackends, BackendCaseName);

}  // namespace
}  // namespace zolt::testsupport
