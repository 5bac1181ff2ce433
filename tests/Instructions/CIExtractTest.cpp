// CIExtract over a real catalogue (SQLite FTS5) of the fixture tree of HTML and text files:
// word splitting, groups per depth, the widening tries, pass-through restrictions, the
// container's attributes, hit elements with ranks, dates and unknown fields, scopes, sort
// orders, row limits and the debugger's context values.
#include "Source/Instructions/CIExtract.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "Source/Core/XMLHashMap.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Server/InstructionFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

// Copies the list into a vector, which GoogleTest can compare and print as a whole.
std::vector<std::string> Items(const TWideStrings& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
  return items;
}

struct TSplitCase {
  const char* name;
  const char* text;
  std::vector<std::string> words;
};

// Expected words are in upper case and in input order. In the second case the first "and" goes and
// the second stays as AND; "et" and "non" go too. The fourth case has twelve words, and "fifteen"
// falls to the limit of eleven.
const TSplitCase kSplits[] = {
    {"TwoLetterWordAndStopWordDropped",
     "la Peugeot AND diesel citadine",
     {"PEUGEOT", "DIESEL", "CITADINE"}},
    {"OnlyTheFirstOfEachStopWordGoes",
     "chat and chien and souris et non oui",
     {"CHAT", "CHIEN", "AND", "SOURIS", "OUI"}},
    {"QuotedPhraseStaysOneWord", "\"garage martin\" peugeot", {"GARAGE MARTIN", "PEUGEOT"}},
    {"ElevenWordsKept",
     "one two six seven eight nine ten eleven twelve thirteen fourteen fifteen",
     {"ONE", "TWO", "SIX", "SEVEN", "EIGHT", "NINE", "TEN", "ELEVEN", "TWELVE", "THIRTEEN",
      "FOURTEEN"}},
    {"CommasSplitToo", "clio,megane", {"CLIO", "MEGANE"}},
    {"NothingLeft", "a or et", {}},
};

