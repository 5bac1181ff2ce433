#pragma once
// The error log files' share of the disk: the records written on one day stay within a number
// of bytes, so that failures a client can cause at will never fill the disk. What does not fit
// is counted (records and bytes) for the day, and the count is handed over each time it grows.
// A new day starts from nothing. Any thread may call Take; it is serialised on the budget's own
// lock, which the refusal callback runs under.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace zolt {

class TErrorLogBudget {
 public:
  struct TNotWritten {
    uint64_t Records = 0;
    uint64_t Bytes = 0;
  };

  // Whether a record of bytes still fits in day's limit (its written bytes then count); when it
  // does not, refused gets the day's count of what was not written, this record included.
  bool Take(std::string_view day, uint64_t bytes, uint64_t limit,
            const std::function<void(const TNotWritten&)>& refused);

 private:
  std::mutex mutex_;
  std::string day_;
  uint64_t written_ = 0;
  TNotWritten notWritten_;
};

}  // namespace zolt
