#pragma once
// What the administration module's tests share: the process's application with pools of real
// collections, a configured supervisor, and the administration module on a collection of its
// own serving the console request, its components reading their style sheets and grams from
// the module's source folder.

#include <gtest/gtest.h>

#include <string>

#include "Source/Modules/XMLAdm/XMLAdm.h"
#include "Source/Modules/XMLAdm/XMLAdmInternal.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "tests/Modules/ModuleFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {

inline const char* kSupervisorEmail = "admin@example.com";
inline const char* kSupervisorPassword = "s3cret-admin";

class AdmTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    app().InitParams->SetValue("ZOLT_SupervisorEmail", kSupervisorEmail);
    app().InitParams->SetValue("ZOLT_SupervisorPassword", kSupervisorPassword);
    request->SetInitParams(app().InitParams.get());
    module = Create<TdmdXMLAdm>();
    const std::string xmlPath = std::string(ZOLT_SOURCE_DIR) + "/Source/Modules/XMLAdm/XML/";
    module->SetXMLPath(xmlPath);
    module->ExpandedPath = xmlPath;
    for (const XMLAdm::TAction& row : XMLAdm::Actions()) Component(row.Name).SetXMLPath(xmlPath);
  }
  void TearDown() override {
    // The pools free their collections before the clock comes back.
    app().Pools.clear();
    ModuleTest::TearDown();
  }

  TCustomXMLComponent& Component(const std::string& name) {
    auto* component = dynamic_cast<TCustomXMLComponent*>(module->FindComponent(name));
    EXPECT_NE(component, nullptr) << name;
    return *component;
  }

  // The console request carries the supervisor's form values.
  void SignIn() {
    Set("ZOLT_SupervisorEmail", kSupervisorEmail);
    Set("ZOLT_SupervisorPassword", kSupervisorPassword);
  }

  // The console request carries no credentials.
  void SignOut() {
    Set("ZOLT_SupervisorEmail", "");
    Set("ZOLT_SupervisorPassword", "");
  }

  // A pool of count empty collections, each free.
  TXMLCollectionPool& MakePool(const std::string& name, int count) {
    TXMLCollectionPool& pool = app().AddPool(name);
    for (int i = 0; i < count; ++i) AddCollection(pool);
    return pool;
  }
  TXMLCollection* AddCollection(TXMLCollectionPool& pool) {
    auto* added = new TXMLCollection();
    added->PoolName = pool.Name;
    added->PoolQueryStats = &pool.DBStats;
    app().AddXMLCollection(pool, added);
    return added;
  }
  static TXMLCollection* CollectionOf(TXMLCollectionPool& pool, int index) {
    return TXMLCollection::From(pool.GetItem(index));
  }

  // Runs the action's service for the console request on a fresh output document, which the
  // handlers write into directly; the request's error code when it fails (the message without
  // one), else empty.
  std::string Run(const std::string& action) {
    request->ClearErrors();
    output_ = NewOutput();
    Set("ZOLT_SkipContainer", "1");
    const std::string failure = FailureOf([&] { Component(action).Execute2(nullptr, output_); });
    Set("ZOLT_SkipContainer", "");
    if (failure.empty()) return "";
    return request->ErrorCode().empty() ? failure : request->ErrorCode();
  }
  // The output document of the last Run.
  IXMLCursor::Ref Output() const { return output_; }
  // Runs the action as a request does, its style sheet rendering the page; the page, or the
  // failure's message.
  std::string Render(const std::string& action) {
    request->ClearErrors();
    const std::string failure = FailureOf([&] { collection->Execute(action); });
    return failure.empty() ? request->GetContent() : failure;
  }

  TdmdXMLAdm* module = nullptr;

 private:
  IXMLCursor::Ref output_ = NewOutput();
};

}  // namespace zolt::testsupport
