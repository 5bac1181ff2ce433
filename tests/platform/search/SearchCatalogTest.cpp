// The search catalogue over real SQLite FTS5: restrictions translated to MATCH expressions, a
// fixture tree of HTML and text files indexed with their properties, scopes, ranks, sort
// orders and limits, and the rescan of changed, new and vanished files.
#include "platform/search/SearchCatalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace platform::search {
namespace {

using zolt::testsupport::FailureOf;
using zolt::testsupport::TempFolder;

// One restriction and its outcome, which is one of three: a MATCH expression, an empty text when
// nothing is left to search for, or an error message. The table mixes them in one field because
// the test compares whichever text came out.
struct TTranslation {
  const char* name;
  const char* restriction;
  const char* expected;  // the MATCH text, or the error's message
};

// Words without a property search contents, and a property takes the spelling of its column, so
// @doctitle gives {DocTitle}. AND binds tighter than OR: "a & b | c" becomes (a AND b) OR c, with
// parentheses written out at each step. Negation needs a positive term joined to it by AND,
// because the FTS5 NOT operator takes two operands; "!a" alone and "a | !b" are therefore refused.
// An empty group vanishes from an OR but empties a whole AND, so "() & a" gives an empty text.
const TTranslation kTranslations[] = {
    {"BareWord", "peugeot", R"({contents} : "peugeot")"},
    {"Property", "@CONTENTS PEUGEOT", R"({contents} : "PEUGEOT")"},
    {"PropertyAnyCase", "@doctitle Clio", R"({DocTitle} : "Clio")"},
    {"AdjacentWordsArePhrase", "@Contents car dealer", R"({contents} : "car dealer")"},
    {"QuotedPhrase", "@DocAuthor \"Garage Martin\"", R"({DocAuthor} : "Garage Martin")"},
    {"AndOrPrecedence", "a & b | c",
     R"((({contents} : "a" AND {contents} : "b") OR {contents} : "c"))"},
    {"WordOperators", "a and b OR c",
     R"((({contents} : "a" AND {contents} : "b") OR {contents} : "c"))"},
    {"Parentheses", "a & (b | c)",
     R"(({contents} : "a" AND ({contents} : "b" OR {contents} : "c")))"},
    {"Negation", "a & !b", R"((({contents} : "a") NOT {contents} : "b"))"},
    {"NotKeywordAfterTerm", "a NOT b", R"((({contents} : "a") NOT {contents} : "b"))"},
    {"KeywordRightAfterPropertyIsAWord", "@CONTENTS AND", R"({contents} : "AND")"},
    {"GroupsOfTheWideningSearch",
     "(  ((@CONTENTS PEUGEOT) & (@CONTENTS DIESEL)) | ((@CONTENTS VOITURE)) ) ",
     R"((({contents} : "PEUGEOT" AND {contents} : "DIESEL") OR {contents} : "VOITURE"))"},
    {"EmptyGroupDropsOutOfAnOr", "(  () | (@CONTENTS A) ) ", R"({contents} : "A")"},
    {"OnlyEmptyGroups", "(  () ) ", ""},
    {"Blank", "   ", ""},
    {"EmptyGroupInAnAnd", "() & a", ""},
    {"FileNameProperty", "@filename report", R"({filename} : "report")"},
    {"UnknownProperty", "@Size > 100", "Unsupported restriction at column 1"},
    {"RegexSyntax", "#vpath *.htm", "Unsupported restriction at column 1"},
    {"Wildcard", "peug*", "Unsupported restriction at column 5"},
    {"ColumnCountsCharacters", "été & é*", "Unsupported restriction at column 8"},
    {"MissingOperand", "a &", "Unsupported restriction at column 4"},
    {"MissingParenthesis", "(a | b", "Unsupported restriction at column 7"},
    {"StrayParenthesis", "a )", "Unsupported restriction at column 3"},
    {"PureNegation", "!a", "Unsupported restriction at column 1"},
    {"NegationInAnOr", "a | !b", "Unsupported restriction at column 5"},
    {"UnterminatedPhrase", "\"car dealer", "Unsupported restriction at column 1"},
    {"EmptyPhrase", "a & \"\"", "Unsupported restriction at column 5"},
};

class RestrictionTranslation : public ::testing::TestWithParam<TTranslation> {};

// Error columns start at 1 and count characters, not bytes: in "été & é*" the star is the eighth
// character although it is the eleventh byte in UTF-8. Something missing at the end is reported
// one past the last character, so "a &" with its three characters gives column 4. An unterminated
// or empty phrase is reported at its opening quote.
TEST_P(RestrictionTranslation, GivesTheMatchExpressionOrTheColumnOfTheFault) {
  const TTranslation& c = GetParam();
  std::string got;
  // The result is assigned inside the lambda, so got stays empty when the translation throws and
  // the message is compared instead.
  const std::string failure = FailureOf([&] { got = TranslateRestriction(c.restriction); });
  EXPECT_EQ(failure.empty() ? got : failure, c.expected);
}

// CaseName supplies the generated test names, which googletest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RestrictionTranslation, ::testing::ValuesIn(kTranslations),
                         zolt::testsupport::CaseName());

