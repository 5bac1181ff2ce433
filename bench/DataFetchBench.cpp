// Fetching 100,000 rows of five columns (integer, text, numeric, timestamp, boolean) as text:
// through TDacQuery (binary results decoded per type) against a bare libpq loop that fetches the
// same rows in text format and copies each value into a std::string. Both run side by side;
// the ratio of their times is printed at the end. Beside them, the small SELECT of a page's
// lookups: five rows by key, with and without a LIMIT of its own, prepared once.
//
//   scripts/services start && set -a && . "$ZOLT_SERVICES_DIR/env" && set +a
//   build-bench/bench/bench_data_fetch
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"
#include "Source/Data/PostgreSQL/LibPQ.h"

namespace {

using namespace zolt;
using PostgreSQL::LibPQ;

// Both full-fetch benchmarks run this text, so their times compare the same rows; the small SELECT
// appends its WHERE to it and reads t as field 1.
constexpr const char* kSelect = "SELECT i, t, n, ts, b FROM zolt_bench_fetch";

// An unset variable reads as empty, since building a std::string from getenv's null would be
// undefined.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Each key serves twice: as the parameter's name and, in upper case, as the end of its variable,
// so "host" is read from ZOLT_PG_HOST. The parameters are set before Open, which connects with
// them.
void SetUpDatabase(TDacDatabase& db) {
  db.SetName("Bench");
  db.SetMiddleware("POSTGRESQL");
  for (const char* key : {"host", "port", "dbname", "user", "password"}) {
    std::string var = std::string("ZOLT_PG_") + key;
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    for (char& c : var) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    db.Params().SetValues(key, Env(var.c_str()));
  }
  db.Open();
}

void Exec(TDacDatabase& db, const std::string& sql) {
  TDacQuery query;
  query.SetDatabase(&db);
  query.SQL().SetText(sql);
  query.ExecSQL();
}

// The table, made once per run.
TDacDatabase& Database() {
  // The static's initializer runs at the first call, outside the timed loops. The object is not
  // deleted, so the connection stays usable for later benchmarks.
  static TDacDatabase* db = [] {
    auto* d = new TDacDatabase();
    SetUpDatabase(*d);
    // A table left by an earlier run would make the CREATE fail.
    Exec(*d, "DROP TABLE IF EXISTS zolt_bench_fetch");
    // Row g = 2 holds 2, 'row number 2', 2.50, 2024-01-01 00:02 and true. A colon opens a
    // parameter in the query's text, as in :low below, so the two colons of PostgreSQL's cast are
    // each doubled.
    Exec(*d,
         "CREATE TABLE zolt_bench_fetch AS SELECT g AS i, 'row number ' || g AS t, "
         "(g * 1.25)::::numeric(12,2) AS n, timestamp '2024-01-01' + g * interval '1 minute' AS "
         "ts, g % 2 = 0 AS b FROM generate_series(1, 100000) g");
    // Lets the small SELECT find its five rows by key instead of scanning the table.
    Exec(*d, "CREATE INDEX ON zolt_bench_fetch (i)");
    return d;
  }();
  return *db;
}

// Preparing stays outside the timed loop; each iteration pays for opening, reading all fields as
// text and closing.
void BM_TDacQueryFetch(benchmark::State& state) {
  if (Env("ZOLT_PG_PORT").empty()) return state.SkipWithError("no PostgreSQL test server");
  TDacDatabase& db = Database();
  TDacQuery query;
  query.SetName("Fetch");
  query.SetDatabase(&db);
  query.SQL().SetText(kSelect);
  query.Prepare();
  for (auto _ : state) {
    size_t bytes = 0;
    query.Open();
    const int columns = query.GetFieldCount();
    while (!query.GetEOF()) {
      for (int c = 0; c < columns; ++c) {
        std::string value = query.GetFieldNoAsString(c);
        bytes += value.size();
        // Keeps the compiler from dropping the string whose making is being measured.
        benchmark::DoNotOptimize(value);
      }
      query.Next();
    }
    query.Close();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_TDacQuerySmallSelect(benchmark::State& state) {
  if (Env("ZOLT_PG_PORT").empty()) return state.SkipWithError("no PostgreSQL test server");
  TDacDatabase& db = Database();
  TDacQuery query;
  query.SetName("Small");
  query.SetDatabase(&db);
  // The range already holds five rows, so LIMIT 5 changes the statement but not its result.
  query.SQL().SetText(std::string(kSelect) + " WHERE i BETWEEN :low AND :high ORDER BY i" +
                      (state.range(0) ? " LIMIT 5" : ""));
  query.Prepare();
  int low = 1;
  for (auto _ : state) {
    query.SetParamNoAsString(0, std::to_string(low));
    query.SetParamNoAsString(1, std::to_string(low + 4));
    // Moves the key between runs: 1, 18, 35 and so on. The highest value is 98999 + 17 = 99016,
    // whose range ends at 99020, so five rows are always found within the 100,000.
    low = low % 99000 + 17;
    query.Open();
    size_t bytes = 0;
    for (; !query.GetEOF(); query.Next()) bytes += query.GetFieldNoAsString(1).size();
    query.Close();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_BareLibpqTextFetch(benchmark::State& state) {
  if (Env("ZOLT_PG_PORT").empty()) return state.SkipWithError("no PostgreSQL test server");
  // Called only to make the table; the fetch uses a connection of its own.
  Database();
  const LibPQ& pq = LibPQ::Get();
  const std::string conninfo = "host=" + Env("ZOLT_PG_HOST") + " port=" + Env("ZOLT_PG_PORT") +
                               " dbname=" + Env("ZOLT_PG_DBNAME") + " user=" + Env("ZOLT_PG_USER") +
                               " password='" +
                               [] {
                                 std::string quoted;
                                 for (char c : Env("ZOLT_PG_PASSWORD")) {
                                   // Inside a quoted conninfo value, libpq wants a backslash
                                   // before a quote or backslash: a'b becomes a\'b.
                                   if (c == '\'' || c == '\\') quoted += '\\';
                                   quoted += c;
                                 }
                                 return quoted;
                               }() +
                               "'";
  PostgreSQL::TPGconnPtr connection(pq.PQconnectdb(conninfo.c_str()));
  if (pq.PQstatus(connection.get()) != CONNECTION_OK)
    return state.SkipWithError(pq.PQerrorMessage(connection.get()));
  for (auto _ : state) {
    size_t bytes = 0;
    // The last argument, 0, asks for text format. The result is freed within each iteration, so
    // its release is timed too.
    PostgreSQL::TPGresultPtr result(
        pq.PQexecParams(connection.get(), kSelect, 0, nullptr, nullptr, nullptr, nullptr, 0));
    const int rows = pq.PQntuples(result.get());
    const int columns = pq.PQnfields(result.get());
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        std::string value(pq.PQgetvalue(result.get(), r, c),
                          static_cast<size_t>(pq.PQgetlength(result.get(), r, c)));
        bytes += value.size();
        benchmark::DoNotOptimize(value);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_BareLibpqTextFetch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TDacQueryFetch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TDacQuerySmallSelect)
    ->ArgName("limit")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// Prints the runs as usual and, at the end, TDacQuery's time over the bare loop's (the medians
// when the run has repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // The name without arguments or the MinTime suffix, so Finalize can look it up by the plain
      // function name. Both limit cases share one entry, which the ratio does not use.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
      } else {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto& times = medians_.empty() ? times_ : medians_;
    const auto bare = times.find("BM_BareLibpqTextFetch");
    const auto dac = times.find("BM_TDacQueryFetch");
    // A benchmark that was filtered out or skipped has no entry, and then no ratio is printed.
    // Both times are in milliseconds: 60 over 40 prints 1.5.
    if (bare != times.end() && dac != times.end())
      std::cout << "TDacQuery / bare libpq: " << dac->second / bare->second << "\n";
  }

 private:
  std::map<std::string, double> times_, medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
