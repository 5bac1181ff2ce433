#pragma once
// What the gram and service benchmarks share: the listing rows they work on (<Rows> holding
// rows <Row>, each with the five fields of kFields, whose texts are the field's name and the
// row's number) and a main that registers the instruction set before the benchmarks run.

#include <benchmark/benchmark.h>

#include <string>

#include "Source/Server/Gram/XMLGram.h"

namespace zolt::bench {

inline constexpr const char* kFields[] = {"Make", "Model", "Year", "Price", "Town"};

inline std::string RowsXML(int rows) {
  std::string xml = "<Rows>";
  for (int i = 0; i < rows; ++i) {
    xml += "<Row>";
    for (const char* field : kFields)
      xml += std::string("<") + field + ">" + field + std::to_string(i) + "</" + field + ">";
    xml += "</Row>";
  }
  return xml + "</Rows>";
}

}  // namespace zolt::bench

#define ZOLT_GRAM_BENCHMARK_MAIN()               \
  int main(int argc, char** argv) {              \
    zolt::XMLGram::RegisterInstructionClasses(); \
    benchmark::Initialize(&argc, argv);          \
    benchmark::RunSpecifiedBenchmarks();         \
    benchmark::Shutdown();                       \
    return 0;                                    \
  }
