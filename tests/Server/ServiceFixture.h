#pragma once
// What the service tests share: an application, the instruction set with Probe (GramFixture.h),
// a collection over a real request with an in-memory response, a temporary folder for the
// modules' files, and action components on two module stand-ins whose grams are written into
// that folder.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/host/MemoryWebObjects.h"
#include "tests/Server/GramFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

class ServiceTest : public PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    ProbeRuns.clear();
    collection = platform::automation::MakeRef<TCollectionDouble>();
    response = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
    request = platform::automation::MakeRef<TXMLRequest>(nullptr, response);
    collection->Request = request;
  }
  void TearDown() override {
    ProbeRuns.clear();
    PinnedClock::TearDown();
  }

  // A component named name on owner (none: a component without owner), its gram gramText
  // (none: no XMLGram) written as <name>.xmlgram into the folder, listed in the collection.
  TXMLComponent* AddService(const std::string& name, const std::string& gramText,
                            TComponent* owner) {
    auto* component = new TXMLComponent(owner);
    if (owner == nullptr) ownerless_.emplace_back(component);
    component->SetName(name);
    component->SetXMLPath(folder.Path() + "/");
    if (!gramText.empty()) {
      folder.Write(name + ".xmlgram", gramText);
      component->SetXMLGram(name + ".xmlgram");
    }
    component->Loaded();
    collection->AddComponent(component);
    return component;
  }
  TXMLComponent* AddService(const std::string& name, const std::string& gramText) {
    return AddService(name, gramText, &moduleA);
  }

  IXMLContext& Context() { return *request->Context(); }
  void Set(const std::string& name, const std::string& value) { Context().SetValue(name, value); }
  std::string Value(const std::string& name) { return Context().GetValue(name); }

  // The request's error trace.
  std::vector<std::string> ErrorTrace() {
    std::vector<std::string> lines;
    if (TWideStrings* errors = request->GetLogErrors())
      for (int i = 0; i < errors->Count(); ++i) lines.push_back(errors->Strings(i));
    return lines;
  }

  // A callback of the service's event type E calling code.
  template <class E, class F>
  static E Handler(F code) {
    return E(std::function<typename E::Signature>(std::move(code)), nullptr, "");
  }

  ScopedApplication application;
  ProbeRegistered probe;
  TempFolder folder;
  platform::automation::Ref<TCollectionDouble> collection;
  platform::automation::Ref<platform::host::TMemoryWebResponse> response;
  platform::automation::Ref<TXMLRequest> request;
  // Stand-ins for two modules: the owners of their components.
  TComponent moduleA;
  TComponent moduleB;

 private:
  std::vector<TComponentPtr<TXMLComponent>> ownerless_;
};

}  // namespace zolt::testsupport
