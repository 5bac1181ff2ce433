// Golden gram runs: every folder of tests/fixtures/grams holds a gram (gram.xmlgram), the
// request's context (context.txt, name=value lines), an optional input document (input.xml),
// documents the context holds as cursors (<Name>.cursor.xml, held under Name), the output
// expected (expected.xml) and, for a run that fails, the error trace expected
// (expected-errors.txt, one line each). The expected files are written by hand. Outputs are
// compared canonicalised (C14N of both sides); a mismatch prints both. Every case runs on the
// tests' collection double and on the product's collection.
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>

#include "Source/Server/Collection/XMLCollection.h"
#include "tests/Server/GoldenSupport.h"
#include "tests/Server/GramFixture.h"
#include "tests/TestFiles.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;

const fs::path kGrams = fs::path(ZOLT_FIXTURES) / "grams";

class GoldenGram : public GramTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Prepares the case's gram on owner, runs it and compares what it wrote and logged.
  void RunCase(IXMLCollection2& owner);
};

void GoldenGram::RunCase(IXMLCollection2& owner) {
  const fs::path folder = kGrams / GetParam();
  gram->SetXMLPath(folder.string() + "/");
  gram->FileName = "gram.xmlgram";
  const auto document = MakeRef<TXMLCursor>();
  document->LoadXML(ReadFile(folder / "gram.xmlgram"));
  gram->Prepare(&owner, document);
  for (const std::string& line : Lines(ReadFile(folder / "context.txt"))) {
    const size_t eq = line.find('=');
    request->Context()->SetValue(line.substr(0, eq), line.substr(eq + 1));
  }
  const std::string cursorSuffix = ".cursor.xml";
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file.size() <= cursorSuffix.size() || !file.ends_with(cursorSuffix)) continue;
    const auto cursor = MakeRef<TXMLCursor>();
    cursor->LoadXML(ReadFile(entry.path()));
    request->Context()->SetCursor(file.substr(0, file.size() - cursorSuffix.size()), cursor.get());
  }
  IXMLCursor::Ref input = MakeRef<TXMLCursor>();
  if (fs::exists(folder / "input.xml"))
    input->LoadXML(ReadFile(folder / "input.xml"));
  else
    input->LoadXML("<Input/>");

  IXMLCursor::Ref output = MakeRef<TXMLCursor>();
  output->LoadXML("<Output/>");
  const std::string failure = FailureOf([&] { gram->Process(input, output); });
  if (fs::exists(folder / "expected-errors.txt")) {
    EXPECT_NE(failure, "") << "the run was expected to fail";
    EXPECT_EQ(ErrorTrace(), Lines(ReadFile(folder / "expected-errors.txt")));
  } else {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ErrorTrace(), std::vector<std::string>());
  }
  const std::string expected = Canonical(ReadFile(folder / "expected.xml"));
  const std::string actual = Canonical(output->XML());
  EXPECT_EQ(actual, expected) << "expected:\n" << expected << "\nactual:\n" << actual;
  EXPECT_EQ(request->CallStack(), "");
}

TEST_P(GoldenGram, RunsToTheExpectedOutput) { RunCase(*collection); }

// The same runs on the product's collection serving the request.
TEST_P(GoldenGram, RunsToTheExpectedOutputOnACollection) {
  struct Owned {
    ~Owned() {
      collection->SetXMLRequest(nullptr);
      TXMLCollection::Free(collection);
    }
    TXMLCollection* collection = new TXMLCollection();
  } owned;
  owned.collection->SetXMLRequest(request.get());
  RunCase(*owned.collection);
}

INSTANTIATE_TEST_SUITE_P(Grams, GoldenGram, ::testing::ValuesIn(CaseFolders(kGrams)),
                         [](const auto& info) { return CaseTestName(info.param); });

}  // namespace
}  // namespace zolt::testsupport
