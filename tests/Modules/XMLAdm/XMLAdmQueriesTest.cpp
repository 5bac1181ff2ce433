// The query description generator on live PostgreSQL and MariaDB databases: a prepared query
// lists its driver's parameters with their values, an unprepared one its parameter types; the
// collection loader reads the file back as written.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Modules/XMLAdm/XMLAdmGenerators.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "tests/Data/MySQL/MyServer.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/Modules/XMLAdm/GeneratorFixture.h"

namespace zolt::testsupport {
namespace {

namespace Gen = XMLAdmGenerators;
using platform::automation::MakeRef;

enum class TQueryBackend { PostgreSQL, MariaDB };

class XMLAdmQueries : public GeneratorTest, public ::testing::WithParamInterface<TQueryBackend> {
 protected:
  XMLAdmQueries() {
    needs_.emplace(GetParam() == TQueryBackend::PostgreSQL ? Server::Postgres : Server::MySQL);
  }
  void SetUp() override {
    GeneratorTest::SetUp();
    if (GetParam() == TQueryBackend::PostgreSQL) {
      ZOLT_REQUIRE_PG();
      SetUpPgDatabase(database);
    } else {
      ZOLT_REQUIRE_SERVER(!Env("ZOLT_MYSQL_PORT").empty(),
                          "MariaDB test server missing (ZOLT_MYSQL_PORT not set)",
                          "no MariaDB test server: run scripts/services start first");
      database.SetMiddleware("MySQL");
      TWideStrings params;
      params.SetCommaText(MyParams());
      database.SetParams(params);
    }
    database.SetName("Main");
    database.Open();

    auto* prepared = new TDacQuery(module);
    prepared->SetName("ByID");
    prepared->SetDatabase(&database);
    prepared->SQL().SetText("SELECT :ID AS id,\n  :Make AS make");
    prepared->ParamTypes().SetValues("ID", "INTEGER");
    prepared->ParamTypes().SetValues("Make", "VARCHAR");
    // The MariaDB driver cannot read a parameter's value back (see the test below), so its
    // module's queries stay unprepared.
    if (GetParam() == TQueryBackend::PostgreSQL) Prepare(*prepared);

    auto* unprepared = new TDacQuery(module);
    unprepared->SetName("Counts");
    unprepared->SetDatabase(&database);
    unprepared->SQL().SetText("SELECT :Year AS y");
    unprepared->ParamTypes().SetValues("Year", "INTEGER");
  }
  void TearDown() override {
    // The module's queries go before the database they use.
    for (const char* name : {"ByID", "Counts"}) delete module->FindComponent(name);
    database.Close();
    GeneratorTest::TearDown();
  }
  static void Prepare(TDacQuery& query) {
    query.Prepare();
    query.SetParamAsString("ID", "42");
    query.SetParamAsString("Make", "Volvo");
  }
  std::string Backend() const {
    return GetParam() == TQueryBackend::PostgreSQL ? "postgres" : "mariadb";
  }

  std::optional<NeedsServer> needs_;
  TDacDatabase database{nullptr};
};

TEST_P(XMLAdmQueries, PreparedQueriesListValuesAndUnpreparedOnesTheirTypes) {
  Set("XMLModuleName", "GenSample");
  Gen::GenerateQueries(collection, Context());
  ExpectGolden(File("GenSample.Queries.xml"), "generators/" + Backend() + ".Queries.xml");
  ExpectGolden(registry, "generators/queries.XMLModules.xml");
  EXPECT_EQ(Value("XMLModule"), "GenSample");
}

TEST_P(XMLAdmQueries, TheServicesActionWritesTheQueriesOnlyWithGenerateQueriesOne) {
  Set("XMLModuleName", "GenSample");
  Set("GenerateQueries", "true");
  Gen::GenerateXMLServices(collection, Context());
  EXPECT_FALSE(std::filesystem::exists(File("GenSample.Queries.xml")));
  Set("GenerateQueries", "1");
  Gen::GenerateXMLServices(collection, Context());
  ExpectGolden(File("GenSample.Queries.xml"), "generators/" + Backend() + ".Queries.xml");
  ExpectGolden(registry, "generators/both.XMLModules.xml");
}

TEST_P(XMLAdmQueries, TheLoaderReadsTheQueriesBackAsWritten) {
  Gen::GenerateAllQueries(collection);
  const std::string written = ReadText(File("GenSample.Queries.xml"));
  auto registryDoc = MakeRef<TXMLCursor>();
  registryDoc->Load(registry);

  TXMLCollection* loaded = new TXMLCollection();
  loaded->PoolName = "User";
  auto config = MakeRef<TXMLCursor>();
  config->LoadXML("<DataSources><DataSource><Name>Main</Name><Middleware>" + database.Middleware() +
                  "</Middleware><Connected>False</Connected>" + "</DataSource></DataSources>");
  loaded->InitializeDataSources(nullptr, config, false);
  loaded->InitializeModules(nullptr, registryDoc, false);
  TXMLModule* reread = loaded->GetModule("GenSample");
  ASSERT_NE(reread, nullptr);
  auto* byID = dynamic_cast<TDacQuery*>(reread->FindComponent("ByID"));
  ASSERT_NE(byID, nullptr);
  EXPECT_EQ(byID->SQL().Text(), "SELECT :ID AS id,\r\n  :Make AS make\r\n");
  // Unprepared, both read back as their names and types.
  Gen::GenerateQueriesFile(*reread, *registryDoc);
  EXPECT_NE(ReadText(File("GenSample.Queries.xml"))
                .find("<Query><Name>Counts</Name><DataSource>Main</DataSource><Params><Param><Name>"
                      "Year</Name><Type>INTEGER</Type></Param></Params>"),
            std::string::npos);
  EXPECT_NE(ReadText(File("GenSample.Queries.xml"))
                .find("<Param><Name>ID</Name><Type>INTEGER</Type></Param>"),
            std::string::npos)
      << written;
  TXMLCollection::Free(loaded);
}

INSTANTIATE_TEST_SUITE_P(Backends, XMLAdmQueries,
                         ::testing::Values(TQueryBackend::PostgreSQL, TQueryBackend::MariaDB),
                         [](const auto& info) {
                           return info.param == TQueryBackend::PostgreSQL ? "PostgreSQL"
                                                                          : "MariaDB";
                         });

// The MariaDB driver has no way to read a parameter's value back.
class XMLAdmMariaDBQueries : public XMLAdmQueries {};

TEST_P(XMLAdmMariaDBQueries, ADriverThatCannotReadParameterValuesFailsTheActionUnsaved) {
  Prepare(*dynamic_cast<TDacQuery*>(module->FindComponent("ByID")));
  Set("XMLModuleName", "GenSample");
  EXPECT_EQ(FailureText([&] { Gen::GenerateQueries(collection, Context()); }),
            "TDacQuery.GetParamNoAsString - ByID Index[0]\r\nGetParamNoAsString41 not implemented");
  EXPECT_FALSE(std::filesystem::exists(File("GenSample.Queries.xml")));
  EXPECT_EQ(ReadText(registry), "<XMLModules/>\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, XMLAdmMariaDBQueries, ::testing::Values(TQueryBackend::MariaDB),
                         [](const auto&) { return "MariaDB"; });

}  // namespace
}  // namespace zolt::testsupport
