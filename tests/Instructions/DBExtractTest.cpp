// DBExtract on live data in each database: the kinds, containers, paging from the context,
// exact paging and its page list, killed requests, skipped rows, exception mode, every column
// writer, and injections through macros.
#include <gtest/gtest.h>

#include <regex>

#include "Source/Instructions/DBExtract.h"
#include "tests/Instructions/DataFixture.h"

namespace zolt::testsupport {
namespace {

// The extract of id and make of the first rows of the sample vehicles.
std::string CarsGram(const std::string& settings, const std::string& more = "") {
  return "<DBExtract Name=\"Car\" UpperCaseElements=\"YES\" " + settings +
         "><Statement>SELECT id, make FROM TABLE ORDER BY id</Statement>" + more + "</DBExtract>";
}

const char* const kRecords[] = {
    "<Car><ID>1</ID><MAKE>Peugeot</MAKE></Car>", "<Car><ID>2</ID><MAKE>Renault</MAKE></Car>",
    "<Car><ID>3</ID><MAKE>Volkswagen</MAKE></Car>", "<Car><ID>4</ID><MAKE>Citroen</MAKE></Car>",
    "<Car><ID>5</ID><MAKE>Fiat</MAKE></Car>"};

std::string Records(int first, int last) {
  std::string xml;
  for (int i = first; i <= last; ++i) xml += kRecords[i - 1];
  return xml;
}

std::string Attributes(const std::string& eof, int startingRow, int lastRow, int rowCount,
                       int maxRows) {
  return " EOF=\"" + eof + "\" StartingRow=\"" + std::to_string(startingRow) + "\" LastRow=\"" +
         std::to_string(lastRow) + "\" RowCount=\"" + std::to_string(rowCount) +
         "\" ExactPaging=\"0\" CurrentPage=\"1\" MaxRows=\"" + std::to_string(maxRows) +
         "\" RecordName=\"Car\"";
}

class DBExtractTest : public DataTest {
 protected:
  std::string Extract(const std::string& instruction) {
    gram->UnPrepare();
    Prepare(Gram(instruction));
    return Bare(RunGram());
  }
};

struct TKindCase {
  const char* name;
  const char* kind;
  int rows;
  std::string expected;  // inside <document>
};

const TKindCase kKinds[] = {
    {"NoKindNoRow", "", 0, ""},
    {"NoKindOneRow", "", 1, Records(1, 1)},
    {"NoKindThreeRows", "", 3, Records(1, 3)},
    {"SingleNoRow", "SINGLE", 0, "<Car><ID></ID><MAKE></MAKE></Car>"},
    {"SingleOneRow", "SINGLE", 1, Records(1, 1)},
    {"SingleThreeRows", "SINGLE", 3, Records(1, 3)},
    {"MultipleNoRow", "MULTIPLE", 0, "<CarS" + Attributes("1", 0, 0, 0, -1) + "></CarS>"},
    {"MultipleOneRow", "Multiple", 1,
     "<CarS" + Attributes("1", 0, 0, 1, -1) + ">" + Records(1, 1) + "</CarS>"},
    {"MultipleThreeRows", "MULTIPLE", 3,
     "<CarS" + Attributes("1", 0, 2, 3, -1) + ">" + Records(1, 3) + "</CarS>"},
    {"AtLeastOneNoRow", "MULTIPLEWITHATLEASTONEROW", 0,
     "<CarS" + Attributes("1", 0, 0, 1, -1) + "><Car><ID></ID><MAKE></MAKE></Car></CarS>"},
    {"AtLeastOneThreeRows", "MULTIPLEWITHATLEASTONEROW", 3,
     "<CarS" + Attributes("1", 0, 2, 3, -1) + ">" + Records(1, 3) + "</CarS>"},
};

TEST_P(DBExtractTest, EachKindWithNoneOneAndThreeRows) {
  for (const TKindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    Exec("DROP TABLE IF EXISTS " + table);
    CreateVehicles(c.rows);
    EXPECT_EQ(Extract(CarsGram(std::string("Kind=\"") + c.kind + "\"")),
              "<document>" + c.expected + "</document>");
  }
}

TEST_P(DBExtractTest, ABadKindFailsThePreparation) {
  EXPECT_EQ(FailureOf([&] { Prepare(Gram(CarsGram("Kind=\"Several\""))); }),
            "Kind must be set to Single or Multiple.");
  const auto trace = ErrorTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "TDBExtract.PrepareFromDOMElement - Name=Car"),
            trace.end());
}

