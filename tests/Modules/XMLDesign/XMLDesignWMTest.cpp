// The design module's actions run on a real collection serving a real request, against one data
// source CARS on each database users have: a SQLite file through ADO, the PostgreSQL test
// server (label postgres) and the MariaDB test server (label mysql).

#include "Source/Modules/XMLDesign/XMLDesignWM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Instructions/DBExtract.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/ado/ConnectionString.h"
#include "tests/Data/MySQL/MyServer.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/Modules/ModuleFixture.h"
#include "tests/support/Backends.h"
#include "tests/support/QueryRows.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

constexpr const char* kEmail = "boss@example.com";
constexpr const char* kPassword = "s3cret";

// The catalogue statements that list database names, one server kind each.
constexpr const char* kSystemTables = R"(<Config>
  <SystemTables><Server>PG</Server><SystemQueries><DatabaseNames>
    <Statement>SELECT datname AS CATALOG_NAME FROM pg_database WHERE NOT datistemplate</Statement>
  </DatabaseNames></SystemQueries></SystemTables>
  <SystemTables><Server>MARIADB</Server><SystemQueries><DatabaseNames>
    <Statement>SELECT schema_name AS CATALOG_NAME FROM information_schema.schemata</Statement>
  </DatabaseNames></SystemQueries></SystemTables>
  <SystemTables><Server>SQLITE</Server><SystemQueries><DatabaseNames>
    <Statement>SELECT name AS CATALOG_NAME FROM pragma_database_list</Statement>
  </DatabaseNames></SystemQueries></SystemTables>
</Config>)";

