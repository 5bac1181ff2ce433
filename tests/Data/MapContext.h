#pragma once
// A plain name/value context for the row-routine tests (names compared as written).

#include <map>
#include <string>

#include "Source/Data/DacContext.h"

namespace zolt::testing_support {

class MapContext : public IDacContext {
 public:
  std::string GetValue(const std::string& name) override {
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  }
  void SetValue(const std::string& name, const std::string& value) override {
    values[name] = value;
  }
  std::map<std::string, std::string> values;
};

}  // namespace zolt::testing_support
