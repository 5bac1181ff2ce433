// The object store on each database, in tables made by the example DDL: objects inserted,
// updated and disabled with their audit records, versions and payloads, links inserted and
// disabled with their objects, extra payload data, internal events and error lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Source/Core/XMLGlobals.h"
#include "Source/Instructions/KInstructions.h"
#include "Source/Server/Collection/ZOLTGenID.h"
#include "platform/os/Clock.h"
#include "tests/Instructions/DataFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;

// The DDL of the example application for the backend.
std::string ObjectStoreDDL(TBackend backend) {
  // The backend's name picks the script, as in examples/sql/ObjectStore.PostgreSQL.sql if
  // BackendName returns that word. A script that does not open gives an empty string, from which
  // SetUp runs no statement.
  std::ifstream in(std::string(ZOLT_SOURCE_DIR) + "/examples/sql/ObjectStore." +
                   BackendName(backend) + ".sql");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The audit record as KInsert writes it for user 42 at the test's clock.
std::string InsertAudit(const std::string& stamp, const std::string& right = "5",
                        const std::string& holder = "-403") {
  // The comparisons are on exact text, so the element order here is part of what is tested. The
  // default right 5 is the USER_DEFAULT_KUSR_RIGHT that SetUp puts in the context. An insertion
  // fills the update fields too, with the same user and stamp as the insertion fields.
  return "<KRH_ID>" + holder + "</KRH_ID><KUSR_RIGHT_ID>" + right +
         "</KUSR_RIGHT_ID><KUSR_OWNER_ID>42</KUSR_OWNER_ID><KUSR_INSERT_ID>42</KUSR_INSERT_ID>"
         "<K_INSERTED>" +
         stamp + "</K_INSERTED><KUSR_UPDATE_ID>42</KUSR_UPDATE_ID><K_UPDATED>" + stamp +
         "</K_UPDATED>";
}

// The start time of the fixture's clock, 2024-03-15 09:05:07, written day first as the audit
// record holds it.
constexpr const char* kFirstStamp = "15/03/2024 09:05:07";
// The time to which the update test moves the clock before its KUpdate runs.
constexpr const char* kLaterStamp = "16/03/2024 10:00:00";

// KInsert of a vehicle with two payload fields.
const std::string kInsertCar =
    "<KInsert Name=\"Car\" K_ID=\"CarId\" K_DATA_ROOT=\"Vehicle\" KKND_ID1=\"{$kind}\" "
    "K_NAME_=\"{$name}\" K_VALUE_=\"golf\" K_STATUS=\"3\"><Fields><Field>Make</Field><Field>"
    "<Name>Model</Name><SourceField>model_src</SourceField></Field></Fields></KInsert>";

// Runs each test once per backend against freshly created tables. Ids and versions come from one
// counter that starts at 100, so the expected numbers follow from the order in which a gram's
// instructions run: the first number drawn is 101, the next 102. An instruction added in the
// middle of a gram shifts the numbers after it.
class KTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns from that function alone, so it has to
    // be tested here before the database is used.
    if (HasFatalFailure() || IsSkipped()) return;
    // The statements name K and K2: each test has a schema or a database of its own.
    store_ = "zolt_test_" + table;
    if (GetParam() == TBackend::PostgreSQL) {
      Exec("CREATE SCHEMA " + store_);
      // The statements name K and K2 without a schema, so PostgreSQL finds them through the search
      // path of this connection.
      Exec("SET search_path TO " + store_);
    } else if (GetParam() == TBackend::MariaDB) {
      // A database of the same name may remain from a run that ended before its TearDown, and
      // CREATE DATABASE would then fail.
      Exec("DROP DATABASE IF EXISTS " + store_);
      Exec("CREATE DATABASE " + store_ + " CHARACTER SET utf8mb4");
      // The connection is closed and opened again with the new database as its Database parameter,
      // so that the unqualified K and K2 resolve there. The other parameters stay those of
      // MyParams.
      db.Close();
      TWideStrings params;
      params.SetCommaText(MyParams());
      params.SetValues("Database", store_);
      db.SetParams(params);
      db.Open();
    }
    std::istringstream ddl(ObjectStoreDDL(GetParam()));
    std::string statement, line;
    while (std::getline(ddl, line)) {
      // Comment lines are dropped before the script is cut up, so a semicolon that ends one of
      // them does not end a statement.
      if (line.starts_with("--")) continue;
      statement += line + "\n";
      // A statement ends where a line ends with a semicolon. One in the middle of a line does not
      // split it, and text after the last such line is not executed.
      if (line.ends_with(";")) {
        // The first pop removes the newline just added and the second the semicolon: "...);" and
        // its newline become "...)".
        statement.pop_back();
        statement.pop_back();
        Exec(statement);
        statement.clear();
      }
    }
    TZOLTGeneratorSettings settings;
    settings.Enabled = true;
    settings.FileName = folder / "Generators.xml";
    // The stream is a temporary, closed at the end of this full expression, so the file is
    // completely written before the generator is made from it. Current is the last number given
    // out, hence 101 for the first draw.
    std::ofstream(settings.FileName)
        << "<Generators><Generator><Name>GENERAL</Name><Kind>COUNTER</Kind><Current>100"
           "</Current></Generator></Generators>";
    generator_ = MakeRef<TZOLTGenerator>(settings);
    // The global holds a plain pointer while generator_ keeps the object alive. The previous
    // pointer is saved so that TearDown can put it back.
    savedGenerator_ = ZOLTGenerator.exchange(generator_.get());
    application.app.WallClock = &clock;
    // These three values reappear in the expected rows: scope 7 in K_SCOPE and K2_SCOPE, user 42
    // in the audit fields, and right 5 in both K_RIGHT and KUSR_RIGHT_ID.
    Context().SetValue("USER_SCOPE", "7");
    Context().SetValue("USER_KUSR", "42");
    Context().SetValue("USER_DEFAULT_KUSR_RIGHT", "5");
  }
  void TearDown() override {
    // generator_ is null when SetUp returned early. The global was not exchanged then, and
    // restoring it would overwrite it with the null savedGenerator_. Otherwise it must be restored
    // before the fixture releases the generator.
    if (generator_) ZOLTGenerator = savedGenerator_;
    // Connection is checked because TearDown also runs after a skipped or failed SetUp. CASCADE
    // drops the tables together with their schema.
    if (db.GetConnected() && GetParam() == TBackend::PostgreSQL)
      Exec("DROP SCHEMA IF EXISTS " + store_ + " CASCADE");
    if (db.GetConnected() && GetParam() == TBackend::MariaDB) {
      Exec("DROP DATABASE IF EXISTS " + store_);
      db.Close();  // its database is gone
    }
    DataTest::TearDown();
  }

  // An INTEGER column whose parameter was empty: NULL through PostgreSQL, 0 through the other
  // drivers.
  std::string Unset() const { return GetParam() == TBackend::PostgreSQL ? "" : "0"; }
  // The object's columns other than the documents.
  TRows Object(const std::string& id) {
    return Rows(
        "SELECT K_ID, K_SCOPE, K_VERSION, K_ENABLED, KKND_ID1, KKND_ID2, KKND_ID3, K_STATUS, "
        "K_NAME_, K_VALUE_, K_RIGHT FROM K WHERE K_ID = " +
        id);
  }
  // at() throws when the object has no row, so a missing object fails the test instead of passing
  // for an empty audit record.
  std::string Audit(const std::string& id) {
    return Bare(Rows("SELECT K_SYSTEM FROM K WHERE K_ID = " + id).at(0).at(0));
  }
  std::string Payload(const std::string& id) {
    return Bare(Rows("SELECT K_DATA FROM K WHERE K_ID = " + id).at(0).at(0));
  }
  // Every link: id, ends, kind, scope, version, enabled.
  TRows Links() {
    // Sorting by id gives the rows a fixed order, which SQL does not otherwise promise and the
    // comparisons with TRows need.
    return Rows(
        "SELECT K2_ID, K_ID1, K_ID2, K2KND_ID, K2_SCOPE, K2_VERSION, K2_ENABLED FROM K2 ORDER BY "
        "K2_ID");
  }
  // Runs the gram without an Input node.
  std::string RunWithoutInput() {
    const IXMLCursor::Ref output = Document("<document/>");
    // The null input is the point of this helper: the extra data named in the context joins the
    // payload in this case and not when an Input node is given.
    gram->Process(nullptr, output);
    return XML(output);
  }
  // Supplies what kInsertCar reads: Make under its own name, Model through its SourceField
  // model_src, and the kind and name through the {$...} references. The name is in mixed case so
  // that the tests can see it stored as GOLF GTI.
  void SetCar(const std::string& make, const std::string& model) {
    Context().SetValue("Make", make);
    Context().SetValue("model_src", model);
    Context().SetValue("kind", "12");
    Context().SetValue("name", "Golf GTI");
  }

  // Stands still until a test calls Set, so the instructions of one run share a stamp that can be
  // compared exactly.
  platform::os::ManualClock clock{platform::os::EncodeDateTime({2024, 3, 15, 9, 5, 7, 0})};

 private:
  std::string store_;
  platform::automation::Ref<TZOLTGenerator> generator_;
  IZOLTGenerator* savedGenerator_ = nullptr;
};