// The fixture tree copied into a temporary folder: docs (four indexed files, one not) as the
// root /docs and other as /other; the catalogue beside them; a clock that moves when told.
class SearchCatalogTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so each one gets its own copy of the tree and
  // its own catalogue file, and may rewrite or delete files without disturbing the others.
  SearchCatalogTest() : clock(45000.5) {
    std::filesystem::copy(ZOLT_FIXTURES "/search", folder.Path(),
                          std::filesystem::copy_options::recursive);
    settings.CatalogFile = folder / "Search/catalog.db";
    settings.Roots = {{"/docs", folder / "docs"}, {"/other", folder / "other"}};
    settings.RescanSeconds = 60;
  }

  // The values of column for the hits of restriction, in hit order.
  std::vector<std::string> Texts(TSearchCatalog& catalog, const std::string& restriction,
                                 const std::string& column = "vpath",
                                 const std::string& sort = "vpath", const std::string& scope = "/",
                                 int maxRecords = 0) {
    // The query takes scope before sort, while the parameters of Texts take sort before scope.
    // Both are strings, so a swap would compile unnoticed. A maxRecords of 0 means no limit.
    TSearchHits hits = catalog.Search({restriction, {column}, scope, sort, maxRecords});
    std::vector<std::string> texts;
    for (; !hits.Eof(); hits.Next()) {
      const TSearchValue& value = hits.Value(column);
      // Integers such as rank are turned into text so that one list type serves all comparisons.
      // Dates are not converted here; a test that needs one reads the hit itself.
      texts.push_back(value.Type == TSearchValue::TType::Integer ? std::to_string(value.Integer)
                                                                 : value.Text);
    }
    return texts;
  }
  // The clock counts in days, hence the division by the 86400 seconds of a day: 60 seconds add
  // about 0.00069.
  void AdvanceSeconds(double seconds) { clock.Set(clock.Now() + seconds / 86400.0); }

  TempFolder folder;
  // Catalogues are built on this same clock, so moving it ages one that is already open.
  os::ManualClock clock;
  TSearchSettings settings;
};

using TTexts = std::vector<std::string>;

TEST_F(SearchCatalogTest, IndexesHtmlAndTextFilesWithTheirProperties) {
  TSearchCatalog catalog(settings, clock);
  TSearchHits hits = catalog.Search({"@filename peugeot",
                                     {"filename", "path", "vpath", "size", "DocTitle", "DocSubject",
                                      "DocAuthor", "DocKeywords", "Characterization", "write"},
                                     "/",
                                     "",
                                     0});
  // The values below are read from the current hit, which is the first one until Next is called,
  // so the test stops here if there is none.
  ASSERT_EQ(hits.Count(), 1u);
  // The lambda refers to hits itself, so after the reassignment further down it would read the new
  // result.
  const auto text = [&](const char* column) { return hits.Value(column).Text; };
  EXPECT_EQ(text("filename"), "peugeot.htm");
  EXPECT_EQ(text("path"), folder / "docs/peugeot.htm");
  EXPECT_EQ(text("vpath"), "/docs/peugeot.htm");
  EXPECT_EQ(text("DocTitle"), "Peugeot 308 occasion");
  EXPECT_EQ(text("DocSubject"), "Annonce");
  EXPECT_EQ(text("DocAuthor"), "Garage Martin");
  EXPECT_EQ(text("DocKeywords"), "peugeot, diesel, break");
  EXPECT_EQ(text("Characterization"), "Une Peugeot 308 diesel de 2019 en parfait état.");
  EXPECT_EQ(hits.Value("size").Integer,
            static_cast<int64_t>(std::filesystem::file_size(folder / "docs/peugeot.htm")));
  const TSearchValue& write = hits.Value("write");
  EXPECT_EQ(write.Type, TSearchValue::TType::Date);
  EXPECT_GT(write.Date, 40000.0);  // a real modification time, not 0

  // A text file: its first line is title and characterization; Windows-1252 read as such.
  hits = catalog.Search({"@filename notes", {"DocTitle", "Characterization"}, "/", "", 0});
  ASSERT_EQ(hits.Count(), 1u);
  EXPECT_EQ(hits.Value("DocTitle").Text, "Liste des voitures du mois");
  EXPECT_EQ(hits.Value("Characterization").Text, "Liste des voitures du mois");
  EXPECT_EQ(Texts(catalog, "citroen & stock"), TTexts({"/docs/notes.txt"}));
  // Without a description, an HTML file is characterised by the start of its text.
  hits = catalog.Search({"@filename renault", {"Characterization"}, "/", "", 0});
  EXPECT_EQ(hits.Value("Characterization").Text,
            "Renault Clio Renault Clio essence, citadine idéale. Voiture de ville.");
}

