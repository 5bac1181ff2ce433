#pragma once
// What the module tests share: the process's application with its files in a temporary folder
// (security file, profile masters), a real collection serving a real request with an in-memory
// response, and one built-in module created from its class and registered with the collection.

#include <gtest/gtest.h>

#include <string>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "platform/host/MemoryWebObjects.h"
#include "platform/os/Clock.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

class ModuleTest : public PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    savedSettings_ = platform::os::SystemRegionalSettings();
    platform::os::SetSystemRegionalSettings(platform::os::RegionalSettings{});
    app().RootPath = folder.Path() + "/";
    app().InitParams = platform::automation::MakeRef<TXMLHashMap>();
    app().GlobalParams = platform::automation::MakeRef<TXMLHashMap>();
    app().WallClock = &wallClock;
    response = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
    request = platform::automation::MakeRef<TXMLRequest>(nullptr, response);
  }
  void TearDown() override {
    platform::os::SetSystemRegionalSettings(savedSettings_);
    PinnedClock::TearDown();
  }
  ~ModuleTest() override {
    collection->SetXMLRequest(nullptr);
    TXMLCollection::Free(collection);
  }

  // A module of class M, registered with the collection, which starts serving the request.
  template <class M>
  M* Create() {
    auto* module = static_cast<M*>(M::StaticClass().CreateModule(nullptr));
    module->SetName(M::StaticClass().ClassName());
    collection->Add(module);
    collection->SetXMLRequest(request.get());
    return module;
  }
  // Writes the security file and loads it as the application's security document.
  void Security(const std::string& xml) {
    app().SecurityFileName = folder.Write("Security.xml", xml);
    app().CheckSecurityFile();
  }

  TXMLApplication& app() { return application.app; }
  IXMLContext& Context() { return *request->Context(); }
  void Set(const std::string& name, const std::string& value) { Context().SetValue(name, value); }
  std::string Value(const std::string& name) { return Context().GetValue(name); }
  static IXMLCursor::Ref NewOutput() {
    auto output = platform::automation::MakeRef<TXMLCursor>();
    output->LoadXML("<Output/>");
    return output;
  }

  ScopedApplication application;
  TempFolder folder;
  platform::os::ManualClock wallClock{45'000.5};  // noon
  TXMLCollection* collection = new TXMLCollection();
  platform::automation::Ref<platform::host::TMemoryWebResponse> response;
  platform::automation::Ref<TXMLRequest> request;

 private:
  platform::os::RegionalSettings savedSettings_;
};

// The message of the exception that call raises; empty when it raises none.
template <class F>
std::string FailureText(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline const char* kSecurityXML =
    "<Security><Groups><Group><ID>1</ID><Name>Admins</Name></Group></Groups><Users>"
    "<User><ID>7</ID><Name>alice</Name><Name_>ALICE</Name_><Email>alice@example.com</Email>"
    "<FullName>Alice A</FullName></User>"
    "<User><ID>8</ID><Name>bob</Name><Name_>BOB</Name_></User>"
    "</Users></Security>";

}  // namespace zolt::testsupport