// One number is drawn for an insertion and serves as both K_ID and K_VERSION, so the row shows 101
// twice.
TEST_P(KTest, InsertStoresTheObjectWithItsAuditRecordAndPayload) {
  Prepare(Gram(kInsertCar));
  SetCar("Renault", "Clio");
  // A K_SYSTEM record already in the context is extended, not replaced: its Note stays in front
  // and the audit fields are added after it.
  Context().SetValue("K_SYSTEM", "<K_SYSTEM><Note>kept</Note></K_SYSTEM>");
  RunGram();
  EXPECT_EQ(
      Object("101"),
      (TRows{{"101", "7", "101", "1", "12", Unset(), Unset(), "3", "GOLF GTI", "GOLF", "5"}}));
  EXPECT_EQ(Audit("101"), "<K_SYSTEM><Note>kept</Note>" + InsertAudit(kFirstStamp) + "</K_SYSTEM>");
  EXPECT_EQ(Payload("101"), "<Vehicle><Make>Renault</Make><Model>Clio</Model></Vehicle>");
  // The K_ID attribute of KInsert names the context value that receives the new id, here CarId,
  // which later instructions can read as {$CarId}.
  EXPECT_EQ(Context().GetValue("CarId"), "101");
  EXPECT_EQ(Context().GetValue("K_NAME_"), "GOLF GTI");
  // The payload's parameter takes its name from K_DATA_ROOT, so the column K_DATA is filled from
  // :Vehicle and not from :K_DATA.
  EXPECT_EQ(static_cast<TKInsert&>(Instruction("Car")).Query->SQL().Text(),
            "INSERT INTO K( K_ID, K_SCOPE, K_VERSION, K_ENABLED, KKND_ID1, KKND_ID2, KKND_ID3,\r\n"
            " K_STATUS, K_NAME_, K_VALUE_, K_SYSTEM, K_DATA, K_RIGHT)\r\n"
            "VALUES ( :K_ID, :K_SCOPE, :K_VERSION, :K_ENABLED, :KKND_ID1, :KKND_ID2, :KKND_ID3,\r\n"
            " :K_STATUS, :K_NAME_, :K_VALUE_, :K_SYSTEM, :Vehicle, :K_RIGHT)\r\n");
}