class CIExtractWords : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(CIExtractWords, SplitsCleansAndCuts) {
  TWideStrings words;
  TCIExtract::SplitWords(GetParam().text, words);
  EXPECT_EQ(Items(words), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Cases, CIExtractWords, ::testing::ValuesIn(kSplits), CaseName());

// With three words, depth 0 gives one group of all three, depth 1 three pairs and depth 2 three
// single words. The groups keep the order of the words.
TEST(CIExtractGroups, OneGroupPerSubsetThatLeavesOutDepthWords) {
  TWideStrings words;
  words.Add("A1");
  words.Add("B2");
  words.Add("C3");
  TWideStrings groups;
  // Every call reuses the same groups list, so the comparisons also require BuildGroups to replace
  // what the previous call left there.
  const auto groupsAt = [&](int depth, TCIExtract::TTerms terms = TCIExtract::TTerms::Searched) {
    TCIExtract::BuildGroups(words, depth, terms, groups);
    return Items(groups);
  };
  using TList = std::vector<std::string>;
  const std::string a = "(@CONTENTS \"A1\")", b = "(@CONTENTS \"B2\")", c = "(@CONTENTS \"C3\")";
  // Shown to the trace and the debugger without the quotes that the search puts around a word.
  EXPECT_EQ(groupsAt(1, TCIExtract::TTerms::Shown),
            TList({"(@CONTENTS A1) & (@CONTENTS B2)", "(@CONTENTS A1) & (@CONTENTS C3)",
                   "(@CONTENTS B2) & (@CONTENTS C3)"}));
  EXPECT_EQ(groupsAt(0), TList({a + " & " + b + " & " + c}));
  EXPECT_EQ(groupsAt(1), TList({a + " & " + b, a + " & " + c, b + " & " + c}));
  EXPECT_EQ(groupsAt(2), TList({a, b, c}));
  // Leaving out all three words still makes one group, an empty one. A depth beyond the number of
  // words, or below zero, makes none.
  EXPECT_EQ(groupsAt(3), TList({""}));
  EXPECT_EQ(groupsAt(4), TList());
  EXPECT_EQ(groupsAt(-1), TList());
  // A quote inside a word cannot end its phrase.
  words.SetStrings(0, "A\"1");
  // The word A"1 gives the same first group as A1 did: its quote is dropped, not escaped.
  EXPECT_EQ(groupsAt(2).front(), a);
}

// A gram with one CIExtract named Search over the fixture tree (root /docs) and a second
// root /many that a test may fill; the catalogue in the test's folder.
class CIExtractTest : public InstructionTest {
 protected:
  // Builds a site of its own for each test: the copied documents, an empty second root and the
  // parameters that map both roots.
  void SetUp() override {
    InstructionTest::SetUp();
    // The date tests compare exact texts, so the regional settings are set to their defaults and
    // not left to the machine.
    platform::os::SetSystemRegionalSettings({});
    // Works on a copy because a test changes the time stamp of a document, which must not touch
    // the shared fixture tree.
    std::filesystem::copy(ZOLT_FIXTURES "/search/docs", folder / "docs",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(folder / "many");
    // The trailing slash lets the relative folders named in the search roots follow directly.
    application.app.RootPath = folder.Path() + "/";
    application.app.InitParams = platform::automation::MakeRef<TXMLHashMap>();
    // Each entry maps a virtual root to a folder below RootPath, so /docs/sub/citroen.htm stands
    // for docs/sub/citroen.htm in the temporary folder.
    application.app.InitParams->SetValue("ZOLT_SearchRoots", "/docs=docs,/many=many");
  }

  // Runs a gram of one CIExtract with the properties and inner XML; returns the output.
  std::string Extract(const std::string& properties, const std::string& inner = "") {
    // Tests call Extract several times on one gram, so the previous preparation is dropped before
    // the new XML is prepared. The context is not cleared here: values set earlier in a test still
    // apply to later calls.
    gram->UnPrepare();
    Prepare("<Gram><CIExtract Name=\"Search\" " + properties + ">" + inner + "</CIExtract></Gram>");
    return XML(Run());
  }
  // Builds the Fields element in the order given, which is also the order of the children in each
  // hit.
  static std::string Fields(std::initializer_list<const char*> names) {
    std::string xml = "<Fields>";
    for (const char* name : names) xml += std::string("<Field><Name>") + name + "</Name></Field>";
    return xml + "</Fields>";
  }
  // The attribute of the container.
  std::string Attribute(const std::string& xml, const std::string& name) {
    const auto output = Document(xml);
    return output->GetValue("SearchS/@" + name);
  }
  // Returns one entry per hit, in output order; path is relative to the hit element.
  std::vector<std::string> Values(const std::string& xml, const std::string& path) {
    const auto hits = Document(xml)->Select("SearchS/Search");
    std::vector<std::string> values;
    for (hits->First(); !hits->Eof(); hits->Next()) values.push_back(hits->GetValue(path));
    return values;
  }
  // Cuts each matching trace line at the start of the message, so tests can compare it without
  // whatever precedes it. The number of lines is the number of tries.
  std::vector<std::string> Searches(const TraceCapture& trace) {
    std::vector<std::string> lines;
    for (const std::string& line : trace.Lines())
      if (const size_t at = line.find("Will execute search"); at != std::string::npos)
        lines.push_back(line.substr(at));
    return lines;
  }
  void SetContext(const char* name, const std::string& value) { Context().SetValue(name, value); }

  // Holds the documents and the catalogue, so each test scans its own files.
  TempFolder folder;
};

using TTexts = std::vector<std::string>;

TEST_F(CIExtractTest, WidensUntilATryFindsHitsAndWritesTheHits) {
  TraceCapture trace;
  // Only three words remain: "la" and AND are dropped, and the accent of "diésel" disappears in
  // the search term.
  SetContext("CIRestriction", "la Peugeot AND diésel citadine");
  const std::string xml = Extract("", Fields({"Title", "VPath", "Rank"}) + "<Sort>vpath</Sort>");
  const TTexts searches = Searches(trace);
  // The first try wants all three words and finds nothing; the second accepts any two of them and
  // finds hits, which ends the widening.
  ASSERT_EQ(searches.size(), 2u);
  const std::string p = "(@CONTENTS PEUGEOT)", d = "(@CONTENTS DIESEL)", c = "(@CONTENTS CITADINE)";
  // The field Title is queried as the column DocTitle, while the output element keeps the name
  // Title.
  EXPECT_EQ(searches[0], "Will execute search Scope[/] Restriction[(  (" + p + " & " + d + " & " +
                             c + ") ) ] Columns[DocTitle,vpath,rank] Sort[vpath] MaxRecords[100]");
  EXPECT_EQ(searches[1], "Will execute search Scope[/] Restriction[(  (" + p + " & " + d + ") | (" +
                             p + " & " + c + ") | (" + d + " & " + c +
                             ") ) ] Columns[DocTitle,vpath,rank] Sort[vpath] MaxRecords[100]");
  EXPECT_EQ(Values(xml, "VPath"), TTexts({"/docs/peugeot.htm", "/docs/sub/citroen.htm"}));
  EXPECT_EQ(Values(xml, "Title"), TTexts({"Peugeot 308 occasion", "Citroën C3"}));
  // Record numbers start at 1 and follow the sort order.
  EXPECT_EQ(Values(xml, "RECORDNO"), TTexts({"1", "2"}));
  // The hit element's children in their order.
  const auto first = Document(xml)->Select("SearchS/Search[1]/*");
  TTexts names;
  for (first->First(); !first->Eof(); first->Next()) names.push_back(first->NodeName());
  // PictureNb and RECORDNO come before the requested fields, which follow in the order they were
  // asked for.
  EXPECT_EQ(names, TTexts({"PictureNb", "RECORDNO", "Title", "VPath", "Rank"}));
  const TTexts ranks = Values(xml, "Rank"), pictures = Values(xml, "PictureNb");
  // The picture number is the rank divided by 100 without remainder, so a rank of 1000 gives 10.
  for (size_t i = 0; i < ranks.size(); ++i)
    EXPECT_EQ(pictures[i], std::to_string(std::stoi(ranks[i]) / 100));
  // Reports the depth of the try that found the hits. With three words depth 1 lies between 0 and
  // 2, so both the step down and the step up are marked as possible.
  EXPECT_EQ(Attribute(xml, "Depth"), "1");
  EXPECT_EQ(Attribute(xml, "BlockDecDepth"), "1");
  EXPECT_EQ(Attribute(xml, "BlockIncDepth"), "1");
  EXPECT_EQ(Attribute(xml, "RowCount"), "2");
  EXPECT_EQ(Attribute(xml, "EOF"), "1");
  EXPECT_EQ(Attribute(xml, "MaxRows"), "100");
  EXPECT_EQ(Attribute(xml, "RecordName"), "Search");
  EXPECT_EQ(Attribute(xml, "CiRestriction"), "la Peugeot AND diésel citadine");
  // The last hit's values stay in the context.
  EXPECT_EQ(Context().GetValue("Title"), "Citroën C3");
}

TEST_F(CIExtractTest, ContainerAttributesInTheirOrder) {
  SetContext("CIRestriction", "clio");
  SetContext("Sort", "rank[d]");
  SetContext("CiRestriction_DocType", "htm");
  SetContext("ScopeAlias", "docs");
  // Compares the whole output, so the order of the attributes and the presence of the empty ones
  // are fixed too. A single word at depth 0 can go neither down nor up, hence both Block
  // attributes are 0. PictureNb is 0 because no Rank was requested.
  EXPECT_EQ(Extract("", Fields({"Path"})),
            "<Output><SearchS MaxRows=\"100\" Sort=\"rank[d]\" RecordName=\"Search\" Depth=\"0\" "
            "BlockDecDepth=\"0\" BlockIncDepth=\"0\" RowCount=\"1\" EOF=\"1\" "
            "CiRestriction=\"clio\" CiRestrictionX=\"\" CiRestrictionNOT=\"\" "
            "CiRestriction_DocType=\"htm\" ScopeAlias=\"docs\" ScopeDir=\"\"><Search>"
            "<PictureNb>0</PictureNb><RECORDNO>1</RECORDNO><Path>" +
                folder / "docs/renault.html" + "</Path></Search></SearchS></Output>");
}

TEST_F(CIExtractTest, NoHitAtAnyDepthWritesAnEmptyContainer) {
  TraceCapture trace;
  SetContext("CIRestriction", "xxxa yyyb zzzc");
  const std::string xml = Extract("");
  // Three words allow depths 0 to 2. Depth 3 would leave out every word and is not tried.
  EXPECT_EQ(Searches(trace).size(), 3u);  // depths 0, 1 and 2
  EXPECT_EQ(Attribute(xml, "Depth"), "2");
  EXPECT_EQ(Attribute(xml, "RowCount"), "0");
  EXPECT_EQ(Attribute(xml, "EOF"), "1");
  // At depth 2 a further step would leave no word, so the way up is marked as closed.
  EXPECT_EQ(Attribute(xml, "BlockIncDepth"), "0");
  EXPECT_EQ(Document(xml)->Select("SearchS/*")->Count(), 0);
}

// The step is applied before the first try: Depth 2 with IncDepth -1 searches at depth 1, then at
// depth 0, and stops there.
TEST_F(CIExtractTest, NegativeIncDepthNarrowsAndStopsAfterDepthZero) {
  TraceCapture trace;
  SetContext("CIRestriction", "xxxa yyyb zzzc");
  SetContext("Depth", "2");
  SetContext("IncDepth", "-1");
  const std::string xml = Extract("");
  const TTexts searches = Searches(trace);
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_NE(searches[0].find(") | ("), std::string::npos);  // one missing word: three groups
  EXPECT_EQ(searches[1].find(") | ("), std::string::npos);  // none missing: one group
  EXPECT_EQ(Attribute(xml, "Depth"), "0");
}

// In pass-through mode the text goes to the search as written, operators and column names
// included, instead of being split into words and groups.
TEST_F(CIExtractTest, PassThruSendsTheRestrictionOnceAndKeepsTheExtraRestrictionWhole) {
  TraceCapture trace;
  SetContext("CIRestriction", "@DocTitle clio | @DocTitle \"peugeot 308\"");
  SetContext("CIRestrictionPassThru", "1");
  std::string xml = Extract("", Fields({"VPath"}) + "<Sort>vpath</Sort>");
  EXPECT_EQ(Values(xml, "VPath"), TTexts({"/docs/peugeot.htm", "/docs/renault.html"}));

  // With an extra restriction, the search text is bracketed as a whole.
  SetContext("CIRestrictionX", "@DocAuthor martin");
  xml = Extract("", Fields({"VPath"}));
  EXPECT_EQ(Values(xml, "VPath"), TTexts({"/docs/peugeot.htm"}));
  // The brackets matter because the text holds an alternative: without them the author condition
  // could bind to the second half only, and the Clio page would be found as well.
  const std::string sent =
      "Will execute search Scope[/] Restriction[(@DocTitle clio | @DocTitle \"peugeot 308\") "
      "& @DocAuthor martin] ";
  // Compares only the start of the latest search, up to the end of the restriction; the columns
  // and the sort order are left open.
  EXPECT_EQ(Searches(trace).back().substr(0, sent.size()), sent);

  // Nothing found: no second try.
  SetContext("CIRestriction", "zzzz");
  // Drops the lines of the two earlier searches, so the count below covers this call alone.
  trace.lines.clear();
  xml = Extract("");
  EXPECT_EQ(Searches(trace).size(), 1u);

  // A search text that would close the brackets is refused.
  SetContext("CIRestriction", "clio) | (peugeot");
  // The column is counted from 1 within the search text: "clio" fills columns 1 to 4 and the
  // closing bracket stands at 5.
  EXPECT_EQ(FailureOf([&] { Extract(""); }), "Unsupported restriction at column 5");
  // The error trace must also name the step that refused the text.
  const auto errors = ErrorTrace();
  EXPECT_NE(std::find(errors.begin(), errors.end(), "TCIExtract.DoProcess.BuildRestriction"),
            errors.end());
}

// Without pass-through, brackets and bars inside a word are search text, not operators.
TEST_F(CIExtractTest, WordsCannotLoosenTheExtraRestriction) {
  // Without quoting, this word would close the groups' brackets and leave the extra
  // restriction to its last alternative only.
  SetContext("CIRestriction", "clio)))|(((diesel");
  SetContext("CIRestrictionX", "@DocAuthor martin");
  const std::string xml = Extract("", Fields({"VPath"}));
  // If the word had broken out of its group, pages with only one of its two halves could have
  // appeared here.
  EXPECT_EQ(Values(xml, "VPath"), TTexts());
}

TEST_F(CIExtractTest, MaxRowsLimitsTheHitsAndSetsEOF) {
  // Writes numbered files with the same text, so every one of them matches. A second call
  // overwrites the lower numbers and adds the rest: 9 files, then 12 in total.
  const auto fill = [&](int files) {
    for (int i = 0; i < files; ++i)
      folder.Write("many/car" + std::to_string(i) + ".txt", "Occasion\nbreak familial\n");
  };
  SetContext("CIRestriction", "break familial");
  SetContext("ScopeAlias", "many");
  SetContext("MaxRows", "10");
  // Nine files stay below the limit of 10, so all are returned and EOF is 1.
  fill(9);
  std::string xml = Extract("");
  EXPECT_EQ(Attribute(xml, "RowCount"), "9");
  EXPECT_EQ(Attribute(xml, "EOF"), "1");
  EXPECT_EQ(Attribute(xml, "MaxRows"), "10");

  // The catalogue lies in the Search folder, named after the instruction.
  std::filesystem::remove_all(folder / "Search");  // a new catalogue, scanned afresh
  fill(12);
  xml = Extract("");
  // Ten of the twelve matches are written, and EOF is 0 because more remain.
  EXPECT_EQ(Attribute(xml, "RowCount"), "10");
  EXPECT_EQ(Attribute(xml, "EOF"), "0");

  // MaxRows that is no number falls back to the property.
  SetContext("MaxRows", "many");
  // The context still holds the text "many" for MaxRows, which is no number, so the 3 of the
  // property applies.
  xml = Extract("MaxRows=\"3\"");
  EXPECT_EQ(Attribute(xml, "RowCount"), "3");
}

TEST_F(CIExtractTest, RankGivesPictureNumbersInSortOrder) {
  SetContext("CIRestriction", "peugeot");
  std::string xml = Extract("Sort=\"rank[d]\"", Fields({"Rank", "VPath"}));
  const TTexts ranks = Values(xml, "Rank");
  // Stops the test here if the count is wrong, since front() on an empty list is undefined.
  ASSERT_EQ(ranks.size(), 3u);
  // The best hit has rank 1000 and, in descending order, comes first.
  EXPECT_EQ(ranks.front(), "1000");
  EXPECT_EQ(Values(xml, "PictureNb").front(), "10");
  for (size_t i = 0; i < ranks.size(); ++i)
    EXPECT_EQ(Values(xml, "PictureNb")[i], std::to_string(std::stoi(ranks[i]) / 100));
  EXPECT_EQ(Values(xml, "VPath").front(), "/docs/peugeot.htm");

  xml = Extract("Sort=\"filename[d]\"", Fields({"VPath"}));
  // The order follows the file name and not the path: by descending path, the file in the folder
  // sub would come first.
  EXPECT_EQ(Values(xml, "VPath"),
            TTexts({"/docs/peugeot.htm", "/docs/notes.txt", "/docs/sub/citroen.htm"}));
  EXPECT_EQ(Values(xml, "PictureNb"), TTexts({"0", "0", "0"}));  // no Rank field
}

TEST_F(CIExtractTest, UnknownFieldNamesAreQueriedUnderTheirOwnName) {
  SetContext("CIRestriction", "clio");
  const std::string xml = Extract("", Fields({"Size", "Description"}));
  // Size is the number of bytes of the file on disk, taken from the copy rather than written as a
  // constant.
  EXPECT_EQ(Values(xml, "Size"),
            TTexts({std::to_string(std::filesystem::file_size(folder / "docs/renault.html"))}));
  EXPECT_EQ(Values(xml, "Description").front().substr(0, 12), "Renault Clio");
  // The search's own message comes back behind a fixed prefix.
  EXPECT_EQ(FailureOf([&] { Extract("", Fields({"Colour"})); }),
            "Index Server Error : Unknown column: Colour");
  // The failure is traced at two levels, in the search itself and in the loop around it, so both
  // names must be present.
  const auto errors = ErrorTrace();
  EXPECT_NE(std::find(errors.begin(), errors.end(), "TCIExtract.DoProcess.InternalSearch"),
            errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "TCIExtract.DoProcess.MainLoop"), errors.end());
}

// Requesting the one field LastUpdate adds four more elements to the hit, each the same moment in
// another form.
TEST_F(CIExtractTest, LastUpdateComesWithItsFourCultureForms) {
  // 15 March 2021, 10:30 local time.
  std::tm local{};
  // The structure counts years from 1900 and months from 0, so 121 and 2 mean March 2021.
  local.tm_year = 121;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 30;
  // A negative value lets mktime work out whether summer time applies, so the hour stays 10:30 in
  // any time zone.
  local.tm_isdst = -1;
  const timespec stamp{std::mktime(&local), 0};
  // The call takes the access time and the modification time, in this order; both get the same
  // stamp.
  const timespec times[2] = {stamp, stamp};
  // The stamp is set before the first Extract, so the catalogue is built from a file that already
  // carries it.
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "docs/renault.html").c_str(), times, 0), 0);
  SetContext("CIRestriction", "clio");
  const std::string xml = Extract("", Fields({"LastUpdate"}));
  EXPECT_EQ(Values(xml, "LastUpdate"), TTexts({"15/03/2021 10:30:00"}));
  EXPECT_EQ(Values(xml, "ShortDate"), TTexts({"15/03/2021"}));
  EXPECT_EQ(Values(xml, "ShortDateShortTime"), TTexts({"15/03/2021 10:30"}));
  EXPECT_EQ(Values(xml, "LongDate"), TTexts({"Monday 15 March 2021"}));
  EXPECT_EQ(Values(xml, "LongDateShortTime"), TTexts({"Monday 15 March 2021 10:30"}));
}

