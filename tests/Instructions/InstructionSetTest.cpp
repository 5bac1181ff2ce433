// The instruction set as the program's start-up registers it.
#include <gtest/gtest.h>

#include "Source/Server/Gram/XMLGram.h"

namespace zolt {
namespace {

// Three matches pin the registration order without listing the whole union: its start, an unbroken
// run from Switch to FileExtract, and its end. FileExtract closes the run and opens the ending, so
// registering an instruction between those names fails here.
TEST(InstructionSet, TheDataAndFileInstructionsFollowTheEnginesInTheirOrder) {
  const std::string unionText = XMLGram::ElementUnion();
  EXPECT_TRUE(unionText.starts_with("GenID | Block | ")) << unionText;
  EXPECT_NE(unionText.find(" | Switch | KInsert | KUpdate | KDelete | K2Insert | DBBatch | "
                           "DBExtract | File | FileBatch | FileExtract"),
            std::string::npos)
      << unionText;
  EXPECT_TRUE(unionText.ends_with(" | FileExtract | HTTPInvoke | SoapInvoke | Progress | SMTP | "
                                  "Messenger | CIExtract | LibInvoke | COMInvoke | Chart"))
      << unionText;
}

}  // namespace
}  // namespace zolt
