// A gram run over a 10,000-row input beside the bare libxml2 loop doing the same work: one
// Match over Row (FillContext TRUE) holding a Block with an Assign of the row's five fields
// from INPUT into its container. The gram runs through IXMLGram::Process with the default
// switches (call stack and timing statistics on, traces and debugger off) and with every switch
// off. The baseline selects with compiled XPath, keeps the context in an unordered_map and
// builds the same output elements with xmlNewChild.
//
// The instructions come from the registry by element name; without Match, Block and Assign
// registered the gram benchmarks report an error and only the baseline runs.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <string>
#include <unordered_map>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Server/Gram/XMLGram.h"
#include "bench/BenchSupport.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/CollectionDouble.h"

namespace {

using namespace zolt;
using platform::automation::MakeRef;
using platform::automation::Ref;

constexpr int kRows = 10000;
using bench::kFields;

std::string InputXML() { return bench::RowsXML(kRows); }

std::string GramXML() {
  std::string fields;
  for (const char* field : kFields)
    fields += std::string("<Field><Name>") + field + "</Name><Source>INPUT</Source></Field>";
  return R"(<Gram name="Bench"><Match Name="rows" Source="INPUT" Select="Row" FillContext="TRUE">)"
         R"(<Block Name="row"><Assign Name="Row"><Fields>)" +
         fields + "</Fields></Assign></Block></Match></Gram>";
}

void RunGram(benchmark::State& state, bool switchesOn) {
  if (!XMLGram::FindClass("Match") || !XMLGram::FindClass("Block") ||
      !XMLGram::FindClass("Assign")) {
    state.SkipWithError("Match, Block and Assign are not registered");
    return;
  }
  XMLUtils::StartClock();
  testsupport::ScopedApplication application;
  const auto collection = MakeRef<testsupport::TCollectionDouble>();
  collection->Request = MakeRef<TXMLRequest>(nullptr, nullptr);
  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  document->LoadXML(GramXML());
  auto* gram = new TXMLGram();
  gram->SetXMLServiceName("Bench");
  gram->Prepare(collection.get(), document);
  const IXMLCursor::Ref input = MakeRef<TXMLCursor>();
  input->LoadXML(InputXML());

  const bool callStack = CallStackOn, timing = XMLCursor::TimingStatsOn;
  CallStackOn = switchesOn;
  XMLCursor::TimingStatsOn = switchesOn;
  for (auto _ : state) {
    const IXMLCursor::Ref output = MakeRef<TXMLCursor>();
    output->LoadXML("<Output/>");
    gram->Process(input, output);
    benchmark::DoNotOptimize(output.get());
  }
  CallStackOn = callStack;
  XMLCursor::TimingStatsOn = timing;
  gram->Destroy();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_GramRunDefaultSwitches(benchmark::State& state) { RunGram(state, true); }
void BM_GramRunSwitchesOff(benchmark::State& state) { RunGram(state, false); }

void BM_LibXml2Baseline(benchmark::State& state) {
  const std::string xml = InputXML();
  xmlDocPtr input = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "input.xml", nullptr,
                                  XML_PARSE_NOBLANKS);
  xmlXPathCompExprPtr rows = xmlXPathCompile(BAD_CAST "Row");
  xmlXPathCompExprPtr fields[5];
  for (int i = 0; i < 5; ++i) fields[i] = xmlXPathCompile(BAD_CAST kFields[i]);
  xmlXPathContextPtr xpath = xmlXPathNewContext(input);
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> context;
    xmlDocPtr output = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr outputRoot = xmlNewDocNode(output, nullptr, BAD_CAST "Output", nullptr);
    xmlDocSetRootElement(output, outputRoot);
    xpath->node = xmlDocGetRootElement(input);
    xmlXPathObjectPtr selected = xmlXPathCompiledEval(rows, xpath);
    for (int r = 0; selected->nodesetval && r < selected->nodesetval->nodeNr; ++r) {
      xmlNodePtr row = selected->nodesetval->nodeTab[r];
      for (xmlNodePtr child = row->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        xmlChar* text = xmlNodeGetContent(child);
        context[reinterpret_cast<const char*>(child->name)] = reinterpret_cast<char*>(text);
        xmlFree(text);
      }
      xmlNodePtr container = xmlNewChild(outputRoot, nullptr, BAD_CAST "Row", nullptr);
      for (int f = 0; f < 5; ++f) {
        xpath->node = row;
        xmlXPathObjectPtr value = xmlXPathCompiledEval(fields[f], xpath);
        xmlChar* text = value->nodesetval && value->nodesetval->nodeNr > 0
                            ? xmlNodeGetContent(value->nodesetval->nodeTab[0])
                            : nullptr;
        xmlNodePtr element = xmlNewChild(container, nullptr, BAD_CAST kFields[f], nullptr);
        if (text) xmlNodeAddContent(element, text);
        xmlFree(text);
        xmlXPathFreeObject(value);
      }
    }
    xmlXPathFreeObject(selected);
    benchmark::DoNotOptimize(context.size());
    xmlFreeDoc(output);
  }
  xmlXPathFreeContext(xpath);
  for (auto* field : fields) xmlXPathFreeCompExpr(field);
  xmlXPathFreeCompExpr(rows);
  xmlFreeDoc(input);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_LibXml2Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GramRunDefaultSwitches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GramRunSwitchesOff)->Unit(benchmark::kMillisecond);

}  // namespace

ZOLT_GRAM_BENCHMARK_MAIN()
