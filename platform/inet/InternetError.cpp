/*
 * Holds one error record per thread; a reference from LastInternetError shows later changes on
 * that thread too.
 */
#include "platform/inet/InternetError.h"

namespace platform::inet {

namespace {
thread_local TInternetError lastError;
}

const TInternetError& LastInternetError() { return lastError; }

void SetLastInternetError(uint32_t code, std::string text) {
  lastError.code = code;
  lastError.text = std::move(text);
}

}  // namespace platform::inet
