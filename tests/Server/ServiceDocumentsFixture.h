#pragma once
// The fixture of the service's input and output document tests: an application, a collection
// over a real request whose wall clock stands still, the regional settings pinned to their
// defaults, a module folder of the test's own and the service "Orders" of that folder, whose
// gram (when written) may use the Probe instruction.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Source/Server/Service/XMLService.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Server/GramFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

class ServiceDocumentsTest : public PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    ProbeRuns.clear();
    savedSettings_ = platform::os::SystemRegionalSettings();
    platform::os::SetSystemRegionalSettings(platform::os::RegionalSettings{});
    request = platform::automation::MakeRef<TXMLRequest>(nullptr, nullptr, wallClock);
    collection->Request = request;
    service->Name = "Orders";
    service->XMLPath = folder.Path() + "/";
    service->SetXMLCollection(collection.get());
  }
  void TearDown() override {
    service.reset();
    platform::os::SetSystemRegionalSettings(savedSettings_);
    ProbeRuns.clear();
    PinnedClock::TearDown();
  }

  IXMLContext& Context() { return *request->Context(); }
  void SetInitParam(const std::string& name, const std::string& value) {
    application.app.InitParams->SetValue(name, value);
  }
  // Writes the service's gram file with these instructions.
  void WriteGram(const std::string& instructions) {
    folder.Write("Orders.xmlgram", "<XMLGram name=\"Orders\">" + instructions + "</XMLGram>");
    service->SetXMLGram("Orders.xmlgram");
  }
  // A document of the text.
  static IXMLCursor::Ref Document(const std::string& xml) {
    auto document = platform::automation::MakeRef<TXMLCursor>();
    document->LoadXML(xml);
    return document;
  }
  // The XML of the cursor's current node, without the declaration a top-level node's text
  // starts with; empty for none.
  static std::string XML(const IXMLCursor::Ref& cursor) {
    if (!cursor) return {};
    std::string xml = cursor->Select(".")->XML();
    if (xml.starts_with("<?xml")) xml.erase(0, xml.find("?>\r\n") + 4);
    return xml;
  }
  // The request's error trace.
  std::vector<std::string> ErrorTrace() { return ErrorTraceOf(*request); }

  ScopedApplication application;
  ProbeRegistered probe;
  // 2024-03-15 09:05:07.
  platform::os::ManualClock wallClock{platform::os::EncodeDateTime({2024, 3, 15, 9, 5, 7, 0})};
  TempFolder folder;
  platform::automation::Ref<TCollectionDouble> collection =
      platform::automation::MakeRef<TCollectionDouble>();
  platform::automation::Ref<TXMLRequest> request;
  std::unique_ptr<TXMLService> service = std::make_unique<TXMLService>();

 private:
  platform::os::RegionalSettings savedSettings_;
};

}  // namespace zolt::testsupport
