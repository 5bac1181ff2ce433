#include "Source/Core/XMLUtilsErrors.h"

#include <cstdlib>
#include <string>

namespace zolt::XMLUtils {

void Reraise(const Exception& e, std::string_view contextLine) {
  std::string message;
  message.reserve(contextLine.size() + 2 + e.Message().size());
  message.append(contextLine).append("\r\n").append(e.Message());
  e.RaiseWithMessage(std::move(message));
  std::abort();  // every RaiseWithMessage throws; the compiler cannot see that through the override
}

}  // namespace zolt::XMLUtils