TEST_P(KTest, InsertTakesTheIdAndRightTheGramChose) {
  Prepare(Gram(kInsertCar));
  SetCar("Fiat", "Uno");
  // Values prefixed with the instruction's name override what it would fill in itself. K_RIGHT
  // goes to the column (9), while KUSR_RIGHT_ID (8) and KRH_ID (77) go to the audit record. The
  // version follows the chosen id, 555.
  Context().SetValue("Car.CarId", "555");
  Context().SetValue("Car.K_RIGHT", "9");
  Context().SetValue("Car.KUSR_RIGHT_ID", "8");
  Context().SetValue("Car.KRH_ID", "77");
  RunGram();
  EXPECT_EQ(
      Object("555"),
      (TRows{{"555", "7", "555", "1", "12", Unset(), Unset(), "3", "GOLF GTI", "GOLF", "9"}}));
  EXPECT_EQ(Audit("555"), "<K_SYSTEM>" + InsertAudit(kFirstStamp, "8", "77") + "</K_SYSTEM>");
  // The chosen id is used up by the run: a second run would draw a new one unless the test set
  // Car.CarId again. The id stays readable under the unprefixed name.
  EXPECT_EQ(Context().GetValue("Car.CarId"), "");
  EXPECT_EQ(Context().GetValue("CarId"), "555");
}

