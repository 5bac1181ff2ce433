// Statistics snapshots: saving the pages of two pools in XML and HTML, reading each comparison
// level back from the saved files, and deleting a snapshot without leaving ZOLT_StatsDir.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Source/Server/Service/XMLService.h"
#include "tests/Modules/XMLAdm/AdmFixture.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;

// A module whose action components are Tag::Actions(), none with handlers.
template <class Tag>
class TActionsWM : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  // The descriptor is a function-local static, so it is built on the first call and shared by all
  // modules of the same Tag. Its factory creates this same template instance, and ModuleClass
  // hands the descriptor back, so a module made by CreateModule reports the class it came from.
  static const TXMLModuleClass& StaticClass() {
    static const TXMLModuleClass moduleClass(
        Tag::kClassName, &TXMLModule::StaticClass(),
        [](TComponent* owner) { return new TActionsWM(owner); }, Tree(), {});
    return moduleClass;
  }
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

 private:
  // Turns the names of the Tag into component declarations with public scope. Adding a name to
  // Actions() therefore adds one more service page per pool to a snapshot, and the file lists and
  // counts in the tests below must follow.
  static TComponentTree Tree() {
    TComponentTree tree;
    for (const char* name : Tag::Actions())
      tree.Components.push_back(
          TComponentDeclaration{&TXMLComponent::StaticClass(), name, {{"Scope", "scPublic"}}, {}});
    return tree;
  }
};

struct ShopActions {
  static constexpr const char* kClassName = "TShopWM";
  static std::vector<const char*> Actions() { return {"Listing", "Plain"}; }
};
struct YardActions {
  static constexpr const char* kClassName = "TYardWM";
  static std::vector<const char*> Actions() { return {"Gate"}; }
};

// 2023-03-15 12:00:00.000 and a second later, 250 ms on.
constexpr double kNoon = 45'000.5;
// The value counts days, so 1.25 seconds is 1.25 / 86,400 of a day. The fraction gives the .250 at
// the end of kSecond.
constexpr double kLater = 45'000.5 + (1.25 / 86'400);
// The folder names that saving at the two times must produce: date, time of day and milliseconds,
// joined by dots.
constexpr const char* kFirst = "20230315.120000.000";
constexpr const char* kSecond = "20230315.120001.250";

// Reads the bytes unchanged, so a byte-order mark would show up in the result. A file that cannot
// be opened gives an empty string, which then fails the content checks.
std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

IXMLCursor::Ref Loaded(const fs::path& file) {
  const IXMLCursor::Ref page = platform::automation::MakeRef<TXMLCursor>();
  page->Load(file.string());
  return page;
}

// Fixture for the snapshot tests. A test builds pools, books figures on them, calls Save and then
// runs an administration action that works on the saved folders. The snapshots live in "stats"
// below the fixture's own folder, which leaves room beside it for files that must survive a
// deletion.
class XMLAdmSnapshotsTest : public AdmTest {
 protected:
  void SetUp() override {
    AdmTest::SetUp();
    SignIn();
    statsDir = folder.Path() + "/stats";
    // Nothing here creates the folder itself, so a test that saves no snapshot runs against a path
    // that this fixture has not made.
    app().InitParams->SetValue("ZOLT_StatsDir", statsDir);
  }

