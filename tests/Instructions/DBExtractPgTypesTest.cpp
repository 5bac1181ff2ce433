// DBExtract over PostgreSQL columns of every kind of type: each value reads as the server's own
// text of it, and the answer stays well-formed XML.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/os/AsciiCase.h"

#include "Source/Instructions/DBExtract.h"
#include "tests/Instructions/DataFixture.h"

namespace zolt::testsupport {
namespace {

struct TColumnCase {
  const char* Name;
  const char* Type;
  const char* Value;  // a SQL literal of the type
  const char* Shown;  // the text psql shows for it
};

// Types the driver reads from their binary form, and types it leaves to the server.
const TColumnCase kColumns[] = {
    {"u", "uuid", "'A0EEBC99-9c0b-4ef8-bb6d-6bb9bd380a11'", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
    {"ip", "inet", "'192.168.0.1/24'", "192.168.0.1/24"},
    {"ip6", "inet", "'0:0::1'", "::1"},
    {"net", "cidr", "'10.1/16'", "10.1.0.0/16"},
    {"mac", "macaddr", "'08-00-2B-01-02-03'", "08:00:2b:01:02:03"},
    {"mac8", "macaddr8", "'08:00:2b:01:02:03:04:05'", "08:00:2b:01:02:03:04:05"},
    {"j", "json", "'{\"prix\": \"12,50 €\", \"été\": [1, 2]}'",
     "{\"prix\": \"12,50 €\", \"été\": [1, 2]}"},
    {"jb", "jsonb", "'{\"été\": true, \"prix\":\"12,50 €\"}'",
     "{\"prix\": \"12,50 €\", \"été\": true}"},
    {"ints", "int4[]", "ARRAY[1, -2, 3]", "{1,-2,3}"},
    {"texts", "text[]", "ARRAY['Prix été', '€', NULL]", "{\"Prix été\",€,NULL}"},
    {"grid", "int8[]", "'{{1,2},{3,4}}'", "{{1,2},{3,4}}"},
    {"span", "interval", "'1 year 2 months 3 days 04:05:06.5'", "1 year 2 mons 3 days 04:05:06.5"},
    {"pt", "point", "'(1.5,-2)'", "(1.5,-2)"},
    {"box", "box", "'((0,0),(1,1))'", "(1,1),(0,0)"},
    {"r", "int4range", "'[1,9]'", "[1,10)"},
    {"ts", "tsvector", "'été prix'", "'prix' 'été'"},
    {"bits", "bit(4)", "B'1010'", "1010"},
    {"vbits", "varbit", "B'101'", "101"},
    {"x", "xml", "'<a>é</a>'", "<a>é</a>"},
    {"c", "char(4)", "'ab'", "ab  "},
    {"nm", "name", "'Prix'", "Prix"},
    {"o", "oid", "4294967295", "4294967295"},
};

class DBExtractPgTypes : public DataTest {};

TEST_P(DBExtractPgTypes, EveryColumnReadsAsTheServersTextAndTheAnswerIsWellFormed) {
  std::string columns, values;
  for (const TColumnCase& c : kColumns) {
    columns += std::string(columns.empty() ? "" : ", ") + c.Name + " " + c.Type;
    values += std::string(values.empty() ? "" : ", ") + c.Value;
  }
  Exec("CREATE TABLE " + table + " (" + columns + ")");
  Exec("INSERT INTO " + table + " VALUES (" + values + ")");

  Prepare(Gram("<DBExtract Name=\"Row\"><Statement>SELECT * FROM TABLE</Statement></DBExtract>"));
  const std::string xml = RunGram();
  const std::string file = folder / "answer.xml";
  std::ofstream(file, std::ios::binary) << xml;
  EXPECT_EQ(std::system(("xmllint --noout '" + file + "' 2>/dev/null").c_str()), 0) << xml;
  const IXMLCursor::Ref record = Document(xml)->Select("Row");
  ASSERT_TRUE(record);
  for (const TColumnCase& c : kColumns)
    EXPECT_EQ(record->GetValue(platform::os::AsciiUpperCase(c.Name)), c.Shown) << c.Type;
}

INSTANTIATE_TEST_SUITE_P(Databases, DBExtractPgTypes, ::testing::Values(TBackend::PostgreSQL),
                         BackendCaseName);

}  // namespace
}  // namespace zolt::testsupport
