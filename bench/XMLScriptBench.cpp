// An event script's call: TXMLScript.Run of a two-argument procedure in a module, against the
// bare engine's Call of the same procedure. The host should cost at most 1.3 times the bare call.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Source/Server/App/XMLScript.h"
#include "platform/script/ScriptEngine.h"

namespace {

using platform::automation::MakeRef;
using platform::automation::TVariant;
using platform::script::TScriptEngine;
using platform::script::TScriptValue;

constexpr const char* kProcedure = "function OnPrice(price, rate) { return price * rate; }";

void BM_EngineCall(benchmark::State& state) {
  TScriptEngine engine;
  engine.Eval(kProcedure, "price.js");
  const std::vector<TScriptValue> args{12500.0, 1.2};
  for (auto _ : state) benchmark::DoNotOptimize(engine.Call("OnPrice", args));
}
BENCHMARK(BM_EngineCall);

void BM_XMLScriptRun(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "zolt-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string file = folder + "/price.js";
  std::ofstream(file) << kProcedure;
  auto host = MakeRef<zolt::TXMLScript>();
  host->SetLanguage("JScript");
  host->Initialize();
  host->AddCode("Listing", "OnPrice", file);
  // Run hands back what a procedure assigns to this[i]: the arguments are not const.
  std::vector<TVariant> args{12500.0, 1.2};
  for (auto _ : state) host->Run("Listing", "OnPrice", args);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_XMLScriptRun);

}  // namespace

BENCHMARK_MAIN();