  // A pool of count collections, each holding the modules Shop and, with yard, Yard.
  TXMLCollectionPool& PoolWithModules(const std::string& name, int count, bool yard) {
    // The pool starts with no collections, and the loop adds them one by one so that all of them
    // get the same modules.
    TXMLCollectionPool& pool = MakePool(name, 0);
    for (int i = 0; i < count; ++i) {
      TXMLCollection* added = AddCollection(pool);
      // Shop and Yard are the component names. The saved paths and the XMLModule values use them,
      // not the class names TShopWM and TYardWM.
      AddModule<TActionsWM<ShopActions>>(added, "Shop");
      if (yard) AddModule<TActionsWM<YardActions>>(added, "Yard");
    }
    return pool;
  }
  template <class M>
  static void AddModule(TXMLCollection* target, const std::string& name) {
    // The module is created without an owner and then handed to the collection with Add; nothing
    // here deletes it.
    TXMLModule* added = M::StaticClass().CreateModule(nullptr);
    added->SetName(name);
    target->Add(added);
  }
  // The records of the service name of every collection of pool booked count times.
  static void Book(TXMLCollectionPool& pool, const std::string& name, int32_t count) {
    for (int i = 0; i < pool.Count(); ++i) {
      auto* action = dynamic_cast<TCustomXMLComponent*>(CollectionOf(pool, i)->GetComponent(name));
      // A failed ASSERT in a helper leaves only the helper. The test itself goes on, with the
      // remaining collections unbooked.
      ASSERT_NE(action, nullptr) << name;
      TStats& stats = action->Service().XMLServiceStats;
      // The record is replaced, not added to: booking 1 and later 3 leaves a count of 3, not 4.
      stats = TStats();
      stats.Count = count;
      stats.Total = stats.Last = stats.Min = stats.Max = 1'000'000;
    }
  }
  // Saves a snapshot at the given time; fails the test when saving fails.
  void Save(double at, const std::string& format = "") {
    // The clock must be set before the action runs, because the snapshot folder takes its name
    // from the time.
    wallClock.Set(at);
    // Format is written on each call, also when empty, so that "html" from an earlier save does
    // not carry over to the next one.
    Set("Format", format);
    EXPECT_EQ(Run("ZOLT_SaveStats"), "") << request->LogXML();
  }
  // Every file under the snapshot, relative to it.
  std::set<std::string> Files(const std::string& snapshot) const {
    // Folders are left out, and a set makes the comparison independent of the order in which the
    // file system lists its entries. A snapshot folder that does not exist makes the iterator
    // throw.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(statsDir) / snapshot))
      if (entry.is_regular_file())
        files.insert(entry.path().lexically_relative(fs::path(statsDir) / snapshot).string());
    return files;
  }
  // The elements of the last Run's output that carry StatsDir, by snapshot.
  std::map<std::string, IXMLCursor::Ref> Stamped(const std::string& name) const {
    std::map<std::string, IXMLCursor::Ref> stamped;
    const IXMLCursor::Ref found = Output()->Select(name);
    for (found->First(); !found->Eof(); found->Next()) {
      const std::string dir = found->GetValue("StatsDir");
      // A second Select by StatsDir gives the map a cursor of its own, independent of the one that
      // moves through the loop. Elements with equal StatsDir share one key, so the size of the map
      // is the number of distinct snapshots.
      stamped[dir] = Output()->Select(name + "[StatsDir='" + dir + "']");
    }
    return stamped;
  }

  // Root folder of the snapshots, kept as a string because it is also the value of the
  // ZOLT_StatsDir parameter. One test changes the parameter while this field keeps the path.
  std::string statsDir;
};

