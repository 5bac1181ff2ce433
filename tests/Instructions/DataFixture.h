#pragma once
// The data instructions' tests: a gram test over one real data source named CARS, on each of
// the three databases users have: a SQLite file through ADO (no server), the PostgreSQL test
// server (label postgres) and the MariaDB test server (label mysql). Each test has a scratch
// table of its own, named after the test, filled with the sample vehicles on request. The
// regional settings are pinned to dd/mm/yyyy hh:nn:ss and ','.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Data/MySQL/MyServer.h"
#include "tests/Data/PostgreSQL/PgServer.h"
#include "tests/Server/InstructionFixture.h"
#include "tests/support/Backends.h"
#include "tests/support/CaseName.h"
#include "tests/support/QueryRows.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {

// A document's XML without its declaration and line breaks, empty elements written as a start
// and an end tag, as the tests write their expectations.
inline std::string Bare(std::string xml) {
  if (xml.starts_with("<?xml")) xml.erase(0, xml.find("?>") + 2);
  xml.erase(std::remove(xml.begin(), xml.end(), '\n'), xml.end());
  return std::regex_replace(xml, std::regex("<(\\w+)((?: \\w+=\"[^\"]*\")*)/>"), "<$1$2></$1>");
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class DataTest : public InstructionTest, public ::testing::WithParamInterface<TBackend> {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    platform::os::SetSystemRegionalSettings({});
    ZOLT_REQUIRE_BACKEND(GetParam());
    switch (GetParam()) {
      case TBackend::SQLite: {
        db.SetMiddleware("ADO");
        TWideStrings params;
        params.Add("ConnectionString=" +
                   platform::ado::ComposeConnectionString(
                       {{"Provider", "SQLite3"}, {"Database", folder / "cars.db"}}));
        db.SetParams(params);
        break;
      }
      case TBackend::PostgreSQL:
        SetUpPgDatabase(db);
        break;
      case TBackend::MariaDB: {
        db.SetMiddleware("MySQL");
        TWideStrings params;
        params.SetCommaText(MyParams());
        db.SetParams(params);
        break;
      }
    }
    db.SetName("CARS");
    db.Open();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    table = "t_" + std::to_string(std::hash<std::string>{}(name) % 100000000);
    Exec("DROP TABLE IF EXISTS " + table);
    collection->Databases.push_back(&db);
  }
  void TearDown() override {
    if (db.GetConnected()) {
      Exec("DROP TABLE IF EXISTS " + table);
      db.Close();
    }
    InstructionTest::TearDown();
  }

  // The sample vehicles: id, make, model, price, km, first_reg, note.
  void CreateVehicles(int rows = 3) {
    const std::string date = GetParam() == TBackend::SQLite ? "text" : "date";
    const std::string money = GetParam() == TBackend::SQLite ? "real" : "numeric(10,2)";
    Exec("CREATE TABLE " + table + " (id integer primary key, make varchar(40), model " +
         "varchar(40), price " + money + ", km integer, first_reg " + date +
         ", note varchar(200))");
    static const char* const makes[] = {"Peugeot", "Renault", "Volkswagen", "Citroen", "Fiat"};
    for (int i = 1; i <= rows; ++i)
      Exec("INSERT INTO " + table +
               " (id, make, model, price, km, first_reg, note) VALUES (:id, :make, :model, "
               ":price, :km, :first_reg, :note)",
           {std::to_string(i), makes[(i - 1) % 5], "Model " + std::to_string(i),
            std::to_string(1000 * i) + ",5", std::to_string(10000 * i),
            "0" + std::to_string(i % 9 + 1) + "/03/2020", ""},
           {"id=INTEGER", "price=FLOAT", "km=INTEGER", "first_reg=DATE"});
  }

  // Runs a statement with values bound by position; types are name=type items.
  void Exec(const std::string& sql, const std::vector<std::string>& values = {},
            const std::vector<std::string>& types = {}) {
    TDacQuery query;
    query.SetName("Exec");
    query.SetDatabase(&db);
    query.SQL().SetText(sql);
    for (const std::string& type : types) query.ParamTypes().Add(type);
    query.Prepare();
    for (size_t i = 0; i < values.size(); ++i)
      query.SetParamNoAsString(static_cast<int>(i), values[i]);
    query.ExecSQL();
  }
  TRows Rows(const std::string& sql) { return QueryRows(db, sql); }
  // The gram text of one instruction element inside <Gram>, with every "TABLE" of it replaced by
  // the scratch table's name.
  std::string Gram(std::string instructions) const {
    for (size_t at = instructions.find("TABLE"); at != std::string::npos;
         at = instructions.find("TABLE", at + table.size()))
      instructions.replace(at, 5, table);
    return "<Gram>" + instructions + "</Gram>";
  }
  // Runs the gram on an output document <document/>; returns its XML.
  std::string RunGram(const IXMLCursor::Ref& input = nullptr) {
    const IXMLCursor::Ref output = Document("<document/>");
    gram->Process(input ? input : output, output);
    return XML(output);
  }
  TempFolder folder;
  TDacDatabase db;
  std::string table;

 private:
  BackendServer server_{GetParam()};
};

}  // namespace zolt::testsupport
