// Golden service runs: every folder of tests/fixtures/services holds a gram (gram.xmlgram), the
// request's context (context.txt, name=value lines), the service's settings (service.txt: Name,
// XSL, PreXSL, Scope, DataSource as name=value lines) and the answer expected (expected.xml).
// Without output.xml the service renders its content for the request (CreateContent), compared
// with expected.xml, and content-type.txt, when present, holds the content type expected. With
// output.xml the service runs into that caller-given document (Execute2), and the whole
// document is compared. Outputs are compared canonicalised (C14N of both sides).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Server/GoldenSupport.h"
#include "tests/Server/ServiceFixture.h"
#include "tests/TestFiles.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;

const fs::path kServices = fs::path(ZOLT_FIXTURES) / "services";

class GoldenService : public ServiceTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(GoldenService, AnswersAsExpected) {
  const fs::path source = kServices / GetParam();
  std::string name = "Service";
  std::vector<std::pair<std::string, std::string>> settings;
  for (const std::string& line : Lines(ReadFile(source / "service.txt"))) {
    const size_t eq = line.find('=');
    if (line.substr(0, eq) == "Name")
      name = line.substr(eq + 1);
    else
      settings.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  for (const auto& entry : fs::directory_iterator(source))
    if (entry.path().filename() != "gram.xmlgram")
      folder.Write(entry.path().filename().string(), ReadFile(entry.path()));
  TXMLComponent* component = AddService(name, ReadFile(source / "gram.xmlgram"));
  for (const auto& [setting, value] : settings) {
    if (setting == "XSL") component->SetXSL(value);
    if (setting == "PreXSL") component->SetPreXSL(value);
    if (setting == "Scope") component->SetScope(TextToXMLServiceScope(value));
    if (setting == "DataSource") component->SetDataSource(value);
  }
  for (const std::string& line : Lines(ReadFile(source / "context.txt"))) {
    const size_t eq = line.find('=');
    Set(line.substr(0, eq), line.substr(eq + 1));
  }

  std::string actual;
  if (fs::exists(source / "output.xml")) {
    const IXMLCursor::Ref output = MakeRef<TXMLCursor>();
    output->LoadXML(ReadFile(source / "output.xml"));
    component->Execute2(nullptr, output);
    actual = output->XML();
  } else {
    component->CreateContent(request->Context().get(), actual);
    if (fs::exists(source / "content-type.txt")) {
      EXPECT_EQ(response->ContentType(), Lines(ReadFile(source / "content-type.txt")).at(0));
    }
  }
  const std::string expected = Canonical(ReadFile(source / "expected.xml"));
  EXPECT_EQ(Canonical(actual), expected) << "expected:\n" << expected << "\nactual:\n" << actual;
  EXPECT_EQ(ErrorTrace(), std::vector<std::string>());
  EXPECT_EQ(request->CallStack(), "");
}

INSTANTIATE_TEST_SUITE_P(Services, GoldenService, ::testing::ValuesIn(CaseFolders(kServices)),
                         [](const auto& info) { return CaseTestName(info.param); });

}  // namespace
}  // namespace zolt::testsupport