TEST_F(CIExtractTest, ScopesComeFromAliasAndFolderAndNeverClimbOut) {
  SetContext("CIRestriction", "voiture");
  // Adds a sort by path to every call, so the expected lists do not depend on the order in which
  // files are found.
  const auto vpaths = [&](const std::string& properties) {
    return Values(Extract(properties + " Sort=\"vpath\"", Fields({"VPath"})), "VPath");
  };
  EXPECT_EQ(vpaths("ScopeAlias=\"docs\" ScopeDir=\"sub\""), TTexts({"/docs/sub/citroen.htm"}));
  SetContext("Where", "sub");
  EXPECT_EQ(vpaths("ScopeAlias=\"docs\" ScopeDir=\"{$Where}\""), TTexts({"/docs/sub/citroen.htm"}));
  // Without an alias the folder is read from the virtual root, so it names the root docs itself.
  EXPECT_EQ(vpaths("ScopeDir=\"docs/sub\""), TTexts({"/docs/sub/citroen.htm"}));
  // The parent folder yields no hits at all, not those of the tree above or of docs.
  SetContext("ScopeDir", "..");
  EXPECT_EQ(vpaths("ScopeAlias=\"docs\""), TTexts());
  // Empties the folder again, so the next result depends on the alias alone.
  SetContext("ScopeDir", "");
  // A tab after the name makes it a different alias: it is not trimmed to docs, and nothing is
  // found.
  SetContext("ScopeAlias", "docs\t");
  EXPECT_EQ(vpaths(""), TTexts());
}