TEST_P(DBExtractTest, WithoutContainerTheOutputNodeTakesRecordsAndAttributes) {
  CreateVehicles(2);
  EXPECT_EQ(Extract(CarsGram("Kind=\"MULTIPLE\" CreateContainer=\"no\"")),
            "<document" + Attributes("1", 0, 1, 2, -1) + ">" + Records(1, 2) + "</document>");
}

TEST_P(DBExtractTest, WithoutOutputTheRowsReachOnlyTheContextAndTheChildren) {
  CreateVehicles(3);
  EXPECT_EQ(
      Extract(CarsGram("Kind=\"MULTIPLE\" GenerateOutput=\"False\"", "<Probe Name=\"Row\"/>")),
      "<document></document>");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Row", "Row", "Row"}));
  EXPECT_EQ(Context().GetValue("MAKE"), "Volkswagen");
}

TEST_P(DBExtractTest, ChildrenRunOncePerRowOnItsRecord) {
  CreateVehicles(2);
  EXPECT_EQ(Extract(CarsGram("", "<Probe Name=\"Row\" Write=\"Seen\" Text=\"{$ID}\"/>")),
            "<document><Car><ID>1</ID><MAKE>Peugeot</MAKE><Seen>1</Seen></Car><Car><ID>2</ID>"
            "<MAKE>Renault</MAKE><Seen>2</Seen></Car></document>");
  EXPECT_EQ(static_cast<TDBExtract&>(Instruction("Car")).Stats.Fetches, 2);
}

struct TPageCase {
  const char* name;
  std::map<std::string, std::string> context;
  std::string settings;
  std::string expected;
};

TEST_P(DBExtractTest, SkipAndPageSizeComeFromTheContext) {
  CreateVehicles(5);
  const TPageCase cases[] = {
      {"SkipByRecordName",
       {{"CarS_STARTINGROW", "3"}},
       "",
       "<CarS" + Attributes("1", 3, 4, 2, -1) + ">" + Records(4, 5) + "</CarS>"},
      {"SkipByName",
       {{"Car_STARTINGROW", "-2"}, {"Car_MAXROWS", "2"}},
       "",
       "<CarS" + Attributes("0", 0, 1, 2, 2) + ">" + Records(1, 2) + "</CarS>"},
      {"SkipPastTheEnd",
       {{"Car_STARTINGROW", "9"}},
       "",
       "<CarS" + Attributes("1", 9, 4, 0, -1) + "></CarS>"},
      {"TooLargeFallsBack",
       {{"CarS_MAXROWS", "20000"}},
       "MaxRows=\"3\"",
       "<CarS" + Attributes("0", 0, 2, 3, 3) + ">" + Records(1, 3) + "</CarS>"},
      {"MinusOneFallsBack",
       {{"Car_MAXROWS", "-1"}},
       "MaxRows=\"1\"",
       "<CarS" + Attributes("0", 0, 0, 1, 1) + ">" + Records(1, 1) + "</CarS>"},
      {"NotANumberFallsBack",
       {{"Car_MAXROWS", "all"}},
       "",
       "<CarS" + Attributes("1", 0, 4, 5, -1) + ">" + Records(1, 5) + "</CarS>"},
      {"ZeroWritesOneRow",
       {{"Car_MAXROWS", "0"}},
       "",
       "<CarS" + Attributes("0", 0, 0, 1, 0) + ">" + Records(1, 1) + "</CarS>"},
  };
  for (const TPageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Context().Clear();
    for (const auto& [name, value] : c.context) Context().SetValue(name, value);
    EXPECT_EQ(Extract(CarsGram("Kind=\"MULTIPLE\" " + c.settings)),
              "<document>" + c.expected + "</document>");
  }
  Context().Clear();
  Context().SetValue("Car_STARTINGROW", "two");
  EXPECT_EQ(FailureOf([&] { Extract(CarsGram("Kind=\"MULTIPLE\"")); }),
            "'two' is not a valid integer value");
  EXPECT_NE(std::find(ErrorTrace().begin(), ErrorTrace().end(), "TDBExtract.DoProcess.SkipRows"),
            ErrorTrace().end());
}

