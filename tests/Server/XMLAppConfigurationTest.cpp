/*
 * Loads server configurations and checks what the application object holds afterwards, from
 * fixture files, the shipped sample and small documents written to temporary folders.
 * LoadConfiguration splits one file into separate documents, parameter maps, settings and event
 * records; CreatePools is a second step that must follow it, since it works from the pool
 * definitions the load left behind. The later tests cover refusal, where a message must name the
 * failing step and the file, and the search that picks a configuration when the caller gives none.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "Source/Server/App/XMLApp.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

const std::string kFixtures = std::string(ZOLT_FIXTURES) + "/server/";
// Lies in another folder than the fixtures, so a RootPath equal to the fixture folder proves that
// paths follow the configuration file and not the program.
const std::string kProgram = "/opt/zolt/bin/XMLServer";

int Selected(const IXMLCursor& cursor, std::string_view xpath) {
  const IXMLCursor::Ref selected = cursor.Select(xpath);
  // Select can return a null reference, which counts as no match, so callers can compare with 0
  // directly.
  return selected ? selected->Count() : 0;
}

// Copies the list into a plain vector, in order, so that one comparison checks content, order and
// length together.
std::vector<std::string> Texts(const TWideStrings& list) {
  std::vector<std::string> texts;
  for (const TWideStringItem& item : list.Items()) texts.push_back(item.FString);
  return texts;
}

class Configuration : public ::testing::Test {
 protected:
  void Load(const std::string& file) { app.LoadConfiguration(kProgram, kFixtures + file); }
  // GoogleTest builds a new fixture for each test, so no test sees what another has loaded.
  TXMLApplication app;
};

TEST_F(Configuration, ParamsAndAliasesFillTheApplicationsMaps) {
  Load("config/XMLServer.xml");
  EXPECT_EQ(app.RootPath, kFixtures + "config/");
  EXPECT_EQ(app.DLLFileName, kProgram);
  EXPECT_EQ(app.GetInitParams()->CommaText(), "ZOLT_LogRequest=1,ZOLT_Language=FRENCH");
  // A Param with an empty Value removes the name.
  EXPECT_EQ(app.GetGlobalParams()->Count(), 1);
  EXPECT_EQ(app.GetGlobalParams()->GetValue("Company"), "Garage du Port");
  EXPECT_EQ(app.GetAliases()->NodeName(), "Aliases");
  // {$Site} is replaced by the alias and the text around it stays as it is. In a configuration
  // without that alias the placeholder becomes empty, as the test for missing sections shows.
  EXPECT_EQ(app.ExpandParams("{$Site}/stock", nullptr), "https://cars.example.org/stock");
}

TEST_F(Configuration, SectionsBecomeDocumentsOfTheirOwnWithImportsResolved) {
  Load("config/XMLServer.xml");
  const IXMLCursor& config = *app.GetConfigDocument();
  EXPECT_EQ(config.NodeName(), "DataSources");
  // Both from the current element and from the top, the imported data source included.
  EXPECT_EQ(Selected(config, "DataSource"), 2);
  // The absolute path works only if DataSources is the root of its own document; a mere branch of
  // the loaded file would need /XMLServer in front.
  EXPECT_EQ(Selected(config, "/DataSources/DataSource"), 2);
  EXPECT_EQ(config.GetValue("/DataSources/DataSource[2]/Name"), "Archive");
  EXPECT_EQ(Selected(config, "/XMLServer"), 0);  // nothing else of the file

  EXPECT_EQ(app.XMLModules->NodeName(), "XMLModules");
  EXPECT_EQ(Selected(*app.XMLModules, ".//XMLModule"), 2);
  EXPECT_EQ(app.XMLModules->GetValue("XMLModule[Name='Listing']/Pools/Pool/Name"), "User");
  // A module's own Imports name its files for the collection loader: they stay unread, though
  // the registry itself came through an Import and the files exist.
  EXPECT_EQ(Selected(*app.XMLModules, "XMLModule[Name='Listing']/Import"), 2);
  EXPECT_EQ(
      app.XMLModules->GetValue("XMLModule[Name='Listing']/Import[NodePath='/XMLServices']/HRef"),
      "Listing.XMLServices.xml");
  EXPECT_EQ(app.XMLModules->GetValue("XMLModule[Name='Listing']/Import[NodePath='/Queries']/HRef"),
            "Listing.Queries.xml");
  // Had the module's imports been followed, the elements they name would now be part of the
  // registry.
  EXPECT_EQ(Selected(*app.XMLModules, "//XMLServices | //Queries"), 0);

  EXPECT_EQ(app.PoolsDocument->NodeName(), "Pools");
  EXPECT_EQ(Selected(*app.PoolsDocument, "Pool"), 2);
  EXPECT_EQ(app.PoolsDocument->GetValue("Pool[Name='User']/ThreadsAffinity"), "1");

  // The catalogue of every server stands side by side.
  EXPECT_EQ(Selected(*app.SystemTables, "descendant-or-self::SystemTables[Server='PG']"), 1);
  EXPECT_EQ(Selected(*app.SystemTables, "descendant-or-self::SystemTables[Server='MSSQL']"), 1);
}

TEST_F(Configuration, SettingsAndFileNamesCountFromTheConfigurationsFolder) {
  Load("config/XMLServer.xml");
  // Relative names are joined to the folder of the configuration file, so the settings hold full
  // paths and do not depend on the working directory.
  EXPECT_EQ(app.MessageFileName, kFixtures + "config/Messages.xml");
  EXPECT_EQ(app.DatabasesFileName, "/srv/zolt/Databases.xml");  // absolute stays
  EXPECT_EQ(Texts(app.HiddenNames), (std::vector<std::string>{"Password", "CardNumber"}));
  EXPECT_TRUE(app.SharedDocumentCache);
  EXPECT_TRUE(app.CacheXSL);
  EXPECT_EQ(Texts(app.StandardParamNames), std::vector<std::string>{"ZOLT_Language"});
  // The filter list holds name and value pairs: the data source's name leads to the filter to
  // call.
  EXPECT_EQ(app.DataSourceFilters.Values("Main"), "Listing.FilterRows");
  EXPECT_EQ(Texts(app.Plugins), std::vector<std::string>{kFixtures + "config/plugins/Stock.xml"});
  EXPECT_TRUE(app.GroupFields().empty());  // they come with the security file
}

TEST_F(Configuration, EventsGetIdsInDocumentOrderAndKeepTheirHooks) {
  Load("config/XMLServer.xml");
  // IDs start at 1, which leaves 0 free to mean an unknown event. Lookup ignores case, both here
  // and in FindEvent.
  EXPECT_EQ(app.GetEventID("XMLCollection.BeforeDispatch"), 1);
  EXPECT_EQ(app.GetEventID("xmlcollection.BEFOREDISPATCH"), 1);
  EXPECT_EQ(app.GetEventID("Listing.AfterXMLService"), 2);
  EXPECT_EQ(app.GetEventID("Listing.BeforeXMLService"), 0);
  EXPECT_EQ(app.FindEvent("Listing.BeforeXMLService"), nullptr);

  const TXMLEventRecord* record = app.FindEvent("XMLCOLLECTION.beforeDispatch");
  ASSERT_NE(record, nullptr);
  // The record keeps the spelling of the file, whatever case the caller searched with.
  EXPECT_EQ(record->Signature, "XMLCollection.BeforeDispatch");
  ASSERT_EQ(record->Hooks.size(), 2u);
  const TXMLHook& audit = record->Hooks[0];
  EXPECT_EQ(audit.Name, "Audit");
  EXPECT_EQ(audit.XMLService, "AuditRequest");
  EXPECT_TRUE(audit.Async);
  // An element the hook does not define reads as empty text, not as an error.
  EXPECT_EQ(audit.ContainerName, "");
  const TXMLHook& banner = record->Hooks[1];
  EXPECT_FALSE(banner.Async);
  EXPECT_EQ(banner.ContainerName, "Banner");
  EXPECT_EQ(banner.SkipContainer, "1");
  EXPECT_TRUE(app.FindEvent("Listing.AfterXMLService")->Hooks.empty());
}

TEST_F(Configuration, MissingSectionsAreEmptyNeverAnError) {
  Load("minimal/Config.xml");
  EXPECT_EQ(app.RootPath, kFixtures + "minimal/");
  EXPECT_EQ(app.GetInitParams()->Count(), 0);
  EXPECT_EQ(app.GetGlobalParams()->Count(), 0);
  // The brackets make the result visible: an unknown name expands to nothing and what surrounds it
  // survives.
  EXPECT_EQ(app.ExpandParams("[{$Site}]", nullptr), "[]");
  // Each document exists with its empty top element.
  for (const auto& [document, name] :
       {std::pair{app.ConfigDocument, "DataSources"}, std::pair{app.PoolsDocument, "Pools"},
        std::pair{app.XMLModules, "XMLModules"}}) {
    EXPECT_EQ(document->NodeName(), name);
    EXPECT_EQ(Selected(*document, "*"), 0) << name;
  }
  EXPECT_EQ(Selected(*app.SystemTables, "descendant-or-self::SystemTables"), 0);
  EXPECT_EQ(app.GetEventID("XMLCollection.BeforeDispatch"), 0);
  EXPECT_EQ(app.MessageFileName, "");
  EXPECT_EQ(app.DatabasesFileName, "");
  // Counts cannot be negative, so a sum of zero proves each of the four lists empty.
  EXPECT_EQ(app.HiddenNames.Count() + app.StandardParamNames.Count() +
                app.DataSourceFilters.Count() + app.Plugins.Count(),
            0);
  EXPECT_FALSE(app.SharedDocumentCache);
  EXPECT_FALSE(app.CacheXSL);
  // Having no definitions is valid too: the call succeeds and makes no pool.
  app.CreatePools();
  EXPECT_TRUE(app.Pools.empty());
}

TEST_F(Configuration, TheSampleConfigurationLoads) {
  // Reads the sample from the source tree, not from the fixtures, so a change to the sample that
  // the loader refuses shows up here.
  app.LoadConfiguration(kProgram, std::string(ZOLT_SOURCE_DIR) + "/examples/server/XMLServer.xml");
  app.CreatePools();
  EXPECT_EQ(app.Pools.size(), 2u);
  EXPECT_EQ(Selected(*app.XMLModules, ".//XMLModule"), 1);
  EXPECT_EQ(app.GetConfigDocument()->GetValue("/DataSources/DataSource/Name"), "Stock");
  EXPECT_EQ(app.GetEventID("XMLCollection.BeforeDispatch"), 1);
  // What it names is there.
  for (const std::string& file :
       {app.MessageFileName, app.DatabasesFileName,
        app.GetRootPath() + app.XMLModules->GetValue(".//XMLModule/XMLPath"),
        app.GetRootPath() + app.XMLModules->GetValue(".//XMLModule/Import/HRef")})
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

TEST_F(Configuration, PoolsAreCreatedInDefinitionOrder) {
  Load("config/XMLServer.xml");
  app.CreatePools();
  ASSERT_EQ(app.Pools.size(), 2u);
  EXPECT_EQ(app.Pools[0]->Name, "User");
  EXPECT_EQ(app.Pools[1]->Name, "Async");
  // A new pool holds no collections yet; creating it only sets up its name and its counters.
  EXPECT_EQ(app.Pools[0]->FreeCount, 0);
  EXPECT_EQ(app.Pools[0]->TotalWaitTicks, 0);
  EXPECT_TRUE(app.Pools[0]->Collections.empty());
}

// Files that cannot stand are refused with a clear error naming the file.
struct BadConfigurationCase {
  const char* name;
  const char* body;
  const char* error;     // the message's last line
  // Being the last member with a default, it can be left out by the cases that fail during the
  // load.
  bool atPools = false;  // refused when the pools are made, not when the file is read
};

class BadConfiguration : public ::testing::TestWithParam<BadConfigurationCase> {};

TEST_P(BadConfiguration, IsRefusedWithItsFileName) {
  testsupport::TempFolder folder;
  const std::string file = folder.Write("XMLServer.xml", GetParam().body);
  TXMLApplication app;
  // Both steps run inside one call, so the prefix of the message tells which of them refused. For
  // PoolWithoutName the load must succeed and the text begins with TXMLApplication.CreatePools;
  // had the load refused the file, it would begin with TXMLApplication.LoadConfiguration and the
  // comparison would fail.
  const std::string message = testsupport::FailureOf([&] {
    app.LoadConfiguration(kProgram, file);
    app.CreatePools();
  });
  const char* step = GetParam().atPools ? "CreatePools" : "LoadConfiguration";
  EXPECT_EQ(message, "TXMLApplication." + std::string(step) + " - FileName=" + file + "\r\n" +
                         GetParam().error);
}

// The top element is called X throughout, as its name does not matter to the loader. Pool names
// are compared without case, so User and USER collide, and the message quotes the later spelling.
// Parameter names ignore case as well: HOST is accepted as host, and only Server is reported. An
// empty Middleware element is treated like a missing one. Messages name the offending item
// wherever it has a name, so that it can be found in a long file.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfiguration,
    ::testing::Values(
        BadConfigurationCase{"EventWithoutName", "<X><Events><Event/></Events></X>",
                             "Event without Name"},
        BadConfigurationCase{
            "HookWithoutService",
            "<X><Events><Event><Name>A.B</Name><Hooks><Hook><Name>H</Name></Hook></Hooks></Event>"
            "</Events></X>",
            "Hook \"H\" of event A.B without XMLService"},
        BadConfigurationCase{"PoolWithoutName", "<X><Pools><Pool/></Pools></X>",
                             "Pool without Name", true},
        BadConfigurationCase{
            "PoolTwice",
            "<X><Pools><Pool><Name>User</Name></Pool><Pool><Name>USER</Name></Pool></Pools></X>",
            "Pool \"USER\" is defined twice", true},
        BadConfigurationCase{
            "DataSourceWithUnknownElement",
            "<X><DataSources><DataSource><Name>Stock</Name><Driver>PostgreSQL</Driver>"
            "</DataSource></DataSources></X>",
            "DataSource \"Stock\": unknown element \"Driver\""},
        BadConfigurationCase{
            "PostgreSQLDataSourceWithAForeignKey",
            "<X><DataSources><DataSource><Name>Stock</Name><Middleware>PostgreSQL</Middleware>"
            "<Params><Param><Name>HOST</Name><Value>db</Value></Param><Param><Name>Server</Name>"
            "<Value>db</Value></Param></Params></DataSource></DataSources></X>",
            "DataSource \"Stock\": PostgreSQL data source: unknown parameter \"Server\"; the "
            "driver takes host, hostaddr, port, dbname, user, password, connect_timeout, options, "
            "tty, sslmode, requiressl, krbsrvname, service, CheckDuplicatedParams, "
            "UseSystemTables"},
        BadConfigurationCase{
            "DataSourceWithoutMiddleware",
            "<X><DataSources><DataSource><Name>Stock</Name><Connected>FALSE</Connected>"
            "</DataSource></DataSources></X>",
            "DataSource \"Stock\" without Middleware"},
        BadConfigurationCase{
            "DataSourceWithEmptyMiddleware",
            "<X><DataSources><DataSource><Name>Archive</Name><Middleware/></DataSource>"
            "</DataSources></X>",
            "DataSource \"Archive\" without Middleware"}),
    [](const ::testing::TestParamInfo<BadConfigurationCase>& info) { return info.param.name; });

TEST(ConfigurationEvents, AnEventDefinedTwiceKeepsItsFirstIdAndGathersItsHooks) {
  testsupport::TempFolder folder;
  const std::string file = folder.Write(
      "XMLServer.xml",
      "<X><Events><Event><Name>A.One</Name><Hooks><Hook><XMLService>S1</XMLService></Hook>"
      "</Hooks></Event><Event><Name>A.Two</Name></Event><Event><Name>a.one</Name><Hooks><Hook>"
      "<XMLService>S2</XMLService></Hook></Hooks></Event></Events></X>");
  TXMLApplication app;
  app.LoadConfiguration(kProgram, file);
  EXPECT_EQ(app.GetEventID("A.ONE"), 1);
  EXPECT_EQ(app.GetEventID("A.Two"), 2);
  ASSERT_EQ(app.FindEvent("A.One")->Hooks.size(), 2u);
  EXPECT_EQ(app.FindEvent("A.One")->Hooks[1].XMLService, "S2");
}

// The finder's order: the program's own name first, then XMLServer.xml, then Config.xml.
struct FinderCase {
  const char* name;
  const char* program;  // in the folder
  std::vector<std::string> files;
  const char* found;  // empty: none
};

class MainConfigurationFinder : public ::testing::TestWithParam<FinderCase> {};

TEST_P(MainConfigurationFinder, TakesTheFirstFileThatExists) {
  testsupport::TempFolder folder;
  for (const std::string& file : GetParam().files) folder.Write(file, "<X/>");
  // The program itself is never created; only its path matters, for the folder to search and the
  // name to try first.
  const std::string program = folder / GetParam().program;
  if (*GetParam().found == 0) {
    // When nothing is found, the message names the last candidate, Config.xml, with its full path.
    EXPECT_EQ(testsupport::FailureOf([&] { XMLApp::FindMainConfigurationFile(program); }),
              "Cannot find any main configuration file " + (folder / "Config.xml"));
  } else {
    EXPECT_EQ(XMLApp::FindMainConfigurationFile(program), folder / GetParam().found);
  }
}

// The program's extension is replaced, not extended: shop.bin looks for shop.xml, and a file
// called shop.bin.xml does not serve the program shop. Matching ignores case, but the result is
// the name as it stands on disk, xmlserver.XML, which a file system that distinguishes case needs
// for opening it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainConfigurationFinder,
    ::testing::Values(
        FinderCase{
            "ProgramNameFirst", "shop", {"shop.xml", "XMLServer.xml", "Config.xml"}, "shop.xml"},
        FinderCase{"ExtensionReplaced", "shop.bin", {"shop.xml", "Config.xml"}, "shop.xml"},
        FinderCase{"ThenXMLServer", "shop", {"XMLServer.xml", "Config.xml"}, "XMLServer.xml"},
        FinderCase{"ThenConfig", "shop", {"Config.xml", "other.xml"}, "Config.xml"},
        FinderCase{"NamesWithoutRegardToCase", "shop", {"xmlserver.XML"}, "xmlserver.XML"},
        FinderCase{"NoneIsAnError", "shop", {"shop.bin.xml"}, ""}),
    [](const ::testing::TestParamInfo<FinderCase>& info) { return info.param.name; });

TEST(ConfigurationFinder, LoadingWithoutAFileNameUsesTheFinder) {
  testsupport::TempFolder folder;
  folder.Write("Config.xml",
               "<X><InitParams><Param><Name>A</Name><Value>1</Value></Param>"
               "</InitParams></X>");
  TXMLApplication app;
  // With the program's path alone, the file found also decides RootPath, which ends in a slash so
  // that relative names can be appended directly.
  app.LoadConfiguration(folder / "shop");
  EXPECT_EQ(app.GetInitParams()->GetValue("A"), "1");
  EXPECT_EQ(app.RootPath, folder.Path() + "/");

  TXMLApplication none;
  // The parent folder does hold a Config.xml, yet it is not used: the search stays in the
  // program's own folder. FileName is empty in the message because no file had been chosen when
  // the step failed.
  EXPECT_EQ(testsupport::FailureOf([&] { none.LoadConfiguration(folder / "sub/shop"); }),
            "TXMLApplication.LoadConfiguration - FileName=\r\n"
            "Cannot find any main configuration file " +
                (folder / "sub/Config.xml"));
}

}  // namespace
}  // namespace zolt
