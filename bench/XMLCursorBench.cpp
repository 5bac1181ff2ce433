// The export tool's use of the cursor: an 8 MB listing loaded, its vehicle records read and
// rewritten by XPath, its text taken; and a document built element by element.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"

namespace {

using zolt::IXMLCursor;
using zolt::TXMLCursor;

constexpr int kVehicles = 6000;  // about 8 MB of listing

void AppendElement(std::string& xml, const std::string& name, const std::string& text) {
  xml.append("<").append(name).append(">").append(text).append("</").append(name).append(">");
}

const std::string& Listing() {
  static const std::string text = [] {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document>\n  <DataVOS>\n";
    for (int i = 0; i < kVehicles; ++i) {
      xml.append("    <DataVO>\n      ");
      AppendElement(xml, "idNVO", std::to_string(1000 + i));
      for (int field = 0; field < 24; ++field) {
        xml.append("\n      ");
        AppendElement(xml, "Champ" + std::to_string(field), "valeur du champ du véhicule");
      }
      for (int photo = 1; photo <= 6; ++photo) {
        xml.append("\n      ");
        AppendElement(xml, "NomPhoto" + std::to_string(photo), "");
      }
      xml.append("\n    </DataVO>\n");
    }
    xml.append("  </DataVOS>\n  <LiensImagesS>\n");
    for (int i = 0; i < kVehicles * 3; ++i) {
      xml.append("    <LiensImages>");
      AppendElement(xml, "idNVO", std::to_string(1000 + i / 3));
      AppendElement(xml, "NomImage", std::to_string(i));
      xml.append("</LiensImages>\n");
    }
    return xml.append("  </LiensImagesS>\n</document>\n");
  }();
  return text;
}

IXMLCursor::Ref LoadedListing() {
  IXMLCursor::Ref cursor = platform::automation::MakeRef<TXMLCursor>();
  cursor->LoadXML(Listing());
  return cursor;
}

void BM_LoadListing(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LoadedListing());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Listing().size()));
}
BENCHMARK(BM_LoadListing)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& state) {
  const IXMLCursor::Ref cursor = LoadedListing();
  for (auto _ : state) {
    std::size_t total = 0;
    for (IXMLCursor::Ref v = cursor->Select("/document/DataVOS/DataVO"); !v->Eof(); v->Next()) {
      total += v->GetValue("idNVO").size() + v->GetValue("Champ3").size() +
               v->GetValue("Champ17").size() + v->GetValue("NomPhoto4").size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

void BM_RewriteRecords(benchmark::State& state) {
  const IXMLCursor::Ref cursor = LoadedListing();
  for (auto _ : state) {
    for (IXMLCursor::Ref v = cursor->Select("/document/DataVOS/DataVO"); !v->Eof(); v->Next()) {
      v->SetValue("Champ5", v->GetValue("Champ5") + "!");
      v->SetValue("NomPhoto1", "http://photos.example/1.jpg");
    }
  }
  state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_RewriteRecords)->Unit(benchmark::kMillisecond);

void BM_WalkLiveChildList(benchmark::State& state) {
  const IXMLCursor::Ref cursor = LoadedListing();
  for (auto _ : state) {
    int count = 0;
    for (IXMLCursor::Ref v = cursor->Select("DataVOS")->Select("*"); !v->Eof(); v->Next()) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_WalkLiveChildList)->Unit(benchmark::kMillisecond);

void BM_WholeDocumentXML(benchmark::State& state) {
  const IXMLCursor::Ref cursor = LoadedListing();
  for (auto _ : state) benchmark::DoNotOptimize(cursor->XML());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Listing().size()));
}
BENCHMARK(BM_WholeDocumentXML)->Unit(benchmark::kMillisecond);

void BM_BuildDocument(benchmark::State& state) {
  std::vector<std::string> fields;
  for (int field = 0; field < 10; ++field)
    fields.push_back(std::string("F").append(std::to_string(field)));
  for (auto _ : state) {
    IXMLCursor::Ref root = platform::automation::MakeRef<TXMLCursor>();
    root->AddChild("CLIENT", "");
    for (int i = 0; i < kVehicles; ++i) {
      IXMLCursor::Ref annonce = root->AppendChild("ANNONCE", "");
      for (const std::string& field : fields) annonce->SetValue(field, "v");
    }
    benchmark::DoNotOptimize(root->XML());
  }
  state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_BuildDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
