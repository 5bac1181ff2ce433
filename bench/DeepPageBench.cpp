// A DBExtract page of 50 rows (id, label, price, registration date) at the start of a result
// and at rows 90,001-90,050, on tables of 100,000 and 1,000,000 rows, in SQLite (ADO, by the
// SQLite provider and, as database sqlite-odbc, by the SQLite ODBC driver on the same file),
// PostgreSQL and MariaDB: the median time of one page and the process's peak resident memory.
// Each case runs in a process of its own, so that its peak is its own. Beside the deep page, the
// same rows asked of the database by LIMIT and OFFSET in the statement: what its own skipping
// costs, the deep page's ratio to it (the median of the ratios of pairs run one after the other
// in the deep page's process, after its peak is read), whether that meets the goal (at most 1.2
// times) and the machine's load average (one minute) when the case ended.
//
// Figures here (Release build, three runs in a row, load average 5.6, 2.2 and 1.4 at the first
// case's end and 2.2, 1.4 and 1.1 at the last), the deep page at rows 90,001-90,050 as times the
// same rows asked by OFFSET, paired (100,000 rows; 1,000,000 rows):
//   sqlite (provider)  0.99, 1.07, 0.96; 1.01, 0.97, 0.99   (2-4 ms a page)
//   mysql (MariaDB)    1.00, 1.01, 0.99; 1.00, 0.99, 1.00   (13-23 ms a page)
//   postgres           1.08, 1.10, 1.10; 1.11, 1.09, 1.08   (10-13 ms a page)
//   sqlite-odbc        29-33; 250-262: the ODBC driver reads the whole result when the
//                      statement runs (110-129 ms; 668-1,117 ms), the first page as much
// Every deep page of the three meets the goal in the three runs. The first page on PostgreSQL
// takes 0.39-0.65 ms (0.69-1.18 before its cursor fetched no more rows than the page). Peak
// memory stays 16-21 MiB for every deep page of the three (35 and 199 MiB by ODBC). Before the
// pairs, the OFFSET page ran in a process of its own after the deep page's, and PostgreSQL's
// ratio moved between 0.95 and 1.83 from run to run with its OFFSET page's own time.
//
//   scripts/services start && set -a && . "$ZOLT_SERVICES_DIR/env" && set +a
//   build-bench/bench/bench_deep_page            (every case, as a table)
//   build-bench/bench/bench_deep_page DATABASE ROWS STARTINGROW   (one case: ms, KiB, OFFSET ms,
//                                                                   the paired ratio)
//   build-bench/bench/bench_deep_page small DATABASE   (microseconds of a one-row SELECT by id)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Instructions/InstructionSet.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/ado/ConnectionString.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/CollectionDouble.h"