// Every byte but letters and digits as %XX, the way a form posts a value.
std::string FormEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The loop variable is unsigned because a byte above 127 in a signed char would be negative,
  // which isalnum does not accept and which would index before kHex. The sign = is 0x3D: its high
  // half gives 3, its low half 13, so it is written as %3D.
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// Runs the same way on each backend: SetUp puts a connected CARS source and the design module into
// one collection, a test sets request values and calls Run, and Answer reads the document left in
// the request. Exec and Column reach the table without going through the module's actions, so
// effects are checked independently of its answers.
class DesignTest : public ModuleTest, public ::testing::WithParamInterface<TBackend> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ZOLT_REQUIRE_BACKEND(GetParam());
    app().InitParams->SetValue("ZOLT_SupervisorEmail", kEmail);
    app().InitParams->SetValue("ZOLT_SupervisorPassword", kPassword);
    // Design mode lets no one past the supervisor check.
    app().InitParams->SetValue("ZOLT_Design", "1");
    app().SystemTables = MakeRef<TXMLCursor>();
    app().SystemTables->LoadXML(kSystemTables);
    request->SetInitParams(app().InitParams.get());

    data = TXMLModule::StaticClass().CreateModule(nullptr);
    data->SetName("Data");
    database = new TDacDatabase(data);
    database->SetName("CARS");
    database->SetMiddleware(Middleware());
    TWideStrings params;
    params.SetCommaText(ConnectionParams());
    database->SetParams(params);
    database->Open();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A hash of the test's full name, cut to at most eight digits, gives a plain identifier that
    // needs no quoting on the three databases, whatever characters the test name has. The full
    // name includes the parameter, so the backends' runs of one test hash different texts.
    table = "d_" + std::to_string(std::hash<std::string>{}(std::string(info->test_suite_name()) +
                                                           "." + info->name()) %
                                  100000000);
    Exec("DROP TABLE IF EXISTS " + table);
    Exec("CREATE TABLE " + table + " (id integer primary key, make varchar(40), km integer)");
    collection->Add(data);
    design = Create<TXMLDesignWM>();
    for (int i = 0; i < design->ComponentCount(); ++i)
      if (auto* action = dynamic_cast<TCustomXMLComponent*>(design->Components(i)))
        action->SetXMLPath(std::string(ZOLT_SOURCE_DIR) + "/Source/Modules/XMLDesign/XML/");
  }
  void TearDown() override {
    // SetUp can end before the database exists, and a test can close it, hence both checks. The
    // table goes first because the database belongs to the data module, which the collection owns
    // and which need not outlive the base class's TearDown.
    if (database != nullptr && database->GetConnected()) Exec("DROP TABLE IF EXISTS " + table);
    ModuleTest::TearDown();
  }

  // What differs between the backends: the middleware, the data source's parameters as comma
  // text, the catalogue statements' server kind and a database its ListDatabases must show.
  struct TFacts {
    std::string Middleware, Params, SystemTables, OwnDatabase;
  };
  TFacts Facts() const {
    TWideStrings params;
    switch (GetParam()) {
      case TBackend::SQLite:
        params.Add("ConnectionString=" +
                   platform::ado::ComposeConnectionString(
                       {{"Provider", "SQLite3"}, {"Database", folder / "cars.db"}}));
        // SQLite lists the file a connection was opened with as main, whatever the file is called,
        // so the expected name is not cars.
        return {"ADO", params.CommaText(), "SQLITE", "main"};
      case TBackend::PostgreSQL:
        PgParams(params);
        return {"PostgreSQL", params.CommaText(), "PG", Env("ZOLT_PG_DBNAME")};
      case TBackend::MariaDB:
        return {"MySQL", MyParams(), "MARIADB", Env("ZOLT_MYSQL_DATABASE")};
    }
    return {};
  }
  std::string Middleware() const { return Facts().Middleware; }
  std::string ConnectionParams() const { return Facts().Params; }

  void Exec(const std::string& sql) {
    TDacQuery query;
    query.SetDatabase(database);
    query.SQL().SetText(sql);
    query.ExecSQL();
  }
  // Row i gets the id i, the make "Make i" and km 10000 times i, so five rows run from 10000 to
  // 50000; the ids and makes the tests expect rest on this.
  void InsertCars(int count) {
    for (int i = 1; i <= count; ++i)
      Exec("INSERT INTO " + table + " (id, make, km) VALUES (" + std::to_string(i) + ", 'Make " +
           std::to_string(i) + "', " + std::to_string(10000 * i) + ")");
  }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : QueryRows(*database, sql)) values.push_back(row.at(0));
    return values;
  }

  void Supervise() {
    Set("ZOLT_SupervisorEmail", kEmail);
    Set("ZOLT_SupervisorPassword", kPassword);
  }
  // Runs the action for the request; the failure's message, empty when it succeeds.
  std::string Run(const std::string& action) {
    // Clears what an earlier run left, so that Answer cannot read an old document after a failed
    // action and no check sees an old error code.
    request->ClearErrors();
    request->SetContent("");
    return FailureText([&] { collection->Execute(action); });
  }
  // The texts the answer's document holds at xpath.
  std::vector<std::string> Answer(const std::string& xpath) {
    std::vector<std::string> texts;
    if (request->GetContent().empty()) return texts;
    const auto answer = MakeRef<TXMLCursor>();
    answer->LoadXML(request->GetContent());
    for (const auto nodes = answer->Select(xpath); !nodes->Eof(); nodes->Next())
      texts.push_back(nodes->GetValue("."));
    return texts;
  }
  TCustomXMLComponent& SampleAction() {
    return *dynamic_cast<TCustomXMLComponent*>(design->FindComponent("ZOLT_Design_TableSample"));
  }
  // Call it after ZOLT_Design_TableSample has run: the action's Gram is null before it is first
  // loaded. The returned object belongs to that gram and is the one the action worked on, so tests
  // can read from it what the action set.
  TDBExtract& SampleRecord() {
    const auto instruction = SampleAction().Service().Gram->FindInstruction("SAMPLERECORD");
    return *dynamic_cast<TDBExtract*>(instruction->GetInstructionObject());
  }

  TXMLModule* data = nullptr;  // owned by the collection
  TDacDatabase* database = nullptr;
  TXMLDesignWM* design = nullptr;
  std::string table;

 private:
  // Being a member, it is built before SetUp and destroyed after TearDown, so the whole use of the
  // database, including the last DROP, falls within its life.
  BackendServer server_{GetParam()};
};

