#pragma once
// The last error of the Internet transport on the calling thread, standing in for the
// platform's per-thread last error code and its extended error text.
//
// Every transport operation that fails sets it; one that succeeds clears it. Codes are the
// platform's Internet error numbers, so that callers may test them; the text is the transport's
// own description of what went wrong. Thread-safe (each thread has its own).

#include <cstdint>
#include <string>

namespace platform::inet {

inline constexpr uint32_t kErrorInternetTimeout = 12002;
inline constexpr uint32_t kErrorInternetInvalidUrl = 12005;
inline constexpr uint32_t kErrorInternetUnrecognizedScheme = 12006;
inline constexpr uint32_t kErrorInternetNameNotResolved = 12007;
inline constexpr uint32_t kErrorInternetOperationCancelled = 12017;
inline constexpr uint32_t kErrorInternetIncorrectHandleState = 12019;
inline constexpr uint32_t kErrorInternetCannotConnect = 12029;
inline constexpr uint32_t kErrorInternetConnectionAborted = 12030;
inline constexpr uint32_t kErrorInternetConnectionReset = 12031;
inline constexpr uint32_t kErrorHttpInvalidServerResponse = 12152;
inline constexpr uint32_t kErrorHttpRedirectNeeded = 12168;
inline constexpr uint32_t kErrorInternetSecurityFailure = 12175;
inline constexpr uint32_t kErrorInternetInternalError = 12004;

struct TInternetError {
  uint32_t code = 0;
  std::string text;
};

// The calling thread's last error; code 0 after a success.
const TInternetError& LastInternetError();
void SetLastInternetError(uint32_t code, std::string text);
inline void ClearLastInternetError() { SetLastInternetError(0, {}); }

}  // namespace platform::inet
