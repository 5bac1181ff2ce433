#pragma once
// The instruction tests' fixture: a gram test (GramFixture.h) with short ways to the request's
// context, an instruction by its path and a document's XML.

#include <string>
#include <string_view>

#include "tests/Server/GramFixture.h"

namespace zolt::testsupport {

class InstructionTest : public GramTest {
 protected:
  IXMLContext& Context() { return *request->Context(); }
  // The instruction at a dotted path of names; fails the test when there is none.
  TXMLInstruction& Instruction(std::string_view path) {
    const auto found = gram->FindInstruction(path);
    EXPECT_TRUE(found) << path;
    return *found->GetInstructionObject();
  }
  // A document of the text.
  static IXMLCursor::Ref Document(std::string_view xml) {
    auto document = platform::automation::MakeRef<TXMLCursor>();
    document->LoadXML(xml);
    return document;
  }
  // The XML of the cursor's current node.
  static std::string XML(const IXMLCursor::Ref& cursor) { return cursor->Select(".")->XML(); }
};

}  // namespace zolt::testsupport