TEST_P(DesignTest, ListTablesAndListFieldsReadTheDataSourcesCatalogue) {
  Supervise();
  Set("DataSource", "CARS");
  // A data source that is not connected yet is connected rather than listed as empty.
  database->Close();
  ASSERT_EQ(Run("ZOLT_Design_ListTables"), "");
  const auto tables = Answer("//Tables/Table/Name");
  // The server may hold other tables, hence the search for this test's own name, while the fields
  // below must match exactly and in order.
  EXPECT_NE(std::find(tables.begin(), tables.end(), table), tables.end());

  Set("TableName", table);
  ASSERT_EQ(Run("ZOLT_Design_ListFields"), "");
  EXPECT_EQ(Answer("//Fields/Field/Name"), (std::vector<std::string>{"id", "make", "km"}));
  const auto types = Answer("//Fields/Field/Type");
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[1].substr(0, 7), "VARCHAR");
  for (const std::string& type : types) EXPECT_FALSE(type.empty());
}

TEST_P(DesignTest, ListFieldsTakesTheTableNameAsANameOnly) {
  const std::string odd = table + " stock";
  // The name has a space, so the statements here must quote it: MariaDB takes backticks by
  // default, the other two double quotes. The action gets the bare name and has to cope with the
  // space itself.
  const std::string quoted = GetParam() == TBackend::MariaDB ? "`" + odd + "`" : "\"" + odd + "\"";
  Exec("DROP TABLE IF EXISTS " + quoted);
  Exec("CREATE TABLE " + quoted + " (plate varchar(12))");
  Supervise();
  Set("DataSource", "CARS");
  Set("TableName", odd);
  const std::string failure = Run("ZOLT_Design_ListFields");
  // Dropped before the assertion, which would leave the test on failure; TearDown knows only the
  // name held in table.
  Exec("DROP TABLE " + quoted);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(Answer("//Fields/Field/Name"), (std::vector<std::string>{"plate"}));

  InsertCars(1);
  // The texts try to end the name early: unquoted, after a double quote, after a backtick, and
  // with a single quote followed by a condition that holds for all rows. Whether the action
  // reports an error is left open; it must list no field and leave the one inserted row in place.
  for (const std::string& hostile :
       {table + "; DELETE FROM " + table, table + "\"; DELETE FROM " + table + "; --",
        table + "`; DELETE FROM " + table + "; --", std::string("x' OR '1'='1")}) {
    SCOPED_TRACE(hostile);
    Set("TableName", hostile);
    Run("ZOLT_Design_ListFields");
    EXPECT_TRUE(Answer("//Fields/Field").empty());
    EXPECT_EQ(Column("SELECT id FROM " + table), (std::vector<std::string>{"1"}));
  }
}

TEST_P(DesignTest, ListParamsNamesTheStatementsParametersInOrder) {
  Supervise();
  Set("DataSource", "CARS");
  Set("SQLStatement", "SELECT id FROM " + table + " WHERE make = :make AND km > :km");
  ASSERT_EQ(Run("ZOLT_Design_ListParams"), "");
  EXPECT_EQ(Answer("//Params/Param/Name"), (std::vector<std::string>{"make", "km"}));

  Set("SQLStatement", "SELECT id FROM " + table);
  ASSERT_EQ(Run("ZOLT_Design_ListParams"), "");
  EXPECT_EQ(Answer("//Params").size(), 1u);
  EXPECT_TRUE(Answer("//Params/Param").empty());
}