TEST_P(KTest, UpdateGivesANewVersionAndKeepsTheInsertionFields) {
  // The update runs second, a day later, as another user.
  collection->AddHook("Orders.Upd.BeforeInstruction", [&](const auto&, const auto&) {
    // The hook runs after the insertion and before the update, so the two get different stamps and
    // users. Only KUSR_UPDATE_ID and K_UPDATED may then differ from the inserted audit record.
    clock.Set(platform::os::EncodeDateTime({2024, 3, 16, 10, 0, 0, 0}));
    Context().SetValue("USER_KUSR", "43");
  });
  // The reference {$CarId} is resolved when the update runs, after the insertion has set it to
  // 101. The update draws 102 as the new version and leaves the id alone.
  Prepare(Gram(kInsertCar +
               "<KUpdate Name=\"Upd\" K_ID=\"{$CarId}\" K_DATA_ROOT=\"Vehicle\" K_STATUS=\"4\" "
               "K_NAME_=\"{$newName}\"><Fields><Field>Model</Field></Fields></KUpdate>"));
  SetCar("Renault", "Clio");
  // The insertion ignores this value, since it reads its Model from model_src and stores Clio. The
  // update has no SourceField and takes Megane from here. Make is not among its fields, so Renault
  // stays from the stored payload.
  Context().SetValue("Model", "Megane");
  Context().SetValue("newName", "megane rs");
  RunGram();
  EXPECT_EQ(
      Object("101"),
      (TRows{{"101", "7", "102", "1", "12", Unset(), Unset(), "4", "MEGANE RS", "GOLF", "5"}}));
  EXPECT_EQ(Audit("101"),
            "<K_SYSTEM><KRH_ID>-403</KRH_ID><KUSR_RIGHT_ID>5</KUSR_RIGHT_ID><KUSR_OWNER_ID>42"
            "</KUSR_OWNER_ID><KUSR_INSERT_ID>42</KUSR_INSERT_ID><K_INSERTED>" +
                std::string(kFirstStamp) +
                "</K_INSERTED><KUSR_UPDATE_ID>43</KUSR_UPDATE_ID><K_UPDATED>" + kLaterStamp +
                "</K_UPDATED></K_SYSTEM>");
  EXPECT_EQ(Payload("101"), "<Vehicle><Make>Renault</Make><Model>Megane</Model></Vehicle>");
  // Only the columns given as attributes are added to the fixed part, so K_VALUE_ is absent and
  // keeps GOLF. They follow the instruction's own order: K_NAME_ precedes K_STATUS although the
  // gram gives them the other way round.
  EXPECT_EQ(static_cast<TKUpdate&>(Instruction("Upd")).Query->SQL().Text(),
            "UPDATE K \r\nSET \r\n  K_VERSION = :K_VERSION, \r\n  K_SYSTEM = :K_SYSTEM, \r\n"
            "  K_DATA = :Vehicle , \r\nK_NAME_ = :K_NAME_, \r\nK_STATUS = :K_STATUS \r\n"
            "WHERE K_ID = :K_ID\r\n");
}

