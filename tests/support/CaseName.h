#pragma once
// Names each case of a parametrised suite by the `name` field of its case, so that the list of
// tests says which case broke:
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::Values(...), testsupport::CaseName());
// A name holds letters, digits and '_' only, and is unique in its suite (GoogleTest checks).

#include <gtest/gtest.h>

#include <string>

namespace zolt::testsupport {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace zolt::testsupport
