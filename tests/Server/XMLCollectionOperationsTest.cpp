// The collection's operations on the request it serves: named queries over a real SQLite file
// through the ADO driver, services run per row, pivots, the XML cache, profile sections, and
// what each operation says between requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Source/Core/XMLHashMap.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "platform/ado/ConnectionString.h"
#include "tests/Server/CollectionFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// A row service appends the row's v to the context value Seen.
const char* const kRowGram = R"(<XMLGram>
  <Assign Name="Rows"><Fields><Field><Name>Seen</Name><Source>TEMPLATE</Source>
    <Value>{$Seen}{$v};</Value><Destination>CONTEXT</Destination></Field></Fields></Assign>
  %EXTRA%
</XMLGram>)";

// Puts extra in place of the seven characters of %EXTRA%, so those instructions run after the
// Assign. With an empty extra, the Assign is the whole service. The marker must stay in the gram:
// without it find gives npos and replace throws.
std::string RowGram(const std::string& extra) {
  std::string gram = kRowGram;
  gram.replace(gram.find("%EXTRA%"), 7, extra);
  return gram;
}

class OperationsTest : public CollectionRequestTest {
 protected:
  // The data source Data (a SQLite file with table t (v)) holding rows, and the module's
  // queries Rows (every row, in order), AddRow (inserts :v) and CountRows.
  void AddData(const std::vector<std::string>& rows) {
    // The database and the queries from AddQuery are made with the module as their owner, so no
    // test deletes them.
    database = new TDacDatabase(module);
    database->SetName("Data");
    database->SetMiddleware("ADO");
    TWideStrings params;
    params.Add("ConnectionString=" +
               platform::ado::ComposeConnectionString(
                   {{"Provider", "SQLite3"}, {"Database", folder / "data.sqlite"}}));
    database->SetParams(params);
    database->Open();
    Exec("create table t (v varchar(10))");
    // Each row is pasted between quotes in the SQL text, so a row must not contain an apostrophe.
    for (const std::string& row : rows) Exec("insert into t values ('" + row + "')");
    AddQuery("Rows", "select v from t order by v");
    // AddQuery returns the query, so the type of :v can be declared in the same statement.
    AddQuery("AddRow", "insert into t values (:v)")->ParamTypes().SetText("v=VARCHAR(10)");
    AddQuery("CountRows", "select count(*) as n from t");
  }
  TDacQuery* AddQuery(const std::string& name, const std::string& sql) {
    auto* query = new TDacQuery(module);
    query->SetName(name);
    query->SetDatabase(database);
    query->SQL().SetText(sql);
    return query;
  }
  // Runs a statement through a query that has no owner and no name, so it never appears among the
  // module's queries.
  void Exec(const std::string& sql) {
    TDacQuery query;
    query.SetDatabase(database);
    query.SQL().SetText(sql);
    query.ExecSQL();
  }

  // Null until AddData runs, so AddQuery and Exec may only be used after AddData has set it.
  TDacDatabase* database = nullptr;
};

// --- DBForEach

struct ForEachCase {
  // Becomes the last part of the test's name, so it must be unique and use only letters, digits
  // and underscores.
  const char* Name;
  std::vector<std::string> Rows;
  const char* Extra;  // instructions of the row service after the Assign
  const char* Seen;   // the rows the row service saw
};

class ForEachTest : public OperationsTest, public ::testing::WithParamInterface<ForEachCase> {};

TEST_P(ForEachTest, RunsTheServiceOncePerRow) {
  AddData(GetParam().Rows);
  AddService("Row", RowGram(GetParam().Extra));
  AddService("Other", R"(<XMLGram><Probe Name="other"/></XMLGram>)");
  // Serve gives the collection its request, without which DBForEach is refused.
  Serve();
  collection->DBForEach("Rows", "Row");
  // The value grows by one entry per run: for a, b and c it is "a;", then "a;b;", then "a;b;c;". A
  // skipped, repeated or reordered row would show in the text.
  EXPECT_EQ(Value("Seen"), GetParam().Seen);
  // Checked in every case, but it matters most where the row service sets the value to Other:
  // after the walk it must name Row again.
  EXPECT_EQ(Value("ZOLT_XMLService"), "Row");
  // If the walk took its service from the changed context value, the second row would run Other
  // and leave this probe's mark.
  EXPECT_EQ(std::count(ProbeRuns.begin(), ProbeRuns.end(), "other"), 0);
  EXPECT_EQ(ErrorTrace(), std::vector<std::string>());
  EXPECT_EQ(request->CallStack(), "");
}