TEST_F(CIExtractTest, ChildrenRunPerHitOverTheHitWithItsValuesInTheContext) {
  SetContext("CIRestriction", "peugeot");
  // The probe stands for any child instruction. It writes the title that it finds in the context
  // into an element named Seen.
  const std::string xml = Extract(
      "Sort=\"vpath\"", Fields({"Title"}) + "<Probe Name=\"P\" Write=\"Seen\" Text=\"{$Title}\"/>");
  // Seen is read below each hit, which shows that the child's output lands inside the hit it ran
  // for. The order is that of the paths.
  EXPECT_EQ(Values(xml, "Seen"),
            TTexts({"Liste des voitures du mois", "Peugeot 308 occasion", "Citroën C3"}));
  // One run for each of the three hits.
  EXPECT_EQ(ProbeRuns, TTexts({"P", "P", "P"}));
}

TEST_F(CIExtractTest, AnEmptySearchTextDoesNothing) {
  // Without a search text in the context not even the container is written, and the child does not
  // run.
  EXPECT_EQ(Extract("", "<Probe Name=\"P\"/>"), "<Output></Output>");
  EXPECT_TRUE(ProbeRuns.empty());
  // A text whose words are all dropped is treated differently from no text: the container appears,
  // with a row count of 0.
  SetContext("CIRestriction", "a b");  // no word left: one empty try
  EXPECT_EQ(Attribute(Extract(""), "RowCount"), "0");
}