TEST_P(DBExtractTest, ExactPagingCountsEveryRowAndListsThePages) {
  CreateVehicles(5);
  const std::string paged =
      "<document><CarS EOF=\"0\" StartingRow=\"2\" LastRow=\"3\" ExactPaging=\"1\" RowCount=\"5\" "
      "PageCount=\"3\" PageID=\"Car_5000000000\" CurrentPage=\"2\" MaxRows=\"2\" "
      "RecordName=\"Car\">" +
      Records(3, 4) +
      "</CarS><PageItems PageID=\"Car_5000000000\"><Page>1</Page><Page>2</Page><Page>3</Page>"
      "</PageItems></document>";
  Context().SetValue("Car_STARTINGROW", "2");
  Context().SetValue("Car_MAXROWS", "2");
  // The count statement made from the statement, and one given.
  EXPECT_EQ(Extract(CarsGram("Kind=\"MULTIPLE\" ExactPaging=\"1\"")), paged);
  EXPECT_EQ(static_cast<TDBExtract&>(Instruction("Car")).CountQuery->SQL().Text(),
            "SELECT COUNT(*) AS RECORDCOUNT FROM " + table + " \r\n");
  EXPECT_EQ(Extract(CarsGram("Kind=\"MULTIPLE\" ExactPaging=\"1\"",
                             "<ExactPagingStatement>select count(*) as recordcount from TABLE "
                             "where make &lt;&gt; 'x' order by 1</ExactPagingStatement>")),
            paged);
}

TEST_P(DBExtractTest, TheCountFollowsTheStatementsMacrosAndParameters) {
  CreateVehicles(5);
  Context().SetValue("Car_MAXROWS", "10");
  Context().SetValue("brand", "%e%");
  Context().SetValue("minimum", "2");
  Context().SetValue("Sort", "make DESC");
  const std::string xml = Extract(
      "<DBExtract Name=\"Car\" Kind=\"MULTIPLE\" ExactPaging=\"1\" UpperCaseElements=\"YES\">"
      "<Params><Param><Name>minimum</Name><Type>INTEGER</Type></Param></Params><Statement>"
      "SELECT id FROM TABLE WHERE make LIKE '{$brand}' AND id &gt;= :minimum ORDER BY {$Sort}"
      "</Statement></DBExtract>");
  // Renault, Volkswagen and Citroen have an e; Peugeot (1) is below the minimum.
  EXPECT_NE(xml.find("RowCount=\"3\" PageCount=\"1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Car><ID>3</ID></Car><Car><ID>2</ID></Car><Car><ID>4</ID></Car>"),
            std::string::npos)
      << xml;
}

TEST_P(DBExtractTest, AKilledRequestStopsBeforeTheNextRow) {
  CreateVehicles(3);
  Prepare(Gram(CarsGram("Kind=\"MULTIPLE\"", "<Probe Name=\"Row\" Kill=\"1\"/>")));
  const IXMLCursor::Ref output = Document("<document/>");
  EXPECT_EQ(FailureOf([&] { gram->Process(output, output); }), "REQUEST_KILLED");
  EXPECT_EQ(Bare(XML(output)), "<document><CarS>" + Records(1, 1) + "</CarS></document>");
}

