#include "platform/inet/Curl.h"

#include <mutex>

namespace platform::inet {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace platform::inet