TEST_P(DesignTest, TableSampleShowsTenRowsUnlessMaxRowsSaysOtherwise) {
  InsertCars(12);
  Supervise();
  Set("DataSource", "CARS");
  // Aliases in capitals: the PostgreSQL driver names its columns so.
  Set("SQLStatement", "SELECT id AS ID, make AS MAKE FROM " + table + " ORDER BY id");
  ASSERT_EQ(Run("ZOLT_Design_TableSample"), "");
  EXPECT_EQ(Answer("//SAMPLERECORDS/SAMPLERECORD/ID"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));

  // Twelve rows are there, so ten returned means that the default limit applies: an empty, a
  // worded and a fractional value are not refused but treated as if no limit was given.
  for (const char* notAnInteger : {"", "ten", "3.5"}) {
    SCOPED_TRACE(notAnInteger);
    Set("MaxRows", notAnInteger);
    ASSERT_EQ(Run("ZOLT_Design_TableSample"), "");
    EXPECT_EQ(Answer("//SAMPLERECORDS/SAMPLERECORD").size(), 10u);
  }
  Set("MaxRows", "3");
  ASSERT_EQ(Run("ZOLT_Design_TableSample"), "");
  EXPECT_EQ(Answer("//SAMPLERECORDS/SAMPLERECORD/MAKE"),
            (std::vector<std::string>{"Make 1", "Make 2", "Make 3"}));
  EXPECT_EQ(SampleRecord().MaxRows, 3);
  EXPECT_EQ(SampleRecord().Query->Database(), database);
}

TEST_P(DesignTest, TableSampleDeclaresAParameterTheGramDoesNotAndBindsItFromParamValues) {
  InsertCars(5);
  Supervise();
  Set("DataSource", "CARS");
  // The condition on km admits 3, 4 and 5, since row 3 has exactly 30000, and skip takes out 4,
  // leaving 3 and 5. ParamValues is comma text, so the item with a space stands in quotes as a
  // whole. Just minkm has an entry in ParamTypes and gets declared on the instruction; skip works
  // without a declaration, its value standing in the request context.
  Set("SQLStatement", "SELECT id AS ID FROM " + table + " WHERE km >= :minkm AND make <> :skip");
  Set("ParamTypes", "minkm=INTEGER");
  Set("ParamValues", "minkm=30000,\"skip=Make 4\"");
  ASSERT_EQ(Run("ZOLT_Design_TableSample"), "");
  EXPECT_EQ(Answer("//SAMPLERECORDS/SAMPLERECORD/ID"), (std::vector<std::string>{"3", "5"}));
  ASSERT_NE(SampleRecord().FindParam("minkm"), nullptr);
  EXPECT_EQ(SampleRecord().FindParam("minkm")->ParamType, "INTEGER");
  EXPECT_EQ(SampleRecord().FindParam("skip"), nullptr);
  EXPECT_EQ(Value("skip"), "Make 4");

  // A second request retypes the same declaration instead of adding another.
  Set("ParamTypes", "minkm=VARCHAR(10)");
  ASSERT_EQ(Run("ZOLT_Design_TableSample"), "");
  EXPECT_EQ(SampleRecord().FindParam("minkm")->ParamType, "VARCHAR(10)");
  EXPECT_EQ(SampleRecord().Params.Count(), 1);
}

TEST_P(DesignTest, BatchSQLRunsTheStatementWithItsValuesAndCommits) {
  Supervise();
  Set("DataSource", "CARS");
  Set("SQLStatement", "INSERT INTO " + table + " (id, make, km) VALUES (:id, :make, :km)");
  Set("ParamValues", "id=7,\"make=Fiat Panda\",km=1200");
  ASSERT_EQ(Run("ZOLT_Design_BatchSQL"), "");
  EXPECT_EQ(Column("SELECT make FROM " + table + " WHERE id = 7"),
            (std::vector<std::string>{"Fiat Panda"}));
  EXPECT_EQ(Value("make"), "Fiat Panda");

  // A failing statement passes the driver's error and leaves the table as it was.
  ASSERT_NE(Run("ZOLT_Design_BatchSQL"), "");
  // The repeated request still carries id 7, which the primary key admits once, so the second
  // INSERT fails and the row of the first stays alone.
  EXPECT_EQ(Column("SELECT id FROM " + table), (std::vector<std::string>{"7"}));
}