TEST_P(DBExtractTest, SkippedRowsWriteNothingAndDoNotCount) {
  CreateVehicles(5);
  Context().SetValue("Car_MAXROWS", "2");
  EXPECT_EQ(
      Extract(CarsGram("Kind=\"MULTIPLE\"",
                       "<SkipFetch>MAKE = 'Peugeot'</SkipFetch>"
                       "<Probe Name=\"Row\"/>")),
      "<document><CarS" + Attributes("0", 0, 2, 2, 2) + ">" + Records(2, 3) + "</CarS></document>");
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"Row", "Row"}));
  EXPECT_EQ(static_cast<TDBExtract&>(Instruction("Car")).Stats.Fetches, 3);
  Context().SetValue("Skipped", "Renault");
  EXPECT_EQ(Extract(CarsGram("", "<SkipFetch>MAKE = '{$Skipped}'</SkipFetch>")),
            "<document>" + Records(1, 1) + Records(3, 3) + "</document>");
}

// Conditions compare texts: a column's value compares with a quoted number, and an unquoted one
// stops the gram's preparation with the error naming the instruction and the condition.
TEST_P(DBExtractTest, ASkipFetchNumberIsQuoted) {
  CreateVehicles(3);
  EXPECT_EQ(Extract(CarsGram("", "<SkipFetch>ID = '2'</SkipFetch>")),
            "<document>" + Records(1, 1) + Records(3, 3) + "</document>");
  EXPECT_EQ(FailureOf([&] { Prepare(Gram(CarsGram("", "<SkipFetch>ID = 2</SkipFetch>"))); }),
            "TXMLInstruction.ParsePropertyEx - Error in Instruction: Car Expression: ID = 2\r\n"
            "Invalid class typecast");
}

// A statement that changes rows and answers some writes those rows as a SELECT's.
TEST_P(DBExtractTest, StatementsReturningTheRowsTheyChangedWriteThem) {
  Exec("CREATE TABLE " + table + " (id integer, label varchar(40))");
  EXPECT_EQ(Extract("<DBExtract Name=\"Car\" UpperCaseElements=\"YES\"><Statement>INSERT INTO "
                    "TABLE (id, label) VALUES (1, 'Prix été €'), (2, 'deux') RETURNING id, label"
                    "</Statement></DBExtract>"),
            "<document><Car><ID>1</ID><LABEL>Prix été €</LABEL></Car><Car><ID>2</ID>"
            "<LABEL>deux</LABEL></Car></document>");
  EXPECT_EQ(Extract("<DBExtract Name=\"Car\" UpperCaseElements=\"YES\"><Statement>DELETE FROM "
                    "TABLE WHERE id = 2 RETURNING label</Statement></DBExtract>"),
            "<document><Car><LABEL>deux</LABEL></Car></document>");
  EXPECT_EQ(Rows("SELECT id, label FROM " + table), (TRows{{"1", "Prix été €"}}));
}

TEST_P(DBExtractTest, ExceptionModeTakesTheValuesFromTheContext) {
  CreateVehicles(1);
  EXPECT_EQ(Extract(CarsGram("ExceptionMode=\"true\"")),
            "<document>" + Records(1, 1) + "</document>");
  Context().SetValue("ID", "from the context");
  Context().SetValue("MAKE", "Tesla");
  Context().SetValue("ZOLT_Exception", "Invalid price");
  EXPECT_EQ(Extract(CarsGram("ExceptionMode=\"TRUE\"")),
            "<document><Car><ID>from the context</ID><MAKE>Tesla</MAKE></Car></document>");
}