TEST_F(XMLAdmSnapshotsTest, SavingWritesEveryPageOfEachPoolAsXML) {
  PoolWithModules("User", 2, true);
  PoolWithModules("Night", 1, false);
  // A value that no page format uses by chance, so the check at the end can tell a restored value
  // from one left by the saving.
  Set("ZOLT_OutputFormat", "Mine");
  Save(kNoon);
  // Twelve files: two for the application, six for User (one pool page, two modules, three
  // services) and four for Night (one, one and two). The two collections of User share one set of
  // pages.
  EXPECT_EQ(
      Files(kFirst),
      (std::set<std::string>{
          "ZOLT_Dashboard.xml", "ZOLT_Stats.xml", "User/ZOLT_PoolStats.xml",
          "User/ZOLT_StatsXMLModule.Shop.xml", "User/ZOLT_StatsXMLModule.Yard.xml",
          "User/Shop/ZOLT_StatsXMLService.Listing.xml", "User/Shop/ZOLT_StatsXMLService.Plain.xml",
          "User/Yard/ZOLT_StatsXMLService.Gate.xml", "Night/ZOLT_PoolStats.xml",
          "Night/ZOLT_StatsXMLModule.Shop.xml", "Night/Shop/ZOLT_StatsXMLService.Listing.xml",
          "Night/Shop/ZOLT_StatsXMLService.Plain.xml"}));
  const fs::path snapshot = fs::path(statsDir) / kFirst;
  // 8-bit text without byte-order mark; the second pool too without standard parameters.
  for (const std::string& file : Files(kFirst)) {
    const std::string text = Read(snapshot / file);
    // A search with rfind from position 0 matches at the very start only, so any byte before the
    // declaration fails the check.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << file;
    EXPECT_EQ(text.find("ZOLT_Params"), std::string::npos) << file;
  }
  EXPECT_EQ(Loaded(snapshot / "Night/ZOLT_PoolStats.xml")->GetValue("/*/ZOLT_Pool"), "Night");
  EXPECT_EQ(Loaded(snapshot / "User/Yard/ZOLT_StatsXMLService.Gate.xml")
                ->GetValue("/*/XMLServiceStats/XMLService"),
            "Gate");
  EXPECT_EQ(Loaded(snapshot / "ZOLT_Stats.xml")->Select("/*/PoolsStats/PoolStats")->Count(), 2);
  // The request's own format comes back; the page values keep the last ones set.
  EXPECT_EQ(Value("ZOLT_OutputFormat"), "Mine");
  EXPECT_EQ(Value("ZOLT_StandardParams"), "1");
  // Night is saved last, its one module is Shop and the last action of Shop is Plain, which
  // explains the three values left behind.
  EXPECT_EQ(Value("ZOLT_Pool"), "Night");
  EXPECT_EQ(Value("XMLModule"), "Shop");
  EXPECT_EQ(Value("XMLService"), "Plain");
}

TEST_F(XMLAdmSnapshotsTest, FormatHtmlInAnyCaseAddsTheRenderedPages) {
  PoolWithModules("User", 1, true);
  Save(kNoon, "html");
  const std::set<std::string> files = Files(kFirst);
  // One collection with both modules gives eight pages: two for the application, one for the pool,
  // two for modules and three for services. With an HTML twin for each of them that makes 16
  // files.
  EXPECT_EQ(files.size(), 16u);
  for (const std::string& file : files) {
    const fs::path path = fs::path(statsDir) / kFirst / file;
    if (path.extension() == ".xml") {
      fs::path html = path;
      // replace_extension changes the copy in place, so path still names the XML file.
      EXPECT_TRUE(fs::exists(html.replace_extension(".html"))) << file;
    } else {
      // Each page's style sheet ran over its document.
      const std::string page = Read(path);
      EXPECT_NE(page.find("<html"), std::string::npos) << file;
      EXPECT_NE(page.find("<table"), std::string::npos) << file << page;
    }
  }
  EXPECT_NE(Read(fs::path(statsDir) / kFirst / "ZOLT_Dashboard.html").find("<h2>Dashboard</h2>"),
            std::string::npos);
}

TEST_F(XMLAdmSnapshotsTest, AFirstPoolWithoutCollectionsEndsTheSaving) {
  MakePool("Empty", 0);
  PoolWithModules("User", 1, true);
  Save(kNoon);
  // User has a collection with two modules and still gets no folder. Save has also checked that
  // the action reported no error, so the early end is not a failure.
  EXPECT_EQ(Files(kFirst), (std::set<std::string>{"ZOLT_Dashboard.xml", "ZOLT_Stats.xml"}));
}