TEST_P(DesignTest, ListDatabasesOpensAConnectionFromTheRequestsParameters) {
  Supervise();
  // This action reads the request's fields differently: DataSource holds the middleware's name,
  // and TableName the connection parameters, encoded as a form would send them. UseSystemTables
  // names the server kind whose statement in kSystemTables lists the databases, PG for PostgreSQL.
  Set("DataSource", Middleware());
  Set("TableName", FormEncoded(ConnectionParams() + ",UseSystemTables=" + Facts().SystemTables));
  ASSERT_EQ(Run("ZOLT_Design_ListDatabases"), "");
  const auto names = Answer("//Databases/Database/Name");
  EXPECT_NE(std::find(names.begin(), names.end(), Facts().OwnDatabase), names.end())
      << request->GetContent();

  Set("TableName", "Host%4");
  EXPECT_NE(Run("ZOLT_Design_ListDatabases").find("malformed escape"), std::string::npos);
}

TEST_P(DesignTest, EveryActionIsRefusedWithoutTheSupervisorAndChangesNothing) {
  InsertCars(2);
  Set("DataSource", "CARS");
  Set("TableName", table);
  // These values would leave a trace if an action ran: the statement empties the table, and
  // ParamValues would put marker into the context.
  Set("SQLStatement", "DELETE FROM " + table);
  Set("ParamTypes", "id=INTEGER");
  Set("ParamValues", "marker=set");
  const char* const actions[] = {"ZOLT_Design_ListDatabases", "ZOLT_Design_ListTables",
                                 "ZOLT_Design_ListFields",    "ZOLT_Design_TableSample",
                                 "ZOLT_Design_ListParams",    "ZOLT_Design_BatchSQL"};
  for (const char* wrongPassword : {"", "guess"}) {
    Set("ZOLT_SupervisorEmail", kEmail);
    Set("ZOLT_SupervisorPassword", wrongPassword);
    for (const char* action : actions) {
      SCOPED_TRACE(std::string(action) + " with password '" + wrongPassword + "'");
      EXPECT_NE(Run(action), "");
      EXPECT_EQ(request->ErrorCode(), "ZOLT_ADM_AUTHENTIFICATION_REQUIRED");
      EXPECT_EQ(request->GetContent(), "");
      EXPECT_EQ(Value("marker"), "");
    }
  }
  EXPECT_EQ(Column("SELECT id FROM " + table + " ORDER BY id"),
            (std::vector<std::string>{"1", "2"}));
  // Refused before the sample's gram was even loaded.
  EXPECT_EQ(SampleAction().Service().Gram, nullptr);

  // The supervisor passes and gets the proof cookies; a later request sending the proof in
  // place of the password passes too.
  Supervise();
  EXPECT_EQ(Run("ZOLT_Design_ListTables"), "");
  // The proof is read from the answer's cookies, as a browser would store it, and must differ from
  // the password so that the password itself is not sent back. With it the same DELETE that was
  // refused above goes through and empties the table.
  std::string email, proof;
  for (const auto& cookie : response->Cookies()) {
    if (cookie.Name == "ZOLT_SupervisorEmail") email = cookie.Value;
    if (cookie.Name == "ZOLT_SupervisorPassword") proof = cookie.Value;
  }
  EXPECT_EQ(email, kEmail);
  ASSERT_FALSE(proof.empty());
  EXPECT_NE(proof, kPassword);
  Set("ZOLT_SupervisorPassword", proof);
  EXPECT_EQ(Run("ZOLT_Design_BatchSQL"), "");
  EXPECT_TRUE(Column("SELECT id FROM " + table).empty());
}