TEST_P(DBExtractTest, EveryColumnWriter) {
  Exec("CREATE TABLE " + table +
       " (id integer, multi varchar(100), single varchar(100), doc varchar(200), born varchar(20), "
       "price varchar(20), km varchar(20), label varchar(20), blank varchar(20), cdata varchar(20),"
       " plain varchar(20), loose varchar(20))");
  Exec("INSERT INTO " + table +
           " VALUES (1, :multi, :single, :doc, :born, :price, :km, :label, :blank, :cdata, "
           ":plain, :loose)",
       {"one\r\ntwo\nthree", "say \"hi\"\r\nit's C:\\",
        "<car><make>Golf</make><notes>a\nb</notes><km>12</km></car>", "24/12/2021", "1234,5", "42",
        "golf", "   ", "a<b", "x<y", "24/12/2021"});
  const std::string field = "<Field><Name>";
  const std::string xml = Extract(
      "<DBExtract Name=\"Car\" UpperCaseElements=\"YES\" TrimFieldValues=\"1\" "
      "ReplaceBlankValues=\"-\"><Statement>SELECT multi, single, doc, born, price, km, label, "
      "blank, cdata, plain, loose FROM TABLE</Statement><Fields>" +
      field + "MULTI</Name><Format>multiline</Format></Field>" + field +
      "SINGLE</Name><Format>SingleLine</Format></Field>" + field +
      "DOC</Name><Format>xml</Format><Select>/car</Select><Fields>" + field +
      "notes</Name><Type>MULTILINE</Type></Field>" + field +
      "km</Name><Type>INTEGER</Type><Format>%04d</Format></Field>" + field +
      "maker</Name><SourceField>make</SourceField></Field></Fields></Field>" + field +
      "BORN</Name><Type>DATE</Type></Field>" + field +
      "PRICE</Name><Type>FLOAT</Type><Format>%.2f</Format></Field>" + field +
      "KM</Name><Type>INTEGER</Type><CustomFormat>[%5d]</CustomFormat><Format>ignored</Format>"
      "</Field>" +
      field + "LABEL</Name><Type>VARCHAR</Type><Format>%-6s|</Format></Field>" + field +
      "CDATA</Name><Format>cdata</Format></Field>" + field +
      "LOOSE</Name><Format>%s!</Format></Field></Fields></DBExtract>");
  EXPECT_EQ(xml,
            "<document><Car><MULTI><LINE>one</LINE><LINE>two</LINE><LINE>three</LINE></MULTI>"
            "<SINGLE>say &amp;quot;hi&amp;quot;it&amp;#39;s C:\\\\</SINGLE>"
            "<car><make>Golf</make><km>0012</km><notes><LINE>a</LINE><LINE>b</LINE></notes>"
            "<maker>Golf</maker></car>"
            "<BORN>24/12/2021</BORN><PRICE>1234,50</PRICE><KM>[   42]</KM><LABEL>golf  |</LABEL>"
            "<BLANK>-</BLANK><CDATA><![CDATA[a<b]]></CDATA><PLAIN>x&lt;y</PLAIN>"
            "<LOOSE>24/12/2021</LOOSE></Car></document>");
  // The context takes the values as read (trimmed and replaced), not as formatted.
  EXPECT_EQ(Context().GetValue("KM"), "42");
  EXPECT_EQ(Context().GetValue("BLANK"), "-");
  EXPECT_EQ(Context().GetValue("maker"), "Golf");
  const IXMLCursor::Ref doc = Context().GetCursor("DOC");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->GetValue("make"), "Golf");
}

// A value holding characters that XML cannot carry reaches the answer, and the context, with
// '?' in their place, so that the answer stays well-formed.
TEST_P(DBExtractTest, ColumnsWriteOnlyCharactersOfTheAnswer) {
  Exec("CREATE TABLE " + table + " (note varchar(40))");
  Exec("INSERT INTO " + table + " VALUES (:note)", {"Prix\x01 \x1B"
                                                    "été €"});
  const std::string xml = Extract(
      "<DBExtract Name=\"Car\" UpperCaseElements=\"YES\"><Statement>SELECT note FROM TABLE"
      "</Statement></DBExtract>");
  EXPECT_EQ(xml, "<document><Car><NOTE>Prix? ?été €</NOTE></Car></document>");
  EXPECT_EQ(Context().GetValue("NOTE"), "Prix? ?été €");
}