namespace {

using namespace zolt;
using platform::automation::MakeRef;

constexpr int kPageSize = 50;
constexpr int kRuns = 21;
// A deep page costs at most this many times the same rows asked by OFFSET in the statement.
constexpr double kGoal = 1.2;

void Exec(TDacDatabase& db, const std::string& sql) {
  TDacQuery query;
  query.SetDatabase(&db);
  query.SQL().SetText(sql);
  query.ExecSQL();
}

int Count(TDacDatabase& db, const std::string& table) {
  try {
    TDacQuery query;
    query.SetDatabase(&db);
    query.SQL().SetText("SELECT COUNT(*) FROM " + table);
    query.Open();
    const int rows = std::atoi(query.GetFieldNoAsString(0).c_str());
    query.Close();
    return rows;
  } catch (const Exception&) {
    return -1;
  }
}

std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

bool IsSqlite(const std::string& kind) { return kind.starts_with("sqlite"); }

void Connect(TDacDatabase& db, const std::string& kind) {
  db.SetName("BENCH");
  TWideStrings params;
  if (IsSqlite(kind)) {
    db.SetMiddleware("ADO");
    std::vector<platform::ado::ConnectionStringItem> items{{"Provider", "SQLite3"}};
    if (kind == "sqlite-odbc") items = {{"Provider", "MSDASQL"}, {"Driver", "SQLite3"}};
    items.push_back({"Database", std::filesystem::temp_directory_path() / "zolt-deep-page.db"});
    params.Add("ConnectionString=" + platform::ado::ComposeConnectionString(items));
    db.SetParams(params);
  } else if (kind == "postgres") {
    db.SetMiddleware("POSTGRESQL");
    for (const char* key : {"host", "port", "dbname", "user", "password"})
      db.Params().SetValues(key, Env(std::string("ZOLT_PG_") + WideUpperCase(key)));
  } else {
    db.SetMiddleware("MySQL");
    for (const char* key : {"Host", "Port", "Database", "User", "Password"})
      db.Params().SetValues(key, Env(std::string("ZOLT_MYSQL_") + WideUpperCase(key)));
  }
  db.Open();
}

// The table of rows rows, made once and kept between runs.
std::string Table(TDacDatabase& db, const std::string& kind, int rows) {
  const std::string table = "zolt_bench_deep_" + std::to_string(rows);
  if (Count(db, table) == rows) return table;
  Exec(db, "DROP TABLE IF EXISTS " + table);
  const std::string money = IsSqlite(kind) ? "real" : "numeric(10,2)";
  Exec(db, "CREATE TABLE " + table + " (id integer primary key, label varchar(60), price " + money +
               ", first_reg " + (IsSqlite(kind) ? "text" : "date") + ")");
  const std::string series =
      kind == "postgres"
          ? "SELECT g, 'Véhicule n°' || g || ' à 9 990 €', g * 1.25, date '2020-01-01' + g % 900 "
            "FROM generate_series(1, " +
                std::to_string(rows) + ") g"
      : IsSqlite(kind)
          ? "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < " +
                std::to_string(rows) +
                ") SELECT g, 'Véhicule n°' || g || ' à 9 990 €', g * 1.25, "
                "date('2020-01-01', '+' || (g % 900) || ' days') FROM s"
          : "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < " +
                std::to_string(rows) +
                ") SELECT g, CONCAT('Véhicule n°', g, ' à 9 990 €'), g * 1.25, "
                "DATE_ADD('2020-01-01', INTERVAL g % 900 DAY) FROM s";
  if (kind == "mysql") Exec(db, "SET SESSION max_recursive_iterations = 10000000");
  Exec(db, "INSERT INTO " + table + " (id, label, price, first_reg) " + series);
  return table;
}

// The milliseconds of runs, their median: what the other loads of a shared machine move least.
double Median(std::vector<double> runs) {
  std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
  return runs[runs.size() / 2];
}

template <class Run>
double Milliseconds(const Run& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// One case in this process: prints the milliseconds of the page from startingRow on and the
// peak resident KiB after its runs; for a deep page also the milliseconds of the same rows asked
// by OFFSET in the statement and the median ratio of the two, each pair run one after the other,
// so that a change in the machine's load or the database's caches falls on both alike.
int RunCase(const std::string& kind, int rows, int startingRow) {
  InstructionSet::RegisterInstructionClasses();
  XMLUtils::StartClock();
  testsupport::ScopedApplication application;
  const auto collection = MakeRef<testsupport::TCollectionDouble>();
  TDacDatabase db;
  Connect(db, kind);
  const std::string table = Table(db, kind, rows);
  collection->Databases.push_back(&db);
  collection->Request = MakeRef<TXMLRequest>(nullptr, nullptr);
  collection->Request->Context()->SetValue("Row_MAXROWS", std::to_string(kPageSize));
  // A gram of the page, by DBExtract's paging or, with bySql, by the statement's own skipping of
  // the rows (the page and the row after it, which tells whether more follow).
  std::vector<TXMLGram*> grams;
  const auto pageOf = [&](bool bySql) {
    const std::string skip =
        bySql ? " LIMIT " + std::to_string(kPageSize + 1) + " OFFSET " + std::to_string(startingRow)
              : "";
    const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
    document->LoadXML(
        "<Gram><DBExtract Name=\"Row\" Kind=\"MULTIPLE\"><Statement>SELECT id, label, "
        "price, first_reg FROM " +
        table + " ORDER BY id" + skip + "</Statement></DBExtract></Gram>");
    auto* gram = grams.emplace_back(new TXMLGram());
    gram->SetXMLServiceName("Bench");
    gram->Prepare(collection.get(), document);
    const std::string starting = std::to_string(bySql ? 0 : startingRow);
    return [&collection, gram, starting] {
      collection->Request->Context()->SetValue("Row_STARTINGROW", starting);
      const IXMLCursor::Ref output = MakeRef<TXMLCursor>();
      output->LoadXML("<document/>");
      gram->Process(output, output);
      return output;
    };
  };
  const auto page = pageOf(false);
  if (const IXMLCursor::Ref first = page();
      first->Select("/document/RowS/Row")->Count() != kPageSize) {
    std::fprintf(stderr, "the page has not %d rows: %s\n", kPageSize,
                 first->XML().substr(0, 400).c_str());
    return 1;
  }
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) runs.push_back(Milliseconds(page));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double offsetMs = 0, ratio = 0;
  if (startingRow > 0) {
    const auto byOffset = pageOf(true);
    byOffset();
    std::vector<double> offsetRuns, ratios;
    for (int run = 0; run < kRuns; ++run) {
      const double deep = Milliseconds(page);
      offsetRuns.push_back(Milliseconds(byOffset));
      ratios.push_back(deep / offsetRuns.back());
    }
    offsetMs = Median(offsetRuns);
    ratio = Median(ratios);
  }
  for (TXMLGram* gram : grams) gram->Destroy();
  std::printf("%.2f %ld %.2f %.3f\n", Median(runs), usage.ru_maxrss, offsetMs, ratio);
  return 0;
}

// A small query's cost: one row by its id, prepared once, run and read kSmallRuns times.
int RunSmall(const std::string& kind) {
  constexpr int kSmallRuns = 5000;
  TDacDatabase db;
  Connect(db, kind);
  TDacQuery query;
  query.SetDatabase(&db);
  query.SQL().SetText("SELECT id, label, price, first_reg FROM " + Table(db, kind, 100000) +
                      " WHERE id = :id");
  query.Prepare();
  size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int run = 0; run < kSmallRuns; ++run) {
    query.SetParamAsString("id", std::to_string(run % 1000 + 1));
    query.Open();
    for (int i = 0; i < query.GetFieldCount(); ++i) bytes += query.GetFieldNoAsString(i).size();
    query.Close();
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      kSmallRuns;
  std::printf("%.2f us (%zu bytes read)\n", us, bytes);
  return 0;
}

// Runs one case in a child process; false when it failed.
bool Measure(const char* self, const std::string& kind, int rows, int startingRow, double& ms,
             long& kib, double& offsetMs, double& ratio) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    const std::string rowsText = std::to_string(rows), startText = std::to_string(startingRow);
    execl(self, self, kind.c_str(), rowsText.c_str(), startText.c_str(), nullptr);
    _exit(127);
  }
  close(pipeEnds[1]);
  char text[128] = {};
  const ssize_t read = ::read(pipeEnds[0], text, sizeof text - 1);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return read > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text, "%lf %ld %lf %lf", &ms, &kib, &offsetMs, &ratio) == 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return RunCase(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "small") return RunSmall(argv[2]);
  std::printf("%-11s %9s %8s %10s %10s %8s %9s %10s %9s %5s %6s\n", "database", "rows", "first",
              "ms", "peak MiB", "x time", "x memory", "OFFSET ms", "x OFFSET", "goal", "load");
  for (const char* kind : {"sqlite", "sqlite-odbc", "postgres", "mysql"})
    for (const int rows : {100000, 1000000}) {
      double firstMs = 0, ms = 0, offsetMs = 0, ratio = 0, unused = 0;
      long firstKib = 0, kib = 0;
      if (!Measure(argv[0], kind, rows, 0, firstMs, firstKib, unused, unused) ||
          !Measure(argv[0], kind, rows, 90000, ms, kib, offsetMs, ratio)) {
        std::printf("%-11s %9d failed\n", kind, rows);
        continue;
      }
      double load = 0;
      getloadavg(&load, 1);
      std::printf("%-11s %9d %8d %10.2f %10.1f\n", kind, rows, 1, firstMs, firstKib / 1024.0);
      std::printf("%-11s %9d %8d %10.2f %10.1f %8.2f %9.2f %10.2f %9.2f %5s %6.1f\n", kind, rows,
                  90001, ms, kib / 1024.0, ms / firstMs, static_cast<double>(kib) / firstKib,
                  offsetMs, ratio, ratio <= kGoal ? "met" : "over", load);
    }
  return 0;
}