// Even with nothing to change, the update draws a new version (101 becomes 102). K_DATA is still
// in the statement, so the payload has to be read from the row and written back for it to survive.
TEST_P(KTest, AnUpdateWithoutColumnsOrPayloadDescriptionKeepsTheStoredPayload) {
  Prepare(Gram(kInsertCar + "<KUpdate Name=\"Upd\" K_ID=\"{$CarId}\" K_DATA_ROOT=\"Vehicle\"/>"));
  SetCar("Renault", "Clio");
  RunGram();
  EXPECT_EQ(
      Object("101"),
      (TRows{{"101", "7", "102", "1", "12", Unset(), Unset(), "3", "GOLF GTI", "GOLF", "5"}}));
  EXPECT_EQ(Payload("101"), "<Vehicle><Make>Renault</Make><Model>Clio</Model></Vehicle>");
  EXPECT_EQ(static_cast<TKUpdate&>(Instruction("Upd")).Query->SQL().Text(),
            "UPDATE K \r\nSET \r\n  K_VERSION = :K_VERSION, \r\n  K_SYSTEM = :K_SYSTEM, \r\n"
            "  K_DATA = :Vehicle  \r\nWHERE K_ID = :K_ID\r\n");
}

TEST_P(KTest, FragmentsBuildThePayloadAndAnUpdateAppliesThemToTheStoredOne) {
  const std::string fragment =
      "<Fragments><Fragment><Name>Vehicle</Name><Kind>RECORD</Kind><Fields><Field><Name>Color"
      "</Name></Field></Fields></Fragment></Fragments>";
  // Car gets 101, Bare 102, and the update draws 103 for the version of 101. Its fragment
  // describes Doors alone, so Color in the result shows that the stored record was extended and
  // not rebuilt. Bare describes no payload, and its K_DATA reads back empty.
  Prepare(Gram("<KInsert Name=\"Car\" K_ID=\"CarId\" K_DATA_ROOT=\"Vehicle\">" + fragment +
               "</KInsert><KInsert Name=\"Bare\" K_ID=\"BareId\" K_DATA_ROOT=\"Vehicle\"/>"
               "<KUpdate Name=\"Upd\" K_ID=\"{$CarId}\" K_DATA_ROOT=\"Vehicle\">" +
               "<Fragments><Fragment><Name>Vehicle</Name><Kind>RECORD</Kind><Fields><Field>"
               "<Name>Doors</Name></Field></Fields></Fragment></Fragments></KUpdate>"));
  Context().SetValue("Color", "red");
  Context().SetValue("Doors", "5");
  RunGram();
  EXPECT_EQ(Payload("101"), "<Vehicle><Color>red</Color><Doors>5</Doors></Vehicle>");
  EXPECT_EQ(Rows("SELECT K_DATA FROM K WHERE K_ID = 102"), (TRows{{""}}));
}

TEST_P(KTest, ExtraDataJoinsThePayloadOnlyWithoutAnInputNode) {
  Prepare(Gram(kInsertCar));
  SetCar("Renault", "Clio");
  // The instruction's name plus _ExtraData holds a comma-separated list of context values to
  // append to the payload, in the list's order and after the described fields.
  Context().SetValue("Car_ExtraData", "Color, Doors");
  Context().SetValue("Color", "red");
  Context().SetValue("Doors", "5");
  RunWithoutInput();
  EXPECT_EQ(Payload("101"),
            "<Vehicle><Make>Renault</Make><Model>Clio</Model><Color>red</Color><Doors>5</Doors>"
            "</Vehicle>");
  // The extra data value is not cleared by the test, so it is the Input node that keeps Color and
  // Doors out. Make now comes from the node, while Model, which the node lacks, still comes from
  // the context.
  RunGram(Document("<Input><Make>Fiat</Make></Input>"));
  EXPECT_EQ(Payload("102"), "<Vehicle><Make>Fiat</Make><Model>Clio</Model></Vehicle>");
}

