// 1,000 synchronous HTTPInvoke GETs (one gram run each, the answer stored in the context)
// beside a bare libcurl loop getting the same URL with one easy handle, against the same
// loopback server in one run (goal: at most 1.3 times). Beside them: the framework's HTTP client
// alone (the share of the transport), and HTTPInvoke also parsing the answer and appending it to
// the output document.

#include <curl/curl.h>

#include <benchmark/benchmark.h>

#include <string>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHTTP.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Instructions/InstructionSet.h"
#include "Source/Server/Gram/XMLGram.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/CollectionDouble.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using namespace zolt;
using platform::automation::MakeRef;

constexpr int kGets = 1000;
constexpr const char* kAnswer = "<Price><Item>Clio</Item><Value>12500</Value></Price>";

testsupport::TLoopbackHttpServer& Server() {
  static testsupport::TLoopbackHttpServer server([](const testsupport::TTestRequest&) {
    return testsupport::TTestResponse{200, kAnswer, {{"Content-Type", "text/xml"}}};
  });
  return server;
}

void RunInvoke(benchmark::State& state, bool append) {
  XMLUtils::StartClock();
  testsupport::ScopedApplication application;
  const auto collection = MakeRef<testsupport::TCollectionDouble>();
  collection->Request = MakeRef<TXMLRequest>(nullptr, nullptr);
  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  document->LoadXML("<XMLGram><HTTPInvoke Name=\"Get\" Method=\"GET\" URL=\"" +
                    Server().Url("/price") + "?item={$Item}\" OutputDestination=\"CONTEXT\" " +
                    "OutputFieldName=\"Answer\" AppendResponse=\"" + (append ? "TRUE" : "FALSE") +
                    "\"/></XMLGram>");
  auto* gram = new TXMLGram();
  gram->SetXMLServiceName("Bench");
  gram->Prepare(collection.get(), document);
  collection->Request->Context()->SetValue("Item", "clio");
  const IXMLCursor::Ref output = MakeRef<TXMLCursor>();
  output->LoadXML("<Output/>");
  for (auto _ : state) {
    if (append) {
      state.PauseTiming();
      output->LoadXML("<Output/>");
      state.ResumeTiming();
    }
    gram->Process(output, output);
    benchmark::DoNotOptimize(output.get());
  }
  gram->Destroy();
}

void BM_HTTPInvokeGet(benchmark::State& state) { RunInvoke(state, false); }
void BM_HTTPInvokeGetAppended(benchmark::State& state) { RunInvoke(state, true); }

// The framework's client alone, one object for every GET, no trace events bound.
void BM_XMLHTTPGet(benchmark::State& state) {
  TXMLHTTP http;
  const std::string url = Server().Url("/price") + "?item=clio";
  for (auto _ : state) benchmark::DoNotOptimize(http.Get(url));
}

size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

void BM_LibcurlGet(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string url = Server().Url("/price") + "?item=clio";
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("libcurl GET failed");
    benchmark::DoNotOptimize(body.data());
  }
  curl_easy_cleanup(curl);
}

}  // namespace

BENCHMARK(BM_LibcurlGet)->Iterations(kGets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XMLHTTPGet)->Iterations(kGets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HTTPInvokeGet)->Iterations(kGets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HTTPInvokeGetAppended)->Iterations(kGets)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  zolt::InstructionSet::RegisterInstructionClasses();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
