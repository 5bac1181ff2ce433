#include "platform/xmldom/LibXml.h"

#include <mutex>

namespace platform::xmldom::detail {

void EnsureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace platform::xmldom::detail