TEST_P(KTest, DeleteDisablesTheObjectAndEveryLinkThatTouchesIt) {
  // The numbers are drawn in gram order: objects A, B and C get 101 to 103, links AB, CA and BC
  // get 104 to 106, and the delete draws 107 as its version.
  Prepare(
      Gram("<KInsert Name=\"A\" K_ID=\"A\" K_DATA_ROOT=\"D\"/><KInsert Name=\"B\" K_ID=\"B\" "
           "K_DATA_ROOT=\"D\"/><KInsert Name=\"C\" K_ID=\"C\" K_DATA_ROOT=\"D\"/>"
           "<K2Insert Name=\"AB\" K2_ID=\"AB\" K_ID1=\"{$A}\" K_ID2=\"{$B}\" K2KND_ID=\"3\"/>"
           "<K2Insert Name=\"CA\" K2_ID=\"CA\" K_ID1=\"{$C}\" K_ID2=\"{$A}\" K2KND_ID=\"3\"/>"
           "<K2Insert Name=\"BC\" K2_ID=\"BC\" K_ID1=\"{$B}\" K_ID2=\"{$C}\" K2KND_ID=\"4\"/>"
           "<KDelete Name=\"Del\" K_ID=\"{$A}\"><Probe Name=\"After\"/></KDelete>"));
  RunGram();
  EXPECT_EQ(Object("101"),
            (TRows{{"101", "7", "107", "0", Unset(), Unset(), Unset(), Unset(), "", "", "5"}}));
  EXPECT_EQ(Object("102"),
            (TRows{{"102", "7", "102", "1", Unset(), Unset(), Unset(), Unset(), "", "", "5"}}));
  // A is the first end of AB and the second end of CA, so both columns must be searched. Both
  // links take the delete's version 107, the same as the object's. BC does not touch A and keeps
  // 106 and its enabled flag.
  EXPECT_EQ(Links(), (TRows{{"104", "101", "102", "3", "7", "107", "0"},
                            {"105", "103", "101", "3", "7", "107", "0"},
                            {"106", "102", "103", "4", "7", "106", "1"}}));
  // A delete keeps the row and its insertion fields and appends who disabled it and when.
  EXPECT_EQ(Audit("101"), "<K_SYSTEM>" + InsertAudit(kFirstStamp) +
                              "<KUSR_DELETE_ID>42</KUSR_DELETE_ID><K_DELETED>" + kFirstStamp +
                              "</K_DELETED></K_SYSTEM>");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"After"}));
  EXPECT_EQ(Context().GetValue("ZOLT_K_ID"), "101");
}

TEST_P(KTest, AnInsertAfterADeleteLeavesOutTheDeletionButKeepsWhatTheGramSet) {
  // What the gram adds to the record the delete left stays; the deletion's fields go.
  collection->AddHook("Orders.B.BeforeInstruction", [&](const auto&, const auto&) {
    // The delete leaves its audit record in the context under K_SYSTEM, where the next insertion
    // would pick it up. The note is put inside that record, before the closing tag.
    std::string left = Context().GetValue("K_SYSTEM");
    left.insert(left.find("</K_SYSTEM>"), "<Note>mine</Note>");
    Context().SetValue("K_SYSTEM", left);
  });
  Prepare(
      Gram("<KInsert Name=\"A\" K_ID=\"A\" K_DATA_ROOT=\"D\"/><KDelete Name=\"Del\" K_ID=\"{$A}\"/>"
           "<KInsert Name=\"B\" K_ID=\"B\" K_DATA_ROOT=\"D\"/>"));
  RunGram();
  // B is 103 because the delete drew 102 for its version. The audit fields are written anew after
  // the note, and KUSR_DELETE_ID and K_DELETED are gone.
  EXPECT_EQ(Audit("103"), "<K_SYSTEM><Note>mine</Note>" + InsertAudit(kFirstStamp) + "</K_SYSTEM>");
}