// In the break case the probe is skipped while v is not 'b'. Row a passes, row b sets ZOLT_Break,
// and c is never reached. Row b is still in Seen, because its Assign comes before the probe.
INSTANTIATE_TEST_SUITE_P(
    Rows, ForEachTest,
    ::testing::Values(ForEachCase{"AnEmptyResultRunsNoService", {}, "", ""},
                      ForEachCase{"EveryRow", {"a", "b", "c"}, "", "a;b;c;"},
                      ForEachCase{
                          "ZOLT_BreakStopsAfterItsRow",
                          {"a", "b", "c"},
                          R"(<Probe Name="stop" Set="ZOLT_Break=1"><Skip>v != 'b'</Skip></Probe>)",
                          "a;b;"},
                      ForEachCase{"AServiceChangingZOLT_XMLServiceKeepsTheNextRowsService",
                                  {"a", "b"},
                                  R"(<Probe Name="switch" Set="ZOLT_XMLService=Other"/>)",
                                  "a;b;"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OperationsTest, AFailingRowEndsTheWalkAndRestoresTheServiceName) {
  AddData({"a", "b"});
  // The service name is switched before the failure, so finding Row afterwards shows that the name
  // is restored on the error path too.
  AddService("Row", RowGram(R"(<Probe Name="switch" Set="ZOLT_XMLService=Other"/>
                               <Probe Name="fail" Fail="row failed"/>)"));
  Serve();
  EXPECT_NE(FailureOf([&] { collection->DBForEach("Rows", "Row"); }).find("row failed"),
            std::string::npos);
  // Row a was appended before its service failed, and the walk did not go on to b.
  EXPECT_EQ(Value("Seen"), "a;");
  EXPECT_EQ(Value("ZOLT_XMLService"), "Row");
  const std::vector<std::string> trace = ErrorTrace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "TXMLCollection.Execute - XMLService=Row");
  // The entries that the nested calls put on the call stack must be removed when an exception
  // passes through them as well.
  EXPECT_EQ(request->CallStack(), "");
}

TEST_F(OperationsTest, DBBatchAndDBExtractBindTheContextAndDBForEachProcCallsPerRow) {
  AddData({"a"});
  Serve();
  Set("v", "b");
  // AddRow takes :v from the context value v, so the table now holds a and b. CountRows then
  // leaves its column n in the context as "2".
  collection->DBBatch("AddRow");
  collection->DBExtract("Shop.CountRows");
  EXPECT_EQ(Value("n"), "2");
  std::vector<std::string> seen;
  int data = 0;
  // The callback reads the current row through the context it is given, and receives the caller's
  // pointer unchanged.
  collection->DBForEachProc(
      "Rows",
      [&](TDacQuery&, IXMLContext& context, void* given) {
        seen.push_back(context.GetValue("v"));
        EXPECT_EQ(given, &data);
      },
      &data);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(OperationsTest, AnUnknownQueryIsNamedByItsOperation) {
  // The queries exist although the table is empty, so the failures below come from the names
  // alone. Other.Rows is refused even though a query Rows exists, because the module part has to
  // match as well.
  AddData({});
  Serve();
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"TXMLCollection.DBBatch - Unknown query: Nope", [&] { collection->DBBatch("Nope"); }},
      {"TXMLCollection.DBExtract - Unknown query: Nope", [&] { collection->DBExtract("Nope"); }},
      {"TXMLCollection.DBForEach - Unknown query: Nope",
       [&] { collection->DBForEach("Nope", "Row"); }},
      {"TXMLCollection.DBForEachProc - Unknown query: Nope",
       [&] { collection->DBForEachProc("Nope", nullptr, nullptr); }},
      {"TXMLCollection.DBBatch - Unknown query: Other.Rows",
       [&] { collection->DBBatch("Other.Rows"); }},
  };
  // The null callback and the service Row, which does not exist here, do no harm: the query name
  // is looked up first and ends the call.
  for (const auto& [message, call] : cases) {
    EXPECT_EQ(FailureOf(call), message);
    EXPECT_EQ(request->CallStack(), "") << message;
  }
}

// --- Services

TEST_F(OperationsTest, ExecuteRunsOnlyActionComponentsAndLogsItsFailures) {
  // Only here for the query Rows, which is registered under a name Execute can find but is not a
  // service.
  AddData({});
  AddService("Run", R"(<XMLGram><Probe Name="run"/></XMLGram>)");
  Serve();
  collection->Execute("Run");
  EXPECT_EQ(ProbeRuns, std::vector<std::string>{"run"});

  // A component of the wrong kind and a name that is not registered give different messages, and
  // the trace still records which service was asked for.
  EXPECT_EQ(FailureOf([&] { collection->Execute("Rows"); }), "Component Rows is not an XMLService");
  EXPECT_EQ(ErrorTrace().back(), "TXMLCollection.Execute - XMLService=Rows");
  EXPECT_NE(FailureOf([&] { collection->Execute("Nope"); }).find("Component \"Nope\" not found."),
            std::string::npos);
  EXPECT_EQ(FailureOf([&] { collection->ExecuteSoapOperation("Quote"); }),
            "Cannot find SoapOperation Quote");
  EXPECT_EQ(ErrorTrace().back(), "TXMLCollection.ExecuteSoapOperation - SoapOperation=Quote");
  EXPECT_EQ(request->CallStack(), "");
}

// --- Pivots

TEST_F(OperationsTest, UnpivotWritesContextValuesIntoTheDocumentOfAValue) {
  Serve();
  Set("Ref", "A1");
  Set("@id", "7");
  // The list is split at the commas and each name is trimmed. Order is still empty, so a new
  // document is made whose root takes the name of the target value, and @id becomes an attribute
  // of it.
  collection->Unpivot(" Ref , ,@id", "Order");
  const auto written = MakeRef<TXMLCursor>();
  written->LoadXML(Value("Order"));
  EXPECT_EQ(written->NodeName(), "Order");
  EXPECT_EQ(written->GetValue("Ref"), "A1");
  EXPECT_EQ(written->GetValue("@id"), "7");
  // The blank entry between the two commas counts as a field, although it writes nothing that is
  // checked here.
  EXPECT_EQ(collection->FieldList.Count(), 3);

  // A target that already holds a document is updated, not replaced: Ref changes from old to A1
  // and Keep survives.
  Set("Order", "<Order><Ref>old</Ref><Keep>k</Keep></Order>");
  collection->Unpivot("Ref", "Order");
  written->LoadXML(Value("Order"));
  EXPECT_EQ(written->GetValue("Ref"), "A1");
  EXPECT_EQ(written->GetValue("Keep"), "k");

  // Text that does not parse makes the call fail. The trace quotes the value's name and its text,
  // and the value itself is left as it was.
  Set("Order", "<Order>");
  EXPECT_NE(FailureOf([&] { collection->Unpivot("Ref", "Order"); }), "");
  EXPECT_EQ(ErrorTrace().back(),
            "TXMLCollection.Unpivot - Invalid XML document in Order - <Order>");
  EXPECT_EQ(Value("Order"), "<Order>");
}

TEST_F(OperationsTest, PivotAndPivotFieldsReadTheDocumentOfAValue) {
  Serve();
  Set("Doc", "<Order><Ref>A1</Ref><Qty>2</Qty></Order>");
  collection->Pivot("Doc");
  EXPECT_EQ(Value("Ref"), "A1");
  EXPECT_EQ(Value("Qty"), "2");
  // The pair is source=target: the document's Ref goes to the context value R. The field list is
  // rebuilt for each call, hence the count of 1.
  collection->PivotFields("Doc", "Ref=R");
  EXPECT_EQ(Value("R"), "A1");
  EXPECT_EQ(collection->FieldList.Count(), 1);
}

// --- Cache, profiles, between requests

TEST_F(OperationsTest, ResetCacheDropsOnlyTheEntrysObject) {
  Serve();
  const Ref<IXMLContext2> cache = collection->GetXMLCache();
  const IXMLCursor::Ref cached = MakeRef<TXMLCursor>();
  cache->SetValueAndObject("k", "value", cached.get());
  // Resetting a key that is not in the cache must not create an entry for it.
  collection->ResetCache("absent");
  EXPECT_EQ(cache->Count(), 1);
  // The entry and its text stay, and only the object reference is cleared, so the count does not
  // change.
  collection->ResetCache("k");
  EXPECT_EQ(cache->Count(), 1);
  EXPECT_FALSE(cache->GetObject("k"));
  EXPECT_EQ(cache->GetValue("k"), "value");
}

// Sets the static timing switch for one scope and puts the former state back at its end, even when
// an ASSERT leaves the test early. Otherwise the setting would leak into later tests.
class TimingStats {
 public:
  explicit TimingStats(bool on) : saved_(XMLCursor::TimingStatsOn.exchange(on)) {}
  ~TimingStats() { XMLCursor::TimingStatsOn = saved_; }

 private:
  bool saved_;
};

TEST_F(OperationsTest, ProfileSectionsNestAndBookEachClosing) {
  // The cache entry keeps the address of its TStats in the flags word, so the number is cast back
  // to a pointer. A name that was never booked gives null.
  const auto statsOf = [&](const std::string& name) {
    return reinterpret_cast<TStats*>(collection->GetProfileStats()->GetFlags(name));
  };
  {
    const TimingStats on(true);
    // Outer stays open while Inner is opened and closed twice, so closing books Inner twice and
    // Outer once. Each EndProfile closes the section opened last.
    collection->BeginProfile("Outer");
    collection->BeginProfile("Inner");
    collection->EndProfile();
    collection->BeginProfile("Inner");
    collection->EndProfile();
    collection->EndProfile();
    collection->EndProfile();  // nothing open: nothing happens
    ASSERT_NE(statsOf("Outer"), nullptr);
    ASSERT_NE(statsOf("Inner"), nullptr);
    EXPECT_EQ(statsOf("Outer")->Count, 1);
    EXPECT_EQ(statsOf("Inner")->Count, 2);
    EXPECT_EQ(collection->ProfileStack.Count(), 0);
  }
  // With timing off, a section leaves no statistics behind, and the counts booked earlier stay as
  // they were.
  const TimingStats off(false);
  collection->BeginProfile("Off");
  collection->EndProfile();
  EXPECT_EQ(statsOf("Off"), nullptr);
  EXPECT_EQ(statsOf("Inner")->Count, 2);
}

// Serve is not called, so the collection has no request. The names and null arguments below need
// not exist, since each operation checks for the request before it looks at them.
TEST_F(OperationsTest, BetweenRequestsTheRequestsOperationsAreRefused) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"DBBatch", [&] { collection->DBBatch("Rows"); }},
      {"DBExtract", [&] { collection->DBExtract("Rows"); }},
      {"DBFetch", [&] { collection->DBFetch(nullptr); }},
      {"DBForEach", [&] { collection->DBForEach("Rows", "Row"); }},
      {"DBForEachProc", [&] { collection->DBForEachProc("Rows", nullptr, nullptr); }},
      {"Execute", [&] { collection->Execute("Row"); }},
      {"Execute2", [&] { collection->Execute2("Row", nullptr, nullptr); }},
      {"ExecuteXMLInstruction",
       [&] { collection->ExecuteXMLInstruction("Row", "a", nullptr, nullptr); }},
      {"ExecuteSoapOperation", [&] { collection->ExecuteSoapOperation("Quote"); }},
      {"ExecuteAsync", [&] { collection->ExecuteAsync("Row"); }},
      {"Pivot", [&] { collection->Pivot("Doc"); }},
      {"PivotFields", [&] { collection->PivotFields("Doc", "Ref"); }},
      {"Unpivot", [&] { collection->Unpivot("Ref", "Doc"); }},
  };
  for (const auto& [operation, call] : cases)
    EXPECT_EQ(FailureOf(call), "TXMLCollection." + operation + " - no current request");
  // Expanding parameters is not refused without a request: the text comes back with its marker
  // still in place.
  EXPECT_EQ(collection->ExpandParams("{$Who} stays"), "{$Who} stays");
}

}  // namespace
}  // namespace zolt::testsupport
