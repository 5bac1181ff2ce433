#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLScript.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

using namespace std::chrono_literals;
using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::automation::TVariant;
using platform::script::EScriptError;
using platform::script::EScriptTimeout;

// A host over an application of its own, with file watching restored afterwards.
class XMLScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedApplication_ = XMLApplication;
    XMLApplication = &application_;
    savedCheckFileAge_ = XMLCursor::CheckFileAgeOn.load();
    out = MakeRef<TXMLHashMap>();
  }
  void TearDown() override {
    XMLCursor::CheckFileAgeOn = savedCheckFileAge_;
    XMLApplication = savedApplication_;
  }

  // An initialised JScript host with the map Out added.
  Ref<TXMLScript> MakeHost(std::string language = "JScript") {
    auto host = MakeRef<TXMLScript>();
    host->SetLanguage(language);
    host->Initialize();
    host->AddObject("Out", out.get());
    return host;
  }
  std::string Write(const std::string& name, const std::string& code) {
    return folder.Write(name, code);
  }
  // Rewrites a file with a last-write time a minute later than before.
  void Change(const std::string& file, const std::string& code) {
    const auto before = std::filesystem::last_write_time(file);
    folder.Write(std::filesystem::path(file).filename().string(), code);
    std::filesystem::last_write_time(file, before + std::chrono::minutes(1));
  }
  // host.Run with arguments the test does not read back.
  static void Run(IXMLScript& host, std::string_view module, std::string_view procedure,
                  std::vector<TVariant> args = {}) {
    host.Run(module, procedure, args);
  }
  // The message of what call raises; "" when it raises nothing.
  static std::string Failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const Exception& e) {
      return e.Message();
    }
    return {};
  }

  testsupport::TempFolder folder;
  Ref<TXMLHashMap> out;
  TXMLApplication application_;

 private:
  TXMLApplication* savedApplication_ = nullptr;
  bool savedCheckFileAge_ = true;
};

TEST_F(XMLScriptTest, OnlyJavaScriptLanguagesRun) {
  for (const std::string language : {"JScript", "javascript", "JAVASCRIPT"}) {
    SCOPED_TRACE(language);
    const auto host = MakeHost(language);
    EXPECT_EQ(host->GetLanguage(), language);
    host->AddCode("M", "OnRun",
                  Write("run.js", "function OnRun() { Out.SetValue('ran', 'yes'); }"));
    Run(*host, "M", "OnRun");
    EXPECT_EQ(out->GetValue("ran"), "yes");
    EXPECT_FALSE(host->GetActive());
  }
  for (const std::string language : {"VBScript", "", "Perl"}) {
    SCOPED_TRACE(language);
    auto host = MakeRef<TXMLScript>();
    host->SetLanguage(language);
    EXPECT_EQ(
        Failure([&] { host->Initialize(); }),
        "Script language \"" + language + "\" is not supported; only JScript scripts run here");
    // So a module of that language loads nothing, and says why not.
    EXPECT_EQ(Failure([&] { host->AddCode("M", "OnX", "f.vbs"); }),
              "TXMLScript.AddCode - Language=" + language +
                  " ModuleName=M MethodName=OnX FileName=f.vbs\r\n"
                  "Script engine has not been initialized");
  }
}

TEST_F(XMLScriptTest, ScriptTimeOutComesFromTheInitParams) {
  struct Case {
    std::string param;
    std::chrono::milliseconds timeout;
  };
  for (const Case& c : std::vector<Case>{{"", 10000ms}, {"5000", 5000ms}, {"abc", 30000ms}}) {
    SCOPED_TRACE(c.param);
    application_.InitParams->SetValue("ZOLT_ScriptTimeOut", c.param);
    EXPECT_EQ(MakeHost()->GetTimeout(), c.timeout);
  }
  application_.InitParams->SetValue("ZOLT_ScriptTimeOut", "100");
  const auto host = MakeHost();
  host->AddCode("Loop", "Spin", Write("spin.js", "function Spin() { for (;;) {} }"));
  EXPECT_THROW(Run(*host, "Loop", "Spin"), EScriptTimeout);
}