TEST_P(KTest, LinksTakeTheirDefaultsAndDates) {
  // L leaves out the sort key and gives a date without a time. M gives both the sort key and a
  // start with a time, and leaves out the date.
  Prepare(
      Gram("<K2Insert Name=\"L\" K2_ID=\"Link\" K_ID1=\"1\" K_ID2=\"2\" K2KND_ID=\"{$kind}\" "
           "K2_DATE=\"{$date}\"/><K2Insert Name=\"M\" K_ID1=\"2\" K_ID2=\"1\" K2KND_ID=\"5\" "
           "K2_SORT=\"2,25\" K2_STARTING=\"01/02/2024 08:30:00\"/>"));
  Context().SetValue("kind", "6");
  Context().SetValue("date", "29/02/2024");
  RunGram();
  EXPECT_EQ(Context().GetValue("Link"), "101");
  EXPECT_EQ(Links(), (TRows{{"101", "1", "2", "6", "7", "101", "1"},
                            {"102", "2", "1", "5", "7", "102", "1"}}));
  // The default sort key is 0.5. A range is used in the condition because a floating-point column
  // need not match a decimal literal exactly. The literals take the SQL point, while the value
  // read back has the process's decimal comma.
  EXPECT_EQ(Rows("SELECT K2_SORT FROM K2 WHERE K2_SORT > 0.4 AND K2_SORT < 0.6 AND K2_DATE IS "
                 "NOT NULL AND K2_STARTING IS NULL AND K2_ENDING IS NULL"),
            (TRows{{"0,5"}}));
  EXPECT_EQ(Rows("SELECT K2_SORT FROM K2 WHERE K2_SORT > 2.2 AND K2_DATE IS NULL AND "
                 "K2_STARTING IS NOT NULL"),
            (TRows{{"2,25"}}));
}

TEST_P(KTest, TheDefaultSortKeyIsReadBackWhateverTheCulture) {
  // A cultures file whose EN writes "." while the process writes ",": the default is written
  // with the separator it is read with, with or without ZOLT_Culture.
  CultureDoc = MakeRef<TXMLCursor>();
  CultureDoc->LoadXML(
      "<Cultures><Culture><Name>EN</Name><DecimalSeparator>.</DecimalSeparator></Culture>"
      "<Culture><Name>FR</Name><DecimalSeparator>,</DecimalSeparator></Culture></Cultures>");
  Prepare(Gram("<K2Insert Name=\"L\" K_ID1=\"1\" K_ID2=\"2\" K2KND_ID=\"6\"/>"));
  // One prepared gram runs three times, so the culture has to be looked up at each run. A default
  // written as "0,5" but read with EN's point would fail or store another number.
  for (const char* culture : {"", "EN", "FR"}) {
    SCOPED_TRACE(culture);
    Context().SetValue("ZOLT_Culture", culture);
    EXPECT_EQ(FailureOf([&] { RunGram(); }), "");
  }
  // The cultures document is global and would otherwise change how numbers are read in the tests
  // that follow.
  CultureDoc = nullptr;
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM K2 WHERE K2_SORT > 0.4 AND K2_SORT < 0.6"), (TRows{{"3"}}));
}

TEST_P(KTest, ABeforeInternalListenerThatSkipsStopsTheStatement) {
  collection->AddHook("Orders.Car.BeforeInternalInstruction", [&](const auto&, const auto&) {
    // The listener asks for the skip through a context value named after the full event: gram,
    // instruction, event, then Skip.
    Context().SetValue("Orders.Car.BeforeInternalInstruction.Skip", "1");
  });
  Prepare(Gram(kInsertCar));
  SetCar("Renault", "Clio");
  RunGram();
  EXPECT_TRUE(Rows("SELECT K_ID FROM K").empty());
  // The listener is called after the parameters are worked out: the id has been drawn and the name
  // put in upper case, and both are in the context although no row was stored.
  EXPECT_EQ(Context().GetValue("K_ID"), "101");
  EXPECT_EQ(Context().GetValue("K_NAME_"), "GOLF GTI");
}

