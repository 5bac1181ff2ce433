// Two service instructions beside the bare libraries doing the same work.
//
// Search: CIExtract over a catalogue of 10,000 text documents, a five-word search whose first
// hits come at depth 2 (three tries), 20 rows written; the baseline runs the same three FTS5
// MATCH expressions through sqlite3 on the same catalogue file, with the same join and order,
// reading the same columns. The catalogue is built once, before the timing.
//
// Chart: a 400 x 250 bar chart of 1,000 points read from the output document and encoded as
// JPEG; the baseline fills the background and draws the same 1,000 rectangles with cairo and
// encodes the surface with libjpeg's defaults.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Instructions/CIExtract.h"
#include "Source/Instructions/InstructionSet.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/chart/LibJpeg.h"
#include "platform/search/Restriction.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/CollectionDouble.h"

namespace {

using namespace zolt;
using platform::automation::MakeRef;

constexpr int kDocuments = 10000;
constexpr int kPoints = 1000;
const char* const kWords[] = {"peugeot",  "renault",     "citroen",       "diesel",
                              "essence",  "break",       "berline",       "garantie",
                              "occasion", "kilometrage", "automatique",   "manuelle",
                              "toit",     "cuir",        "climatisation", "jantes"};
// Three words the documents hold and two they never do: hits first at depth 2.
const char* const kSearch = "diesel garantie cuir zzxqa wwvqb";

std::string Folder() {
  static const std::string folder = [] {
    const std::string path = std::filesystem::temp_directory_path() / "zolt-bench-search";
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path + "/docs");
    unsigned seed = 12345;
    for (int i = 0; i < kDocuments; ++i) {
      std::ofstream file(path + "/docs/car" + std::to_string(i) + ".txt");
      file << "Annonce " << i << "\n";
      for (int w = 0; w < 40; ++w) {
        seed = seed * 1103515245 + 12345;
        file << kWords[(seed >> 16) % std::size(kWords)] << ' ';
      }
    }
    return path;
  }();
  return folder;
}

struct TSearchSetup {
  testsupport::ScopedApplication application;
  platform::automation::Ref<testsupport::TCollectionDouble> collection =
      MakeRef<testsupport::TCollectionDouble>();
  TXMLGram* gram = new TXMLGram();

  TSearchSetup() {
    application.app.RootPath = Folder() + "/";
    application.app.InitParams = MakeRef<TXMLHashMap>();
    application.app.InitParams->SetValue("ZOLT_SearchRoots", "/docs=docs");
    application.app.InitParams->SetValue("ZOLT_SearchRescan", "1000000");
    collection->Request = MakeRef<TXMLRequest>(nullptr, nullptr);
    collection->Request->Context()->SetValue("CIRestriction", kSearch);
    const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
    document->LoadXML(
        "<Gram><CIExtract Name=\"Search\" MaxRows=\"20\"><Fields><Field><Name>Title</Name>"
        "</Field><Field><Name>VPath</Name></Field><Field><Name>Rank</Name></Field></Fields>"
        "</CIExtract></Gram>");
    gram->SetXMLServiceName("Bench");
    gram->Prepare(collection.get(), document);
  }
  ~TSearchSetup() { gram->Destroy(); }
  void Run() {
    const IXMLCursor::Ref output = MakeRef<TXMLCursor>();
    output->LoadXML("<Output/>");
    gram->Process(output, output);
    benchmark::DoNotOptimize(output.get());
  }
};

void CIExtractSearch(benchmark::State& state) {
  XMLUtils::StartClock();
  TSearchSetup setup;
  setup.Run();  // builds the catalogue
  for (auto _ : state) setup.Run();
}
BENCHMARK(CIExtractSearch)->Unit(benchmark::kMillisecond);

void BareSqliteSearch(benchmark::State& state) {
  {
    XMLUtils::StartClock();
    TSearchSetup setup;
    setup.Run();  // the same catalogue
  }
  TWideStrings words;
  TCIExtract::SplitWords(kSearch, words);
  std::vector<std::string> matches;
  for (int depth = 0; depth <= 2; ++depth) {
    TWideStrings groups;
    TCIExtract::BuildGroups(words, depth, TCIExtract::TTerms::Searched, groups);
    std::string restriction;
    for (int i = 0; i < groups.Count(); ++i)
      restriction += (i ? " | (" : "(") + groups.Strings(i) + ")";
    matches.push_back(platform::search::TranslateRestriction(restriction));
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2((Folder() + "/Search/catalog.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "WITH m AS MATERIALIZED (SELECT rowid AS id, bm25(fts) AS score FROM fts "
                     "WHERE fts MATCH ?1) SELECT f.DocTitle, f.vpath, m.score, min(m.score) OVER "
                     "() FROM m JOIN files f ON f.id = m.id ORDER BY m.score LIMIT 40",
                     -1, &select, nullptr);
  for (auto _ : state) {
    for (const std::string& match : matches) {
      sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_STATIC);
      while (sqlite3_step(select) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
        benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
      }
      sqlite3_reset(select);
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}
BENCHMARK(BareSqliteSearch)->Unit(benchmark::kMillisecond);

std::string PointsXML() {
  std::string xml = "<Output>";
  for (int i = 0; i < kPoints; ++i)
    xml += "<Row><X>" + std::to_string(i) + "</X><Y>" + std::to_string((i * 37) % 100 + 1) +
           "</Y></Row>";
  return xml + "</Output>";
}

void ChartInstruction(benchmark::State& state) {
  XMLUtils::StartClock();
  testsupport::ScopedApplication application;
  const auto collection = MakeRef<testsupport::TCollectionDouble>();
  collection->Request = MakeRef<TXMLRequest>(nullptr, nullptr);
  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  document->LoadXML(
      "<Gram><Chart Name=\"Chart\"><View3D>False</View3D><Legend.Visible>False</Legend.Visible>"
      "<Series><Name>S</Name><Kind>BAR</Kind><Select>/Output/Row</Select><XField>X</XField>"
      "<YField>Y</YField><Marks.Visible>False</Marks.Visible><BarPen.Visible>False"
      "</BarPen.Visible></Series></Chart></Gram>");
  auto* gram = new TXMLGram();
  gram->SetXMLServiceName("Bench");
  gram->Prepare(collection.get(), document);
  const IXMLCursor::Ref output = MakeRef<TXMLCursor>();
  output->LoadXML(PointsXML());
  for (auto _ : state) gram->Process(output, output);
  gram->Destroy();
}
BENCHMARK(ChartInstruction)->Unit(benchmark::kMillisecond);

void BareCairoJpeg(benchmark::State& state) {
  constexpr int width = 400, height = 250;
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    const double slot = 360.0 / kPoints;
    for (int i = 0; i < kPoints; ++i) {
      const double value = (i * 37) % 100 + 1;
      cairo_rectangle(cr, 30 + i * slot + slot * 0.15, 230 - value * 2, slot * 0.7, value * 2);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = pixels + static_cast<size_t>(info.next_scanline) * stride;
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
    cairo_surface_destroy(surface);
  }
}
BENCHMARK(BareCairoJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  InstructionSet::RegisterInstructionClasses();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
