#include "platform/xmldom/LibXml.h"

#include <mutex>

#include "platform/xmldom/Latin9.h"

namespace platform::xmldom::detail {

void EnsureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    RegisterLatin9();
  });
}

}  // namespace platform::xmldom::detail
