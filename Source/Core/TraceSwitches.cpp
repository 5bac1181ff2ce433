/*
 * Holds one process-wide function pointer and forwards lines to it, dropping them while it is
 * null.
 */
#include "Source/Core/TraceSwitches.h"

namespace zolt {
namespace {

std::atomic<TTraceWriter> writer{nullptr};

}  // namespace

void SetTraceWriter(TTraceWriter w) noexcept { writer.store(w, std::memory_order_release); }

// The pointer is loaded once, so removing the writer concurrently cannot null it between test and
// call.
void TraceLine(int level, std::string_view category, std::string_view text) noexcept {
  if (const TTraceWriter w = writer.load(std::memory_order_acquire)) w(level, category, text);
}

}  // namespace zolt