TEST_F(XMLAdmSnapshotsTest, EachComparisonReadsTheSavedFiles) {
  TXMLCollectionPool& user = PoolWithModules("User", 2, true);
  TXMLCollectionPool& night = PoolWithModules("Night", 1, false);
  // The pools get different counts, so figures read from the wrong pool's folder cannot pass by
  // accident.
  Book(user, "Listing", 1);
  Book(night, "Listing", 5);
  Save(kNoon);
  Book(user, "Listing", 3);
  Book(night, "Listing", 7);
  Save(kLater);
  // The figures live now only in the files.
  Book(user, "Listing", 100);
  Book(night, "Listing", 100);

  ASSERT_EQ(Run("ZOLT_CompareStats"), "") << request->LogXML();
  const auto application = Stamped("XMLApplicationStats");
  // Checked with ASSERT before the lookups, because at() throws when a snapshot is absent from the
  // map.
  ASSERT_EQ(application.size(), 2u);
  EXPECT_EQ(application.at(kSecond)->GetValue("StatsDate"), "2023/03/15");
  // The snapshot was taken at 12:00:01.250; the time shown drops the milliseconds, while the
  // folder name keeps them.
  EXPECT_EQ(application.at(kSecond)->GetValue("StatsTime"), "12:00:01");
  EXPECT_EQ(application.at(kFirst)->GetValue("StatsTime"), "12:00:00");
  // At application level the comparison carries the totals without the lists of collections and
  // modules.
  EXPECT_EQ(Output()->Select("XMLCollectionStats")->Count(), 0);
  EXPECT_EQ(Output()->Select("Modules")->Count(), 0);

  Set("XMLModule", "Shop");
  Set("ZOLT_Pool", "");  // the first pool
  ASSERT_EQ(Run("ZOLT_CompareStatsXMLModule"), "") << request->LogXML();
  EXPECT_EQ(Output()->GetValue("XMLModule"), "Shop");
  const auto module = Stamped("XMLServices");
  ASSERT_EQ(module.size(), 2u);
  // User has two collections, so the saved sums are 2 x 1 = 2 and 2 x 3 = 6. The live records
  // would give 2 x 100 = 200.
  EXPECT_EQ(module.at(kFirst)->GetValue("XMLService[Name='Listing']/RequestCount"), "2");
  EXPECT_EQ(module.at(kSecond)->GetValue("XMLService[Name='Listing']/RequestCount"), "6");

  Set("XMLService", "Listing");
  // The request spells the pool in lower case while the saved folder is "Night". On a file system
  // that respects case, the page is found only if the path uses the pool's own name.
  Set("ZOLT_Pool", "night");  // the pool's own name names its folder
  ASSERT_EQ(Run("ZOLT_CompareStatsXMLService"), "") << request->LogXML();
  const auto service = Stamped("XMLServiceStats");
  ASSERT_EQ(service.size(), 2u);
  // Night has a single collection, so the booked counts 5 and 7 come back unchanged.
  EXPECT_EQ(service.at(kFirst)->GetValue("RequestCount"), "5");
  EXPECT_EQ(service.at(kSecond)->GetValue("RequestCount"), "7");
  EXPECT_EQ(service.at(kSecond)->GetValue("StatsDir"), kSecond);
}

TEST_F(XMLAdmSnapshotsTest, ComparisonsRefuseNamesThatAreNotPlainAndFailOnBrokenFiles) {
  PoolWithModules("User", 1, false);
  Save(kNoon);
  // The names become parts of a file path. The list covers dot names, both kinds of slash, a colon
  // as in a drive prefix, and the empty name.
  for (const char* name : {"..", ".", "a/b", "a\\b", "c:x", ""}) {
    Set("XMLModule", name);
    // XMLService holds a plain name here, so the refusal of the service comparison can only
    // concern XMLModule.
    Set("XMLService", "Listing");
    EXPECT_NE(Run("ZOLT_CompareStatsXMLModule").find("XMLModule is not a plain name"),
              std::string::npos)
        << name;
    EXPECT_NE(Run("ZOLT_CompareStatsXMLService").find("XMLModule is not a plain name"),
              std::string::npos)
        << name;
  }
  Set("XMLModule", "Shop");
  Set("XMLService", "../Shop");
  EXPECT_NE(Run("ZOLT_CompareStatsXMLService").find("XMLService is not a plain name"),
            std::string::npos);
  // XMLModule is plain again at this point, so the comparison gets as far as looking up the pool.
  Set("ZOLT_Pool", "Nowhere");
  EXPECT_NE(Run("ZOLT_CompareStatsXMLModule").find("Pool Nowhere not found"), std::string::npos);
  // A snapshot without the page fails the comparison with the load error; nothing is skipped.
  Set("ZOLT_Pool", "");
  // A folder counts as a snapshot even when its name is not a date. The one saved before is still
  // complete, so the error comes from this empty folder.
  fs::create_directories(fs::path(statsDir) / "foreign");
  EXPECT_NE(Run("ZOLT_CompareStats"), "");
}