TEST_F(XMLScriptTest, ModulesKeepTheirOwnFunctionsAndShareTheObjects) {
  const auto host = MakeHost();
  host->AddCode("A", "OnEvent",
                Write("a.js", "function OnEvent(x, y) { Out.SetValue('A', x + y); }"));
  host->AddCode("B", "OnEvent", Write("b.js", "function OnEvent(x, y) { SetValue('B', x * y); }"));
  host->AddCode("A", "Helper", Write("a2.js", "function Helper() { OnEvent('h', 'i'); }"));
  Run(*host, "a", "OnEvent", {"p", "q"});
  Run(*host, "B", "OnEvent", {6, 7});
  EXPECT_EQ(out->GetValue("A"), "pq");
  EXPECT_EQ(out->GetValue("B"), "42");
  Run(*host, "A", "Helper");
  EXPECT_EQ(out->GetValue("A"), "hi");
  EXPECT_EQ(host->Modules.Count(), 2);
  EXPECT_EQ(host->Files.Count(), 3);
  EXPECT_THROW(Run(*host, "B", "Helper"), EScriptError);
}

TEST_F(XMLScriptTest, ScriptsReadAndWriteAContextAndWalkACursor) {
  const auto host = MakeHost();
  const Ref<TXMLContext> context = MakeRef<TXMLContext>();
  const Ref<TXMLHashMap> globals = MakeRef<TXMLHashMap>();
  globals->SetValue("Shop", "Garage du Centre");
  context->SetGlobalParams(globals.get());
  const Ref<TXMLCursor> cars = MakeRef<TXMLCursor>();
  cars->LoadXML("<cars><car make='Renault'>Clio</car><car make='Peugeot'>208</car></cars>");
  context->SetCursor("Cars", cars.get());
  context->SetValue("Prefix", "for sale: ");
  host->AddObject("Context", context.get());
  host->AddCode("Listing", "OnList", Write("list.js", R"(
    function OnList(separator, limit) {
      var list = Context.GetCursor('cars').Select('car');
      var text = GetValue('PREFIX'), n = 0;
      while (!list.EOF() && n < limit) {
        text += list.GetValue('@make') + ' ' + list.GetValue('.') + separator;
        list.SetValue('@seen', 'yes');
        list.Next();
        n++;
      }
      Context.SetValue('Listing', text + Context.getvalue('shop'));
      Context.setcursor('Added', Context.GetCursor('Cars').AppendChild('car', 'Twingo'));
      separator = 'changed by the script';
    }
  )"));
  std::vector<TVariant> args{"; ", 5};
  const std::vector<TVariant> given = args;
  host->Run("Listing", "OnList", args);
  EXPECT_EQ(args, given);
  EXPECT_EQ(context->GetValue("Listing"), "for sale: Renault Clio; Peugeot 208; Garage du Centre");
  EXPECT_EQ(cars->XML(),
            "<cars><car make=\"Renault\" seen=\"yes\">Clio</car>"
            "<car make=\"Peugeot\" seen=\"yes\">208</car><car>Twingo</car></cars>");
  ASSERT_TRUE(context->GetCursor("Added"));
  EXPECT_EQ(context->GetCursor("Added")->NodeName(), "car");
}

TEST_F(XMLScriptTest, AProcedureChangesItsArgumentArrayThroughThis) {
  const auto host = MakeHost();
  // Script files are 8-bit text: the euro sign is written as an escape.
  host->AddCode("M", "Settle", Write("settle.js", R"(
    function Settle(label, amount) { this[0] = label + ' : ' + amount + ' \u20ac'; this[1] = 0; }
    function Refuse(label) { this[0] = 'perdu'; throw new Error('refused'); }
  )"));
  std::vector<TVariant> args{"Acompte versé", 1500};
  host->Run("M", "Settle", args);
  EXPECT_EQ(args, std::vector<TVariant>({"Acompte versé : 1500 €", 0}));
  // A failed run leaves the array as it was given.
  std::vector<TVariant> refused{"Solde dû"};
  EXPECT_EQ(Failure([&] { host->Run("M", "Refuse", refused); }).rfind("Error: refused", 0), 0u);
  EXPECT_EQ(refused, std::vector<TVariant>({"Solde dû"}));
}

TEST_F(XMLScriptTest, ErrorsCarryTheirTexts) {
  const auto host = MakeHost();
  host->AddCode(
      "M", "Throw",
      Write("throw.js",
            "function Throw() { throw new Error('refused'); }"
            "function Native() { Out.GetName(9); }"
            "function Com() { return new ActiveXObject('Scripting.FileSystemObject'); }"));
  const std::string missing = folder / "missing.js";
  const std::string broken = Write("broken.js", "function Broken( {");
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"blank module", [&] { Run(*host, "", "Throw"); }, "ModuleName cannot be blank"},
      {"unknown module", [&] { Run(*host, "Other", "Throw"); }, "Can't find ScriptModule."},
      {"script error", [&] { Run(*host, "M", "Throw"); }, "Error: refused"},
      {"native error", [&] { Run(*host, "M", "Native"); }, "Error: List index out of bounds (9)"},
      {"no ActiveXObject", [&] { Run(*host, "M", "Com"); },
       "ReferenceError: identifier 'ActiveXObject' undefined"},
      {"missing file", [&] { host->AddCode("M", "OnX", missing); },
       "TXMLScript.AddCode - Language=JScript ModuleName=M MethodName=OnX FileName=" + missing +
           "\r\nXMLUtils.ReadStringFromFile - FileName=" + missing},
      {"syntax error", [&] { host->AddCode("M", "Broken", broken); },
       "TXMLScript.AddCode - Language=JScript ModuleName=M MethodName=Broken FileName=" + broken +
           "\r\nSyntaxError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = Failure(c.call);
    EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
  }
  // A file that failed is known all the same, and not read again while unchanged.
  EXPECT_EQ(Failure([&] { host->AddCode("M", "Broken", broken); }), "");
  // The engine's description is the context line in front of the engine's error.
  auto fresh = MakeHost();
  const std::string again = Failure([&] { fresh->AddCode("M", "Broken", broken); });
  const size_t first = again.find("\r\n") + 2;
  const size_t second = again.find("\r\n", first);
  ASSERT_NE(second, std::string::npos) << again;
  EXPECT_EQ(again.substr(first, second - first), again.substr(second + 2));
  EXPECT_THROW(Run(*host, "M", "Throw"), EScriptError);
}

TEST_F(XMLScriptTest, AFileIsLoadedOnceWhileWatchingIsOff) {
  XMLCursor::CheckFileAgeOn = false;
  const auto host = MakeHost();
  const std::string file = Write("v.js", "function Version() { Out.SetValue('v', 1); }");
  host->AddCode("M", "Version", file);
  Change(file, "function Version() { Out.SetValue('v', 2); }");
  EXPECT_TRUE(host->IsUpToDate());
  host->AddCode("M", "Version", file);
  Run(*host, "M", "Version");
  EXPECT_EQ(out->GetValue("v"), "1");
}

TEST_F(XMLScriptTest, AChangedFileRebuildsTheEngineWithItsObjectsAndModules) {
  XMLCursor::CheckFileAgeOn = true;
  const auto host = MakeHost();
  const std::string a =
      Write("a.js", "var loads = 1; function Version() { Out.SetValue('a', 'old ' + loads); }");
  const std::string b = Write("b.js", "function Other() { Out.SetValue('b', 'b ran'); }");
  host->AddCode("A", "Version", a);
  host->AddCode("B", "Other", b);
  EXPECT_TRUE(host->IsUpToDate());
  host->AddCode("A", "Version", a);  // unchanged: nothing happens

  Change(b, "function Other() { Out.SetValue('b', 'new b'); }");
  EXPECT_FALSE(host->IsUpToDate());
  host->AddCode("A", "Version", a);  // a is unchanged: no rebuild yet
  Run(*host, "B", "Other");
  EXPECT_EQ(out->GetValue("b"), "b ran");

  // The call that notices the change names module A; b still returns to B.
  host->AddCode("A", "Other", b);
  EXPECT_TRUE(host->IsUpToDate());
  Run(*host, "B", "Other");
  EXPECT_EQ(out->GetValue("b"), "new b");
  EXPECT_THROW(Run(*host, "A", "Other"), EScriptError);
  Run(*host, "A", "Version");
  EXPECT_EQ(out->GetValue("a"), "old 1");
}

TEST_F(XMLScriptTest, ObjectsNeedAnEngineAndResetForgetsIt) {
  auto host = MakeRef<TXMLScript>();
  host->SetLanguage("JScript");
  const Ref<TXMLHashMap> early = MakeRef<TXMLHashMap>();
  host->AddObject("Early", early.get());  // no engine yet: nothing, and no error
  host->Initialize();
  host->AddObject("Out", out.get());
  const std::string file = Write("t.js", "function Types() { Out.SetValue('t', typeof Early); }");
  host->AddCode("M", "Types", file);
  Run(*host, "M", "Types");
  EXPECT_EQ(out->GetValue("t"), "undefined");

  host->Reset();
  EXPECT_EQ(host->Files.Count(), 1);
  EXPECT_EQ(host->Modules.Count(), 0);
  EXPECT_EQ(Failure([&] { Run(*host, "M", "Types"); }), "Can't find ScriptModule.");
  EXPECT_NE(Failure([&] {
              host->AddCode("M", "Types", file);
            }).find("Script engine has not been initialized"),
            std::string::npos);
}

}  // namespace
}  // namespace zolt