TEST_F(CIExtractTest, TheDebuggerSeesTheSearch) {
  TraceCapture trace;
  const auto params = platform::automation::MakeRef<TXMLHashMap>();
  // The test sets this parameter as well as the request's debug flag before it runs the search.
  params->SetValue("ZOLT_Debug", "1");
  request->SetInitParams(params.get());
  request->SetDebug(true);
  SetContext("CIRestriction", "clio");
  SetContext("ScopeAlias", "docs");
  SetContext("MaxRows", "5");
  Extract("", Fields({"Title"}));
  // The alias docs is resolved to a scope with slashes at both ends.
  EXPECT_EQ(Context().GetValue("CIExtract.Scope"), "/docs/");
  EXPECT_EQ(Context().GetValue("CIExtract.ScopeDir"), "/docs/");
  EXPECT_EQ(Context().GetValue("CIExtract.ScopeAlias"), "docs");
  EXPECT_EQ(Context().GetValue("CIExtract.Columns"), "DocTitle");
  // The word appears without quotes, the form meant for display and not the one sent to the
  // search.
  EXPECT_EQ(Context().GetValue("CIExtract.Restriction"), "(  ((@CONTENTS CLIO)) ) ");
  // This is not simply MaxRows: 5 gives 10 here, while the default of 100 gives 100 in the first
  // test.
  EXPECT_EQ(Context().GetValue("CIExtract.MaxRecords"), "10");
  // Switches debugging off again before the fixture is torn down.
  request->SetDebug(false);
}

}  // namespace
}  // namespace zolt::testsupport
