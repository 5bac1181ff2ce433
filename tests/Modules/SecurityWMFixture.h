#pragma once
// What the security module's tests share: an application whose security file lives in a
// temporary folder, a real collection with the module serving a real request (in-memory host
// objects), a pinned wall clock and helpers to read the cookies and the file back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "platform/host/MemoryWebObjects.h"
#include "platform/os/Clock.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Server/AppFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

// One user of a security file.
struct TUserRecord {
  std::string Name;      // as created; Name_ is its upper case
  std::string Password;  // stored form, as it stands
  std::string ID;
  std::optional<std::string> Enabled;
  std::vector<std::string> Groups;
  std::string Session;
};

// A collection with its own security module serving one request of the application.
class TModuleRun {
 public:
  TModuleRun(const platform::os::Clock& clock, TXMLApplication& app) {
    module = TXMLSecurityWM::StaticClass().CreateModule(nullptr);
    module->SetName("Security");
    collection->Add(module);
    response = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
    request = platform::automation::MakeRef<TXMLRequest>(nullptr, response, clock);
    request->SetInitParams(app.InitParams.get());
    if (auto* context = dynamic_cast<IXMLContext3*>(request->Context().get()))
      context->SetGlobalParams(app.GlobalParams.get());
    request->Context()->SetValue("Request.RemoteHost", "client.example");
    collection->SetXMLRequest(request.get());
  }
  ~TModuleRun() {
    collection->SetXMLRequest(nullptr);
    TXMLCollection::Free(collection);
  }
  TModuleRun(const TModuleRun&) = delete;
  TModuleRun& operator=(const TModuleRun&) = delete;

  void Set(const std::string& name, const std::string& value) {
    request->Context()->SetValue(name, value);
  }
  // A field as the client sent it: in the HTTP fields and the context.
  void Field(const std::string& name, const std::string& value) {
    TWideStrings fields;
    fields.Assign(request->GetHTTPFields());
    fields.Add(name + "=" + value);
    request->SetHTTPFields(fields);
    Set(name, value);
  }
  std::string Get(const std::string& name) { return request->Context()->GetValue(name); }
  void Run(const std::string& action) { collection->Execute(action); }
  // The last cookie of that name the response got.
  std::optional<platform::host::TCookie> Cookie(const std::string& name) const {
    std::optional<platform::host::TCookie> found;
    for (const auto& cookie : response->Cookies())
      if (cookie.Name == name) found = cookie;
    return found;
  }
  std::string CookieValue(const std::string& name) const {
    const auto cookie = Cookie(name);
    return cookie ? cookie->Value : std::string("(none)");
  }
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : response->CustomHeaders())
      if (key == name) return value;
    return "(none)";
  }

  TXMLCollection* collection = new TXMLCollection();
  TXMLModule* module = nullptr;
  platform::automation::Ref<platform::host::TMemoryWebResponse> response;
  platform::automation::Ref<TXMLRequest> request;
};

class SecurityModuleTest : public ::testing::Test {
 protected:
  static constexpr double kNow = 45000.5;  // 2023-03-15 12:00

  void SetUp() override {
    savedSettings_ = platform::os::SystemRegionalSettings();
    platform::os::SetSystemRegionalSettings(platform::os::RegionalSettings{});
    XMLUtils::StartClock();
    app().WallClock = &clock;
    app().SecurityFileName = folder.Path() + "/Security.xml";
  }
  void TearDown() override { platform::os::SetSystemRegionalSettings(savedSettings_); }

  TXMLApplication& app() { return scope.app; }
  void Init(const std::string& name, const std::string& value) {
    app().InitParams->SetValue(name, value);
  }
  // Writes the security file: the users, and the groups Admins (1) and Sales (2).
  void WriteUsers(const std::vector<TUserRecord>& users) {
    std::string xml = "<Security><Users>";
    for (const auto& user : users) {
      xml += "<User><Name>" + user.Name + "</Name><Name_>" + WideUpperCase(user.Name) +
             "</Name_><ID>" + user.ID + "</ID><Password>" + user.Password + "</Password>";
      if (user.Enabled) xml += "<Enabled>" + *user.Enabled + "</Enabled>";
      xml += "<Session>" + user.Session + "</Session><Groups>";
      for (const auto& group : user.Groups) xml += "<Group><ID>" + group + "</ID></Group>";
      xml += "</Groups></User>";
    }
    xml +=
        "</Users><Groups><Group><ID>1</ID><Name>Admins</Name></Group>"
        "<Group><ID>2</ID><Name>Sales</Name></Group></Groups></Security>";
    auto document = platform::automation::MakeRef<TXMLCursor>();
    document->LoadXML(xml);
    document->Save(app().SecurityFileName);
    // A fresh file date, so that the next check loads it.
    std::filesystem::last_write_time(
        app().SecurityFileName,
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++tick_));
  }
  // The text of child of the user upperName in the file on disk; "(none)" without the user.
  std::string Stored(const std::string& upperName, const std::string& child) {
    auto document = platform::automation::MakeRef<TXMLCursor>();
    document->Load(app().SecurityFileName);
    const auto users = document->Document()->DocumentElement().SelectNodes("Users/User");
    for (int i = 0; i < users->Length(); ++i) {
      const auto user = users->Item(i);
      if (user.SelectSingleNode("Name_").Text() == upperName) {
        const auto node = user.SelectSingleNode(child);
        return node ? node.Text() : std::string();
      }
    }
    return "(none)";
  }
  std::unique_ptr<TModuleRun> NewRun() { return std::make_unique<TModuleRun>(clock, app()); }

  TempFolder folder;
  ScopedApplication scope;
  platform::os::ManualClock clock{kNow};

 private:
  platform::os::RegionalSettings savedSettings_;
  int tick_ = 0;
};

}  // namespace zolt::testsupport