TEST_F(SearchCatalogTest, MatchesWordsWithoutAccentsOrCaseAndSkipsScriptsAndOtherFiles) {
  TSearchCatalog catalog(settings, clock);
  EXPECT_EQ(Texts(catalog, "ETE"), TTexts({"/docs/peugeot.htm"}));
  EXPECT_EQ(Texts(catalog, "@CONTENTS CITROEN"),
            TTexts({"/docs/notes.txt", "/docs/sub/citroen.htm"}));
  EXPECT_EQ(Texts(catalog, "zebra"), TTexts());  // script and style text
  // The title matches renault.html and the author peugeot.htm. They come back in vpath order, not
  // in the order of the operands.
  EXPECT_EQ(Texts(catalog, "@DocTitle clio | @DocAuthor \"garage martin\""),
            TTexts({"/docs/peugeot.htm", "/docs/renault.html"}));
  // Five files hold voiture; the two that also hold diesel, peugeot.htm and citroen.htm, drop out.
  EXPECT_EQ(Texts(catalog, "voiture & !diesel"),
            TTexts({"/docs/notes.txt", "/docs/renault.html", "/other/private.txt"}));
  EXPECT_EQ(Texts(catalog, "\"voiture de ville\""), TTexts({"/docs/renault.html"}));
  // Adjacent words without quotes form the same phrase as the quoted line above, not a search for
  // each word.
  EXPECT_EQ(Texts(catalog, "voiture de ville"), TTexts({"/docs/renault.html"}));
  // photo.jpg holds the word but is no indexed file.
  EXPECT_EQ(Texts(catalog, "@filename photo"), TTexts());
}

TEST_F(SearchCatalogTest, ScopesSelectTheirVirtualFolders) {
  TSearchCatalog catalog(settings, clock);
  const auto in = [&](const std::string& scope) {
    return Texts(catalog, "voiture", "vpath", "vpath", scope);
  };
  EXPECT_EQ(in("/"), TTexts({"/docs/notes.txt", "/docs/peugeot.htm", "/docs/renault.html",
                             "/docs/sub/citroen.htm", "/other/private.txt"}));
  // An empty scope means the whole catalogue.
  EXPECT_EQ(in(""), in("/"));
  EXPECT_EQ(in("/other"), TTexts({"/other/private.txt"}));
  // Case and a trailing slash do not matter in a scope, and backslashes work as slashes.
  EXPECT_EQ(in("/DOCS/sub/"), TTexts({"/docs/sub/citroen.htm"}));
  EXPECT_EQ(in("\\docs\\sub"), TTexts({"/docs/sub/citroen.htm"}));
  EXPECT_EQ(in("/doc"), TTexts());  // a folder name, not a text prefix
  // Dots are not resolved and a line break is not trimmed: such scopes simply match no folder, and
  // raise no error.
  EXPECT_EQ(in("/docs/../other"), TTexts());
  EXPECT_EQ(in("/docs/sub\n"), TTexts());
}

TEST_F(SearchCatalogTest, RanksFromTheBestScoreAndSortsAndLimits) {
  TSearchCatalog catalog(settings, clock);
  // peugeot.htm says Peugeot most often: rank 1000, then the others below it.
  const TTexts byRank = Texts(catalog, "peugeot", "vpath", "rank[d]");
  ASSERT_EQ(byRank.size(), 3u);
  EXPECT_EQ(byRank.front(), "/docs/peugeot.htm");
  const TTexts ranks = Texts(catalog, "peugeot", "rank", "rank[d]");
  EXPECT_EQ(ranks.front(), "1000");
  EXPECT_LT(std::stoi(ranks[1]), 1000);
  for (size_t i = 1; i < ranks.size(); ++i) {
    // Equal neighbours are allowed, since two files may score alike; each rank must still stay
    // above 0.
    EXPECT_LE(std::stoi(ranks[i]), std::stoi(ranks[i - 1]));
    EXPECT_GT(std::stoi(ranks[i]), 0);
  }
  EXPECT_EQ(Texts(catalog, "peugeot", "rank", ""), ranks);  // rank[d] by default
  // Rank values are compared here, not paths, so files of equal rank cannot upset the reversed
  // list.
  EXPECT_EQ(Texts(catalog, "peugeot", "rank", "rank[a]"), TTexts(ranks.rbegin(), ranks.rend()));
  EXPECT_EQ(Texts(catalog, "peugeot", "filename", "filename[d]"),
            TTexts({"peugeot.htm", "notes.txt", "citroen.htm"}));
  // The title decides and filename[d] only breaks ties. Were the file name leading, renault.html
  // would come first.
  EXPECT_EQ(Texts(catalog, "voiture", "filename", "DocTitle[a], filename[d]"),
            TTexts({"citroen.htm", "notes.txt", "peugeot.htm", "private.txt", "renault.html"}));
  // The limit cuts the sorted list; the best score still comes from every hit.
  EXPECT_EQ(Texts(catalog, "peugeot", "rank", "rank[a]", "/", 1), TTexts({ranks.back()}));

  EXPECT_EQ(FailureOf([&] {
              catalog.Search({"a", {"colour"}, "/", "", 0});
            }),
            "Unknown column: colour");
  EXPECT_EQ(FailureOf([&] {
              catalog.Search({"a", {"rank"}, "/", "rank[x]", 0});
            }),
            "Unsupported sort order: rank[x]");
  // contents can be searched but is no column to sort by.
  EXPECT_EQ(FailureOf([&] {
              catalog.Search({"a", {"rank"}, "/", "contents", 0});
            }),
            "Unsupported sort order: contents");
  TSearchHits hits = catalog.Search({"peugeot", {"rank"}, "/", "", 0});
  // vpath is a valid column, but a hit carries only the columns its query asked for.
  EXPECT_EQ(FailureOf([&] { hits.Value("vpath"); }), "Column not in the query: vpath");
}

