#pragma once
// The error log files' share of the disk: the records written on one day stay within a number
// of bytes, so that failures a client can cause at will never fill the disk. Refusals (failures
// the application raised as a request error, which any client can cause at will) take at most
// half of the day's bytes, so that a flood of them always leaves room for the server's own
// faults, which may take the whole. What does not fit is counted (records and bytes), and the
// day's folder's NotWritten.txt is rewritten with the count each time it grows: "<records>
// error logs (<bytes> bytes) were not written: the day's limit of <limit> bytes was reached."
// CR LF. A day the budget has not seen yet starts from what its folder already holds (the files
// an earlier run wrote, counted as refusals too, and their count), so a restart gives no new
// room. Any thread may call Take; it is serialised on the budget's own lock.

#include <cstdint>
#include <mutex>
#include <string>

namespace zolt {

class TErrorLogBudget {
 public:
  enum class TRecord { Refusal, Fault };

  // Whether a record of bytes still fits in the limit of the day whose log folder is dayFolder
  // (its written bytes then count); one that does not is counted into NotWritten.txt there.
  // An error writing that file is raised.
  bool Take(const std::string& dayFolder, uint64_t bytes, uint64_t limit, TRecord record);

 private:
  std::mutex mutex_;
  std::string dayFolder_;
  uint64_t written_ = 0;
  uint64_t refusalsWritten_ = 0;
  uint64_t notWrittenRecords_ = 0;
  uint64_t notWrittenBytes_ = 0;
};

}  // namespace zolt
