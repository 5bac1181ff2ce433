// A service's answer beside the bare libxml2 + libxslt loop doing the same work: the service's
// gram copies a held 2,000-row document into its output with one Assign (XMLCURSOR to
// OUTPUTXML, into its container element "rows"), and CreateContent renders the output to HTML with
// the style sheet kept in the collection's cache (standard sections, locales and timing as a
// request has them). The baseline parses the style sheet once and per iteration deep-copies the
// same rows into a new document of the same shape, applies the style sheet and saves the result to
// a string.
//
// The goal: the service at most 1.3 times the baseline.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Service/XMLService.h"
#include "bench/BenchSupport.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/CollectionDouble.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace zolt;
using platform::automation::MakeRef;
using platform::automation::Ref;

constexpr int kRows = 2000;

// One table row per Row, one cell per field.
const char* const kStyleSheet =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
    R"(<xsl:output method="html"/><xsl:template match="/"><html><body><table>)"
    R"(<xsl:for-each select="document/rows/Rows/Row"><tr><xsl:for-each select="*">)"
    R"(<td><xsl:value-of select="."/></td></xsl:for-each></tr></xsl:for-each>)"
    R"(</table></body></html></xsl:template></xsl:stylesheet>)";

const char* const kGram =
    R"(<Gram><Assign Name="rows"><Fields><Field><Name>Rows</Name>)"
    R"(<Source>XMLCURSOR</Source><Destination>OUTPUTXML</Destination></Field></Fields>)"
    R"(</Assign></Gram>)";

void BM_ServiceCreateContent(benchmark::State& state) {
  if (!XMLGram::FindClass("Assign")) {
    state.SkipWithError("Assign is not registered");
    return;
  }
  XMLUtils::StartClock();
  const testsupport::TempFolder module;
  module.Write("Bench.xmlgram", kGram);
  module.Write("Bench.xsl", kStyleSheet);
  testsupport::ScopedApplication application;
  application.app.CacheXSL = true;
  application.app.InitParams = MakeRef<TXMLHashMap>();
  const auto collection = MakeRef<testsupport::TCollectionDouble>();
  collection->Request = MakeRef<TXMLRequest>(nullptr, nullptr);
  const Ref<IXMLContext> context = collection->Request->Context();
  const IXMLCursor::Ref rows = MakeRef<TXMLCursor>();
  rows->LoadXML(bench::RowsXML(kRows));
  context->SetCursor("Rows", rows.get());

  auto service = std::make_unique<TXMLService>();
  service->Name = "Bench";
  service->XMLPath = module.Path() + "/";
  service->SetXMLGram("Bench.xmlgram");
  service->SetXSL("Bench.xsl");
  service->SetXMLCollection(collection.get());
  std::string check;
  service->CreateContent(context.get(), check);
  if (check.find("<td>Town1999</td>") == std::string::npos) {
    state.SkipWithError(("the service rendered no rows: " + check.substr(0, 300)).c_str());
    return;
  }
  for (auto _ : state) {
    std::string content;
    service->CreateContent(context.get(), content);
    benchmark::DoNotOptimize(content.data());
  }
  service.reset();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LibXsltBaseline(benchmark::State& state) {
  const std::string xml = bench::RowsXML(kRows);
  xmlDocPtr held = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "rows.xml", nullptr,
                                 XML_PARSE_NOBLANKS);
  xmlDocPtr sheetDoc = xmlReadMemory(kStyleSheet, static_cast<int>(strlen(kStyleSheet)),
                                     "bench.xsl", nullptr, XML_PARSE_NOBLANKS);
  xsltStylesheetPtr sheet = xsltParseStylesheetDoc(sheetDoc);
  for (auto _ : state) {
    xmlDocPtr output = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewDocNode(output, nullptr, BAD_CAST "document", nullptr);
    xmlDocSetRootElement(output, root);
    xmlNodePtr container = xmlNewChild(root, nullptr, BAD_CAST "rows", nullptr);
    xmlAddChild(container, xmlDocCopyNode(xmlDocGetRootElement(held), output, 1));
    xmlDocPtr result = xsltApplyStylesheet(sheet, output, nullptr);
    xmlChar* text = nullptr;
    int length = 0;
    xsltSaveResultToString(&text, &length, result, sheet);
    benchmark::DoNotOptimize(text);
    xmlFree(text);
    xmlFreeDoc(result);
    xmlFreeDoc(output);
  }
  xsltFreeStylesheet(sheet);
  xmlFreeDoc(held);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_LibXsltBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceCreateContent)->Unit(benchmark::kMillisecond);

}  // namespace

ZOLT_GRAM_BENCHMARK_MAIN()
