#pragma once
// The request's name/value context as the row routines use it: reading a value (with the
// context's own fall-backs; empty when absent) and writing one. The request context implements
// it; tests give a plain map.

#include <string>

namespace zolt {

class IDacContext {
 public:
  virtual ~IDacContext() = default;
  virtual std::string GetValue(const std::string& name) = 0;
  virtual void SetValue(const std::string& name, const std::string& value) = 0;
};

}  // namespace zolt