TEST_P(DesignTest, MissingRequestValuesAndUnknownDataSourcesFailWithTheirTexts) {
  Supervise();
  struct Case {
    const char* Action;
    const char* DataSource;
    const char* TableName;
    std::string Message;
  };
  // The rows also fix an order of checks: ListFields with a table but no data source complains of
  // the source, and ListDatabases reports the missing middleware although its parameters, Host%4,
  // would not decode either.
  const Case cases[] = {
      {"ZOLT_Design_ListTables", "", "", "DataSource is missing"},
      {"ZOLT_Design_ListTables", "NOPE", "", "Database \"NOPE\" not found"},
      {"ZOLT_Design_ListFields", "CARS", "", "TableName is missing"},
      {"ZOLT_Design_ListFields", "", "x", "DataSource is missing"},
      {"ZOLT_Design_TableSample", "NOPE", "", "Database \"NOPE\" not found"},
      {"ZOLT_Design_ListParams", "", "", "DataSource is missing"},
      {"ZOLT_Design_BatchSQL", "Other", "", "Database \"Other\" not found"},
      {"ZOLT_Design_ListDatabases", "", "Host%4", "Middleware is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Action) + " DataSource=" + c.DataSource);
    Set("DataSource", c.DataSource);
    Set("TableName", c.TableName);
    const std::string failure = Run(c.Action);
    EXPECT_EQ(failure.substr(0, c.Message.size()), c.Message) << failure;
  }
}

TEST_P(DesignTest, TableSampleNeedsTheSampleRecordInstruction) {
  // This gram is well formed but names its one extraction OTHER. The path is switched before the
  // action's first run, which loads the gram; SetUp had pointed the action at the source tree.
  folder.Write("ZOLT_Design_TableSample.xmlgram",
               "<XMLGram><DBExtract Name=\"OTHER\"><Kind>Multiple</Kind></DBExtract></XMLGram>");
  dynamic_cast<TCustomXMLComponent*>(design->FindComponent("ZOLT_Design_TableSample"))
      ->SetXMLPath(folder.Path() + "/");
  Supervise();
  Set("DataSource", "CARS");
  Set("SQLStatement", "SELECT id FROM " + table);
  const std::string failure = Run("ZOLT_Design_TableSample");
  EXPECT_EQ(failure.substr(0, 56), "Cannot find XMLInstruction DBExtract named SAMPLERECORD")
      << failure;
}

INSTANTIATE_TEST_SUITE_P(Backends, DesignTest, kBackends, BackendCaseName);

TEST(DesignParameters, DecodeAsAFormPostsThem) {
  struct Case {
    const char* Encoded;
    const char* Decoded;
  };
  // A doubled percent sign stands for one and is consumed as a pair, so %%41 gives %41 and not %A.
  // A plus is a space. The single byte E9 is taken as the Latin-1 code of the accented e and comes
  // back in UTF-8 as the two bytes C3 A9.
  const Case cases[] = {{"Host%3Dlocalhost%2CPort%3D5432", "Host=localhost,Port=5432"},
                        {"a+b", "a b"},
                        {"100%%", "100%"},
                        {"%%41", "%41"},
                        {"caf%E9", "caf\xC3\xA9"},
                        {"plain", "plain"}};
  for (const Case& c : cases) EXPECT_EQ(XMLDesignWM::DecodeParameters(c.Encoded), c.Decoded);
  // In turn: no digit after the percent sign, one digit and then the end, a first character that
  // is no hex digit, and a second one that is not.
  for (const char* malformed : {"%", "%4", "%G1", "a%4x"}) {
    SCOPED_TRACE(malformed);
    EXPECT_NE(FailureText([&] {
                XMLDesignWM::DecodeParameters(malformed);
              }).find("TXMLDesignWM.DecodeParameters - malformed escape"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace zolt::testsupport