// A column writes into the element of its name when the record has one: the element of an
// earlier column of the same name, or one that an XML column brought in.
TEST_P(DBExtractTest, AColumnReusesTheElementOfItsNameInTheRecord) {
  Exec("CREATE TABLE " + table +
       " (id integer, make varchar(20), doc varchar(100), label varchar(20))");
  Exec("INSERT INTO " + table + " VALUES (1, :make, :doc, :label)",
       {"Golf", "<CAR><MAKE>Polo</MAKE></CAR>", "x"});
  EXPECT_EQ(Extract("<DBExtract Name=\"Car\" UpperCaseElements=\"YES\"><Statement>SELECT id AS "
                    "n, make AS n, doc, label AS car, id FROM TABLE</Statement><Fields><Field>"
                    "<Name>DOC</Name><Format>XML</Format></Field></Fields></DBExtract>"),
            "<document><Car><N>Golf</N><CAR>x</CAR><ID>1</ID></Car></document>");
}

TEST_P(DBExtractTest, AnXMLColumnWhoseSelectFindsNothingStillReachesTheContext) {
  Exec("CREATE TABLE " + table + " (doc varchar(100))");
  Exec("INSERT INTO " + table + " VALUES ('<car><make>Golf</make></car>')");
  EXPECT_EQ(Extract("<DBExtract Name=\"Car\" UpperCaseElements=\"YES\"><Statement>SELECT doc FROM "
                    "TABLE</Statement><Fields><Field><Name>DOC</Name><Type>XML</Type><Select>/none"
                    "</Select></Field></Fields></DBExtract>"),
            "<document><Car></Car></document>");
  ASSERT_TRUE(Context().GetCursor("DOC"));
  EXPECT_EQ(Context().GetCursor("DOC")->GetValue("make"), "Golf");
  Exec("UPDATE " + table + " SET doc = '<car>'");
  EXPECT_NE(FailureOf([&] {
              Extract(
                  "<DBExtract Name=\"Car\" UpperCaseElements=\"YES\"><Statement>SELECT doc "
                  "FROM TABLE</Statement><Fields><Field><Name>DOC</Name><Format>XML</Format>"
                  "</Field></Fields></DBExtract>");
            }),
            "");
  EXPECT_NE(std::find(ErrorTrace().begin(), ErrorTrace().end(), "TDBExtract.DoProcess.ProcessXML"),
            ErrorTrace().end());
}

TEST_P(DBExtractTest, AnInjectionReturnsNoRowOrIsRefusedAndTheTableSurvives) {
  CreateVehicles(3);
  Context().SetValue("brand", "x' OR '1'='1");
  EXPECT_EQ(Extract("<DBExtract Name=\"Car\" UpperCaseElements=\"YES\"><Statement>SELECT id FROM "
                    "TABLE WHERE make = '{$brand}'</Statement></DBExtract>"),
            "<document></document>");
  Context().SetValue("brand", "x'; DROP TABLE TABLE; --");
  EXPECT_EQ(Extract("<DBExtract Name=\"Car\"><Statement>SELECT id FROM TABLE WHERE make = "
                    "'{$brand}'</Statement></DBExtract>"),
            "<document></document>");
  for (const char* sort : {"id; DROP TABLE x", "id UNION SELECT 1", "(SELECT 1)"}) {
    Context().SetValue("Sort", sort);
    EXPECT_EQ(FailureOf([&] {
                Extract(
                    "<DBExtract Name=\"Car\"><Statement>SELECT id FROM TABLE ORDER BY {$Sort}"
                    "</Statement></DBExtract>");
              }),
              "SQL macro {$Sort}: value is not a name or a number");
  }
  EXPECT_EQ(Rows("SELECT count(*) FROM " + table), (TRows{{"3"}}));
}

