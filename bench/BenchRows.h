#pragma once
// The listing rows the gram and service benchmarks work on: <Rows> holding rows <Row>, each with
// the five fields of kFields, whose texts are the field's name and the row's number.

#include <string>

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
