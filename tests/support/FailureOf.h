#pragma once
// The message of the failure that a call raises, for tests that check messages.

#include <exception>
#include <string>

namespace zolt::testsupport {

// What call raises as its message; empty when it raises nothing.
template <class Call>
std::string FailureOf(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace zolt::testsupport