TEST_P(DBExtractTest, TheDataSourcesRowFilterDropsRows) {
  CreateVehicles(3);
  application.app.DataSourceFilters.Add("CARS=Sales.SkipRenault");
  std::vector<std::string> asked;
  gram->FindEventHandler = TFindEventHandlerEvent(
      [&](const std::string& module, const std::string& method) {
        asked.push_back(module + "." + method);
        return TRowFilterEvent(
                   [](IXMLContext* context, TDacQuery*, TWideStrings* fields, bool& skip) {
                     skip = context->GetValue(fields->Strings(0)) == "Renault";
                   },
                   nullptr, method)
            .ToMethod();
      },
      nullptr, "Find");
  EXPECT_EQ(Extract(CarsGram("DataSource=\"Cars\"", "<Filter><Field>make</Field></Filter>")),
            "<document>" + Records(1, 1) + Records(3, 3) + "</document>");
  EXPECT_EQ(asked, (std::vector<std::string>{"Sales.SkipRenault"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, DBExtractTest, kBackends, BackendCaseName);

// ---------------------------------------------------------------------------------------------
// The paging figures and the page list, without a database.

struct TFigureCase {
  const char* name;
  int startingRow, pageSize, rowCount;
  int currentPage, pageCount;
};

class PagingFigures : public ::testing::TestWithParam<TFigureCase> {};

TEST_P(PagingFigures, PageStartsAtPageSizeTimesPageMinusOne) {
  const TFigureCase& c = GetParam();
  EXPECT_EQ(TDBExtract::CurrentPage(c.startingRow, c.pageSize), c.currentPage);
  EXPECT_EQ(TDBExtract::PageCount(c.rowCount, c.pageSize), c.pageCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, PagingFigures,
                         ::testing::Values(TFigureCase{"LastPageOfTen", 90, 10, 100, 10, 10},
                                           TFigureCase{"PartialLastPage", 20, 10, 21, 3, 3},
                                           TFigureCase{"FirstPage", 0, 10, 0, 1, 1},
                                           TFigureCase{"PageSizeOne", 4, 1, 5, 5, 5},
                                           TFigureCase{"PageSizeZero", 3, 0, 2, 4, 2},
                                           TFigureCase{"NoLimit", 30, -1, 100, 1, 1},
                                           TFigureCase{"NegativeStart", -5, 10, 15, 1, 2}),
                         CaseName());

struct TPageListCase {
  const char* name;
  int pageCount, currentPage;
  bool fishEye;
  std::vector<int> pages;
};

class PageList : public ::testing::TestWithParam<TPageListCase> {};

TEST_P(PageList, ListsThePagesAroundTheCurrentOne) {
  const TPageListCase& c = GetParam();
  EXPECT_EQ(TDBExtract::PageList(c.pageCount, c.currentPage, c.fishEye), c.pages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageList,
    ::testing::Values(
        TPageListCase{"Middle", 20, 10, true, {1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 17, 18, 19, 20}},
        TPageListCase{"NearTheEnd", 20, 18, true, {1, 2, 3, 15, 16, 17, 18, 19, 20}},
        TPageListCase{
            "NearTheStartDropsNoPage", 20, 6, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 18, 19, 20}},
        TPageListCase{
            "GapAfterThree", 20, 8, true, {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 17, 18, 19, 20}},
        TPageListCase{"SixPagesEachOnce", 6, 4, true, {1, 2, 3, 4, 5, 6}},
        TPageListCase{"FewPages", 5, 5, true, {1, 2, 3, 4, 5}},
        TPageListCase{"WithoutFishEye", 8, 1, false, {1, 2, 3, 4, 5, 6, 7, 8}}),
    CaseName());

}  // namespace
}  // namespace zolt::testsupport
