/*
 * Decides under one lock whether an error log record may still be written, with tallies for one
 * day folder at a time. A call that names another folder first rebuilds them from its files; then
 * the record is added or counted as not written.
 */
#include "Source/Server/Dispatch/ErrorLogBudget.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "Source/Core/XMLUtilsFiles.h"

namespace zolt {

namespace {

constexpr const char* kNotWritten = "NotWritten.txt";
constexpr const char* kNotWrittenText =
    "%" PRIu64 " error logs (%" PRIu64 " bytes) were not written: the day's limit of %" PRIu64
    " bytes was reached.\r\n";

}  // namespace

bool TErrorLogBudget::Take(const std::string& dayFolder, uint64_t bytes, uint64_t limit,
                           TRecord record) {
  namespace fs = std::filesystem;
  const std::lock_guard lock(mutex_);
  const std::string notWrittenFile = (fs::path(dayFolder) / kNotWritten).string();
  if (dayFolder != dayFolder_) {
    dayFolder_ = dayFolder;
    written_ = refusalsWritten_ = notWrittenRecords_ = notWrittenBytes_ = 0;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(dayFolder, none))
      if (entry.is_regular_file(none) && entry.path().filename() != kNotWritten)
        written_ += entry.file_size(none);
    // The note is also the stored form of the counts, so this pattern must keep matching the start
    // of kNotWrittenText.
    if (XMLUtils::FileExists(notWrittenFile))
      std::sscanf(XMLUtils::ReadAnsiStringFromFile(notWrittenFile).c_str(),
                  "%" SCNu64 " error logs (%" SCNu64, &notWrittenRecords_, &notWrittenBytes_);
    refusalsWritten_ = written_;
  }
  // Subtracting after the first test keeps the unsigned arithmetic from wrapping.
  const auto fits = [bytes](uint64_t written, uint64_t within) {
    return bytes <= within && written <= within - bytes;
  };
  const bool refusal = record == TRecord::Refusal;
  // With a limit of 1000, 600 bytes written and 450 of them refusals, 100 more fit as a fault but
  // not as a refusal.
  if (fits(written_, limit) && (!refusal || fits(refusalsWritten_, limit / 2))) {
    written_ += bytes;
    if (refusal) refusalsWritten_ += bytes;
    return true;
  }
  ++notWrittenRecords_;
  notWrittenBytes_ += bytes;
  char text[200];
  std::snprintf(text, sizeof text, kNotWrittenText, notWrittenRecords_, notWrittenBytes_, limit);
  XMLUtils::WriteAnsiStringToFile(text, notWrittenFile);
  return false;
}

}  // namespace zolt
