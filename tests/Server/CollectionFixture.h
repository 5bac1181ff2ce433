#pragma once
// What the tests of the collection's scripts, hooks and request operations share: an
// application, the instruction set with Probe (GramFixture.h), a real collection serving a real
// request with an in-memory response, and one module whose action components run grams written
// into a temporary folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "platform/host/MemoryWebObjects.h"
#include "tests/Server/GramFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

class CollectionRequestTest : public PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    ProbeRuns.clear();
    module = TXMLModule::StaticClass().CreateModule(nullptr);
    module->SetName("Shop");
    response = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
    request = platform::automation::MakeRef<TXMLRequest>(nullptr, response);
  }
  void TearDown() override {
    ProbeRuns.clear();
    PinnedClock::TearDown();
  }
  // Also when the tests are only listed and SetUp never ran.
  ~CollectionRequestTest() override {
    collection->SetXMLRequest(nullptr);
    if (module != nullptr && collection->GetModule(module->Name()) == nullptr)
      TComponent::Free(module);
    TXMLCollection::Free(collection);
  }

  // An action component name on the module, running gramText (written as <name>.xmlgram).
  TXMLComponent* AddService(const std::string& name, const std::string& gramText) {
    auto* component = new TXMLComponent(module);
    component->SetName(name);
    component->SetXMLPath(folder.Path() + "/");
    folder.Write(name + ".xmlgram", gramText);
    component->SetXMLGram(name + ".xmlgram");
    component->Loaded();
    return component;
  }
  // Registers the module with its components and starts serving the request.
  void Serve() {
    collection->Add(module);
    collection->SetXMLRequest(request.get());
  }

  IXMLContext& Context() { return *request->Context(); }
  void Set(const std::string& name, const std::string& value) { Context().SetValue(name, value); }
  std::string Value(const std::string& name) { return Context().GetValue(name); }
  std::vector<std::string> ErrorTrace() { return ErrorTraceOf(*request); }

  ScopedApplication application;
  ProbeRegistered probe;
  TempFolder folder;
  TXMLCollection* collection = new TXMLCollection();
  TXMLModule* module = nullptr;  // owned by the collection once added
  platform::automation::Ref<platform::host::TMemoryWebResponse> response;
  platform::automation::Ref<TXMLRequest> request;
};

}  // namespace zolt::testsupport
