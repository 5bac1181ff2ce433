#include "platform/os/Heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::os {
namespace {

// A block's whole pages go back (reading as zero) and the bytes around them, which share their
// pages with other blocks, stay as they were, wherever the block starts and ends in its pages.
TEST(HeapTest, ReturnPagesOfGivesBackOnlyTheWholePagesInsideTheBlock) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Block {
    size_t offset, size;
  };
  const Block blocks[] = {{0, 3 * page}, {100, 3 * page}, {100, 2 * page - 200}, {1, page - 2}};
  for (const Block& block : blocks) {
    SCOPED_TRACE(std::to_string(block.offset) + "+" + std::to_string(block.size));
    // Five pages of text, the first of them on a page boundary.
    std::string text(6 * page, 'x');
    const size_t aligned = page - reinterpret_cast<uintptr_t>(text.data()) % page;
    char* const pages = text.data() + aligned;
    ReturnPagesOf(pages + block.offset, block.size);
    const size_t first = (block.offset + page - 1) / page * page;
    const size_t end = (block.offset + block.size) / page * page;
    for (size_t at = 0; at < 5 * page; ++at) {
      const char expected = at >= first && at < end ? '\0' : 'x';
      if (pages[at] != expected) {
        ADD_FAILURE() << "byte " << at << " reads " << static_cast<int>(pages[at]);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace platform::os