TEST_F(XMLAdmSnapshotsTest, WithoutSnapshotsTheComparisonsListNothing) {
  PoolWithModules("User", 1, false);
  Set("XMLModule", "Shop");
  Set("XMLService", "Listing");
  // Two cases must behave alike: a configured folder in which nothing was saved, and no configured
  // folder at all.
  for (const std::string& dir : {statsDir, std::string()}) {
    app().InitParams->SetValue("ZOLT_StatsDir", dir);
    ASSERT_EQ(Run("ZOLT_CompareStats"), "");
    EXPECT_EQ(Output()->Select("*")->Count(), 0) << Output()->XML();
    ASSERT_EQ(Run("ZOLT_CompareStatsXMLModule"), "");
    // The one element left is the XMLModule value that the page repeats from the request; no
    // snapshot adds anything to it.
    EXPECT_EQ(Output()->Select("*")->Count(), 1);
    EXPECT_EQ(Output()->GetValue("XMLModule"), "Shop");
    ASSERT_EQ(Run("ZOLT_CompareStatsXMLService"), "");
    EXPECT_EQ(Output()->Select("*")->Count(), 1);
  }
}

TEST_F(XMLAdmSnapshotsTest, AnEmptyStatsDirRefusesSavingAndDeleting) {
  PoolWithModules("User", 1, false);
  app().InitParams->SetValue("ZOLT_StatsDir", "");
  EXPECT_NE(Run("ZOLT_SaveStats").find("ZOLT_StatsDir is not set"), std::string::npos);
  Set("StatsDir", kFirst);
  EXPECT_NE(Run("ZOLT_DeleteStats").find("ZOLT_StatsDir is not set"), std::string::npos);
  // Joined to an empty root, the snapshot name would be a path relative to the working directory,
  // so that is where a stray folder would appear.
  EXPECT_FALSE(fs::exists(fs::current_path() / kFirst));
}