TEST_P(KTest, AFailedStatementIsReportedWithTheInstructionsStatement) {
  Prepare(Gram(kInsertCar));
  SetCar("Renault", "Clio");
  Context().SetValue("Car.CarId", "555");
  RunGram();
  // The first run used up the chosen id, so it is set again. Without this the second run would
  // draw an id of its own and succeed.
  Context().SetValue("Car.CarId", "555");
  FailureOf([&] { RunGram(); });  // the same id twice: whatever the server says of it
  // The trace gives class, method and instruction name, then the statement with its parameter
  // names, not their values. This text is the same for each backend, unlike the server's message.
  EXPECT_TRUE(Contains(ErrorTrace(),
                       "TKInsert.DoProcess - Name=Car\r\nINSERT INTO K( K_ID, K_SCOPE, K_VERSION, "
                       "K_ENABLED, KKND_ID1, KKND_ID2, KKND_ID3,\r\n K_STATUS, K_NAME_, K_VALUE_, "
                       "K_SYSTEM, K_DATA, K_RIGHT)\r\nVALUES ( :K_ID, :K_SCOPE, :K_VERSION, "
                       ":K_ENABLED, :KKND_ID1, :KKND_ID2, :KKND_ID3,\r\n :K_STATUS, :K_NAME_, "
                       ":K_VALUE_, :K_SYSTEM, :Vehicle, :K_RIGHT)"));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM K"), (TRows{{"1"}}));
}

TEST_P(KTest, WithoutAGeneratorWhatNeedsANewIdIsRefusedAndNothingIsStored) {
  // These two objects, 101 and 102, are the targets of the update, the delete and the link below,
  // so the refusals cannot come from a missing object.
  Prepare(
      Gram("<KInsert Name=\"A\" K_ID=\"A\" K_DATA_ROOT=\"D\"/><KInsert Name=\"B\" "
           "K_ID=\"B\" K_DATA_ROOT=\"D\"/>"));
  RunGram();
  // TearDown puts the saved generator back, so the global may stay null until then.
  ZOLTGenerator = nullptr;
  const TRows objects = Rows("SELECT K_ID, K_VERSION, K_ENABLED FROM K ORDER BY K_ID");
  // An insertion needs a number for its id, an update and a delete for the new version. The
  // accented names and the euro sign pass through the gram as UTF-8 without changing the refusal.
  const struct {
    std::string instruction;
    std::string refusal;
  } cases[] = {
      {"<KInsert Name=\"Car\" K_DATA_ROOT=\"Vehicle\" K_NAME_=\"Peugeot 208 à 15 000 €\"/>",
       "KInsert Car"},
      {"<KUpdate Name=\"Upd\" K_ID=\"101\" K_DATA_ROOT=\"D\" K_NAME_=\"Révisée\"/>", "KUpdate Upd"},
      {"<KDelete Name=\"Del\" K_ID=\"101\"/>", "KDelete Del"},
      {"<K2Insert Name=\"Link\" K_ID1=\"101\" K_ID2=\"102\" K2KND_ID=\"3\"/>", "K2Insert Link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    gram->UnPrepare();
    Prepare(Gram(c.instruction));
    const std::string failure = FailureOf([&] { RunGram(); });
    EXPECT_NE(failure.find(c.refusal + ": the id generator gave no GENERAL value"),
              std::string::npos)
        << failure;
    // Comparing version and enabled flag as well as the ids shows that the refused update and
    // delete left the existing rows as they were.
    EXPECT_EQ(Rows("SELECT K_ID, K_VERSION, K_ENABLED FROM K ORDER BY K_ID"), objects);
    EXPECT_TRUE(Links().empty());
  }
  // An id the gram chose needs no generator.
  gram->UnPrepare();
  Prepare(Gram("<KInsert Name=\"Car\" K_ID=\"CarId\" K_DATA_ROOT=\"D\"/>"));
  Context().SetValue("Car.CarId", "555");
  RunGram();
  // The version is copied from the chosen id, so this insertion draws no number at all.
  EXPECT_EQ(Rows("SELECT K_ID, K_VERSION FROM K WHERE K_ID = 555"), (TRows{{"555", "555"}}));
}

INSTANTIATE_TEST_SUITE_P(Databases, KTest, kBackends, BackendCaseName);

}  // namespace
}  // namespace zolt::testsupport