TEST_F(SearchCatalogTest, ChangedFilesAreReadAgainOnceTheCatalogueIsOlderThanTheRescanTime) {
  TSearchCatalog catalog(settings, clock);
  // This search must come before the edits below, so that the catalogue holds the five original
  // files and the later answers can be told from the old ones.
  EXPECT_EQ(Texts(catalog, "voiture", "filename", "filename").size(), 5u);
  zolt::testsupport::WriteFile(folder / "docs/renault.html",
                               "<html><title>Renault Megane</title><body>Megane</body></html>");
  std::filesystem::remove(folder / "docs/notes.txt");
  zolt::testsupport::WriteFile(folder / "docs/sub/fiat.txt", "Fiat 500\nvoiture\n");

  AdvanceSeconds(59);  // not stale yet: the catalogue answers as it was
  EXPECT_EQ(Texts(catalog, "megane"), TTexts());
  EXPECT_EQ(Texts(catalog, "@filename notes"), TTexts({"/docs/notes.txt"}));

  // With the 59 seconds before, the age is now 60, equal to RescanSeconds, and that is already
  // enough for a rescan.
  AdvanceSeconds(1);
  EXPECT_EQ(Texts(catalog, "megane", "DocTitle"), TTexts({"Renault Megane"}));
  EXPECT_EQ(Texts(catalog, "clio"), TTexts());
  EXPECT_EQ(Texts(catalog, "@filename notes"), TTexts());
  // Of the five files, renault.html no longer says voiture and notes.txt is gone, while fiat.txt
  // is new: 5 - 2 + 1 = 4.
  EXPECT_EQ(Texts(catalog, "voiture", "filename", "filename"),
            TTexts({"citroen.htm", "fiat.txt", "peugeot.htm", "private.txt"}));

  // A second worker on the same file sees the same catalogue without scanning again.
  TSearchCatalog second(settings, clock);
  EXPECT_EQ(Texts(second, "megane"), TTexts({"/docs/renault.html"}));
}

TEST_F(SearchCatalogTest, ChangedRootsScanAtOnceAndDropWhatLeft) {
  {
    // The inner block ends this catalogue before the roots change; the next one opens the same
    // catalogue file.
    TSearchCatalog catalog(settings, clock);
    EXPECT_EQ(Texts(catalog, "fiat"), TTexts({"/other/private.txt"}));
  }
  // The clock has not moved, so age cannot cause a scan here; only the changed roots can. With
  // docs mounted at "/", its files lose the /docs prefix.
  settings.Roots = {{"/", folder / "docs"}};
  TSearchCatalog catalog(settings, clock);
  EXPECT_EQ(Texts(catalog, "fiat"), TTexts());
  EXPECT_EQ(Texts(catalog, "clio"), TTexts({"/renault.html"}));
  // An explicit rescan over unchanged files must neither duplicate nor lose entries.
  catalog.Rescan();
  EXPECT_EQ(Texts(catalog, "clio"), TTexts({"/renault.html"}));
  // A folder below two roots is indexed once, under the first.
  settings.Roots = {{"/all", folder.Path()}, {"/docs", folder / "docs"}};
  TSearchCatalog overlapping(settings, clock);
  // Both roots reach renault.html, but only the path under /all, listed first, is returned; a
  // second entry would show up as /docs/renault.html.
  EXPECT_EQ(Texts(overlapping, "clio"), TTexts({"/all/docs/renault.html"}));
}

}  // namespace
}  // namespace platform::search