TEST_F(XMLAdmSnapshotsTest, DeletingRemovesOneSnapshotAndNothingOutside) {
  PoolWithModules("User", 1, true);
  Save(kNoon);
  Save(kLater);
  // The file lies in a sibling of "stats", so the value "../outside" below would lead exactly to
  // its folder.
  const std::string outside = folder.Write("outside/keep.txt", "keep");
  // Refused before anything is deleted.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"..", "Path cannot have \"..\""},
      {"../outside", "Path cannot have \"..\""},
      {"...", "Path cannot have \"..\""},
      {"/", "StatsDir is not a plain name"},
      {std::string(kFirst) + "/User", "StatsDir is not a plain name"},
      {".", "StatsDir is not a plain name"},
      {"c:", "StatsDir is not a plain name"},
  };
  for (const auto& [value, message] : refused) {
    Set("StatsDir", value);
    // The text is matched as well as the refusal: values containing ".." get the path message, the
    // others get the plain-name message.
    EXPECT_NE(Run("ZOLT_DeleteStats").find(message), std::string::npos) << value;
  }
  // One of the refused values named this very User folder, so its page shows that the refusal came
  // before any deletion.
  EXPECT_TRUE(fs::exists(fs::path(statsDir) / kFirst / "User" / "ZOLT_PoolStats.xml"));
  EXPECT_TRUE(fs::exists(outside));

  // A link inside ZOLT_StatsDir goes, never what it points to.
  fs::create_directory_symlink(fs::path(outside).parent_path(), fs::path(statsDir) / "link");
  // The second link sits deeper, inside the snapshot, so the recursive deletion must also remove a
  // link without descending into it.
  fs::create_directory_symlink(fs::path(outside).parent_path(),
                               fs::path(statsDir) / kFirst / "User" / "link");
  Set("StatsDir", "link");
  EXPECT_EQ(Run("ZOLT_DeleteStats"), "");
  // symlink_status looks at the link itself. A plain exists follows the link and would report one
  // with a missing target as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(statsDir) / "link")));
  Set("StatsDir", kFirst);
  EXPECT_EQ(Run("ZOLT_DeleteStats"), "");
  EXPECT_FALSE(fs::exists(fs::path(statsDir) / kFirst));
  EXPECT_TRUE(fs::exists(fs::path(statsDir) / kSecond / "ZOLT_Stats.xml"));
  EXPECT_TRUE(fs::exists(outside));
  // An empty value and a snapshot that is not there change nothing.
  for (const char* value : {"", kFirst}) {
    Set("StatsDir", value);
    EXPECT_EQ(Run("ZOLT_DeleteStats"), "");
  }
  EXPECT_TRUE(fs::exists(fs::path(statsDir) / kSecond / "ZOLT_Stats.xml"));
}

// Every statistics and comparison page through its style sheet, as a request renders it.
TEST_F(XMLAdmSnapshotsTest, EveryPageRendersThroughItsStyleSheet) {
  TXMLCollectionPool& user = PoolWithModules("User", 1, true);
  auto* counter = new TStats();  // the collection owns its profile records
  counter->Count = 1;
  // The profile table keeps the record's address as the flags value under the counter's name, so
  // the record must come from new and must not be deleted here.
  CollectionOf(user, 0)->GetProfileStats()->SetFlags("Render",
                                                     reinterpret_cast<TContextFlags>(counter));
  // Saving as a request does it leaves the application page to its NextAction.
  const std::string saved = Render("ZOLT_SaveStats");
  EXPECT_EQ(Value("NextAction"), "ZOLT_Stats") << saved;
  // Cleared so that the value left by the saving does not reach the pages rendered below.
  Set("NextAction", "");
  Set("XMLModule", "Shop");
  Set("XMLService", "Listing");
  // Each action is paired with text that its own page must contain. The caption or cell shows that
  // the data reached the style sheet, which the <html check alone would not.
  const std::vector<std::pair<std::string, std::string>> pages{
      {"ZOLT_Stats", "<caption>XMLApplicationStats"},
      {"ZOLT_PoolStats", "<caption>Modules"},
      {"ZOLT_StatsXMLModule", "<caption>XMLServices"},
      {"ZOLT_ListPerformanceCounter", "<td>Render</td>"},
      {"ZOLT_StatsXMLService", "<td>Listing</td>"},
      {"ZOLT_StatsQuery", "<h1>ZOLT_StatsQuery"},
      {"ZOLT_StatsQueries", "<caption>Queries"},
      {"ZOLT_CompareStats", "<td>20230315.120000.000</td>"},
      {"ZOLT_CompareStatsXMLModule", "<td>2023/03/15</td>"},
      {"ZOLT_CompareStatsXMLService", "<td>12:00:00</td>"},
  };
  for (const auto& [action, expected] : pages) {
    const std::string page = Render(action);
    EXPECT_NE(page.find("<html"), std::string::npos) << action << ": " << page;
    EXPECT_NE(page.find(expected), std::string::npos) << action << ": " << page;
  }
}

}  // namespace
}  // namespace zolt::testsupport
