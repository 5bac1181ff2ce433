// The two texts every instruction runs on every request: its {$Name} macros expanded from the
// request's context, and its condition parsed and evaluated. Each is measured beside a bare
// reference: a find/append loop over an unordered_map, and libxml2 compiling and evaluating the
// same test as an XPath boolean over two variables.
#include <benchmark/benchmark.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <chrono>
#include <string>
#include <unordered_map>

#include "Source/Core/XMLHashMap.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLExpr.h"

namespace {

using platform::automation::MakeRef;

constexpr int kValues = 50;

std::string ValueName(int i) { return "Value" + std::to_string(i); }
std::string ValueText(int i) { return "text of value " + std::to_string(i); }

// 300 characters with six macros, each found among the 50 values.
const std::string& MacroText() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 6; ++i) {
      t += std::string(40, 'a' + i);
      t += "{$" + ValueName(i * 7) + "}";
    }
    t.resize(300, 'z');
    return t;
  }();
  return text;
}

void BM_ExpandParams(benchmark::State& state) {
  zolt::TXMLApplication app;
  auto context = MakeRef<zolt::TXMLHashMap>();
  for (int i = 0; i < kValues; ++i) context->SetValue(ValueName(i), ValueText(i));
  const std::string& text = MacroText();
  for (auto _ : state) benchmark::DoNotOptimize(app.ExpandParams(text, context.get()));
}
BENCHMARK(BM_ExpandParams);

using TValues = std::unordered_map<std::string, std::string>;

TValues BareValues() {
  TValues values;
  for (int i = 0; i < kValues; ++i) values[ValueName(i)] = ValueText(i);
  return values;
}

// The reference: one scan with std::string::find, stretches appended, values from the map.
std::string BareExpand(const std::string& text, const TValues& values) {
  std::string result;
  result.reserve(text.size() * 2);
  size_t pos = 0;
  for (;;) {
    const size_t start = text.find("{$", pos);
    if (start == std::string::npos) break;
    const size_t end = text.find('}', start + 2);
    if (end == std::string::npos) break;
    result.append(text, pos, start - pos);
    const auto found = values.find(text.substr(start + 2, end - start - 2));
    if (found != values.end()) result += found->second;
    pos = end + 1;
  }
  result.append(text, pos);
  return result;
}

void BM_ExpandBaseline(benchmark::State& state) {
  const TValues values = BareValues();
  const std::string& text = MacroText();
  for (auto _ : state) benchmark::DoNotOptimize(BareExpand(text, values));
}
BENCHMARK(BM_ExpandBaseline);

// Both in turns within each iteration, so that a busy machine slows them alike; the counter
// Ratio is ExpandParams' time over the reference's.
void BM_ExpandRatio(benchmark::State& state) {
  zolt::TXMLApplication app;
  auto context = MakeRef<zolt::TXMLHashMap>();
  for (int i = 0; i < kValues; ++i) context->SetValue(ValueName(i), ValueText(i));
  const TValues values = BareValues();
  const std::string& text = MacroText();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(app.ExpandParams(text, context.get()));
    const auto t1 = Clock::now();
    for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(BareExpand(text, values));
    const auto t2 = Clock::now();
    ours += t1 - t0;
    bare += t2 - t1;
  }
  state.counters["Ratio"] = static_cast<double>(ours.count()) / static_cast<double>(bare.count());
}
BENCHMARK(BM_ExpandRatio);

constexpr const char* kCondition = "(Name = 'x') AND NOT (Other <> 'y')";

// The instruction base's parser: its eight globals, Context the default, each reference bound
// to a variable.
struct TConditionParser {
  TConditionParser() {
    parser.Globals.SetCommaText(
        "Context,Cookies,InitParams,GlobalParams,HTTPFields,HTTPParams,OutputDoc,Session");
    parser.DefaultGlobal = "Context";
    parser.OnGlobalParse = [this](zolt::TGlobalExpression& expression, const std::string&) {
      const std::string* source = expression.Argument == "Name" ? &name : &other;
      expression.EvalGlobal = [source](zolt::TGlobalExpression&, std::string& value) {
        value = *source;
      };
    };
  }
  bool Run() {
    zolt::TBoolExpressionRef tree = parser.Parse(kCondition);
    tree->Evaluate();
    return tree->Value;
  }
  zolt::TExpressionParser parser;
  std::string name = "x", other = "y";
};

// libxml2's XPath engine with the two values bound as variables.
struct TXPathCondition {
  TXPathCondition() {
    document = xmlReadMemory("<r/>", 4, nullptr, nullptr, 0);
    context = xmlXPathNewContext(document);
    xmlXPathRegisterVariable(context, BAD_CAST "Name", xmlXPathNewCString("x"));
    xmlXPathRegisterVariable(context, BAD_CAST "Other", xmlXPathNewCString("y"));
  }
  ~TXPathCondition() {
    xmlXPathFreeContext(context);
    xmlFreeDoc(document);
  }
  bool Run() {
    xmlXPathCompExprPtr compiled = xmlXPathCompile(BAD_CAST "($Name = 'x') and not($Other != 'y')");
    const bool value = xmlXPathCompiledEvalToBoolean(compiled, context) == 1;
    xmlXPathFreeCompExpr(compiled);
    return value;
  }
  xmlDocPtr document;
  xmlXPathContextPtr context;
};

void BM_ConditionParseEvaluate(benchmark::State& state) {
  TConditionParser condition;
  for (auto _ : state) benchmark::DoNotOptimize(condition.Run());
}
BENCHMARK(BM_ConditionParseEvaluate);

void BM_ConditionLibxml2XPath(benchmark::State& state) {
  TXPathCondition condition;
  for (auto _ : state) benchmark::DoNotOptimize(condition.Run());
}
BENCHMARK(BM_ConditionLibxml2XPath);

// Both in turns; Ratio is the parser's time over libxml2's.
void BM_ConditionRatio(benchmark::State& state) {
  TConditionParser ours;
  TXPathCondition reference;
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(ours.Run());
    const auto t1 = Clock::now();
    for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(reference.Run());
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
  }
  state.counters["Ratio"] =
      static_cast<double>(oursTime.count()) / static_cast<double>(referenceTime.count());
}
BENCHMARK(BM_ConditionRatio);

}  // namespace

BENCHMARK_MAIN();
