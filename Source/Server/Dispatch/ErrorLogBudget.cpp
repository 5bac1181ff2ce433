#include "Source/Server/Dispatch/ErrorLogBudget.h"

namespace zolt {

bool TErrorLogBudget::Take(std::string_view day, uint64_t bytes, uint64_t limit,
                           const std::function<void(const TNotWritten&)>& refused) {
  const std::lock_guard lock(mutex_);
  if (day != day_) {
    day_ = day;
    written_ = 0;
    notWritten_ = {};
  }
  if (bytes <= limit && written_ <= limit - bytes) {
    written_ += bytes;
    return true;
  }
  ++notWritten_.Records;
  notWritten_.Bytes += bytes;
  refused(notWritten_);
  return false;
}

}  // namespace zolt
