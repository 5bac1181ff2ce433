/*
 * Runs several script modules in one TScriptEngine and passes objects between scripts and native
 * code through IDispatch. TFakeObject plays the native side: a member used in a script ends in its
 * Invoke, which reads or sets Counter or calls a stored function. In the other direction a script
 * object reaches native code as a Ref<IDispatch> that can be kept and invoked later. Modules and
 * objects are added first, then source is loaded with Eval and procedures are started with Run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/os/AsciiCase.h"
#include "platform/script/ScriptEngine.h"

namespace platform::script {
namespace {

using namespace std::chrono_literals;
using automation::IDispatch;
using automation::MakeRef;
using automation::Ref;
using automation::TDispatchMember;
using automation::TInvokeKind;
using automation::TMemberKind;
using automation::TVariant;

// A native object with a property Counter and methods given as functions.
class TFakeObject final : public automation::TInterfacedObject<IDispatch> {
 public:
  using TMethod = std::function<TVariant(TFakeObject& self, const std::vector<TVariant>&)>;

  TVariant Counter = 0;
  std::map<std::string, TMethod> Methods;

  // Compares names without regard to case but returns the declared spelling, so "ADD" yields
  // "Add".
  std::optional<TDispatchMember> FindMember(std::string_view name) const override {
    for (const TDispatchMember& member : Members())
      if (os::SameAsciiText(member.Name, name)) return member;
    return std::nullopt;
  }
  // Built anew on each call, so a method put into Methods later is visible at once.
  std::vector<TDispatchMember> Members() const override {
    std::vector<TDispatchMember> members{{"Counter", TMemberKind::Property}};
    for (const auto& [name, method] : Methods) members.push_back({name, TMemberKind::Method});
    return members;
  }
  // A put takes its new value from the last argument, so args must not be empty then. For methods
  // the kind is ignored.
  TVariant Invoke(std::string_view name, TInvokeKind kind,
                  const std::vector<TVariant>& args) override {
    const auto member = FindMember(name);
    if (!member) throw automation::EDispatchError("Unknown name " + std::string(name));
    if (member->Kind == TMemberKind::Property) {
      if (kind == TInvokeKind::PropertyPut) Counter = args.back();
      return Counter;
    }
    // The map is case-sensitive, so the lookup needs the spelling from FindMember rather than the
    // caller's.
    return Methods.at(member->Name)(*this, args);
  }
};

// Each call makes a separate object with its own Counter. Add reads its arguments through at(), so
// too few of them raise instead of reading past the end.
Ref<TFakeObject> Calculator() {
  auto object = MakeRef<TFakeObject>();
  object->Methods["Add"] = [](TFakeObject&, const std::vector<TVariant>& args) -> TVariant {
    return args.at(0).AsInteger() + args.at(1).AsInteger();
  };
  object->Methods["Fail"] = [](TFakeObject&, const std::vector<TVariant>&) -> TVariant {
    throw zolt::EInOutError("native failure");
  };
  return object;
}

std::string Text(const TVariant& value) { return value.AsString(); }

// engine.Run with arguments the test does not read back.
TVariant RunIn(TScriptEngine& engine, int module, const std::string& procedure,
               std::vector<TVariant> args = {}) {
  return engine.Run(module, procedure, args);
}

// The global module has number 0 and module names ignore case. Adding a name that exists returns
// its number, and an unknown name gives -1.
TEST(ScriptModules, EachModuleHasItsOwnGlobals) {
  TScriptEngine engine;
  const int a = engine.AddModule("ModuleA");
  const int b = engine.AddModule("ModuleB");
  EXPECT_EQ(engine.FindModule(TScriptEngine::kGlobalModule), 0);
  EXPECT_EQ(engine.FindModule("modulea"), a);
  EXPECT_EQ(engine.AddModule("MODULEB"), b);
  EXPECT_EQ(engine.FindModule("ModuleC"), -1);

  engine.Eval(a, "var x = 'a'; function f(p, q) { return x + p + q; }", "a.js");
  // The typeof binds tighter than the +, so g returns "undefined" followed by this module's own x.
  engine.Eval(b, "var x = 'b'; function g() { return typeof f + x; }", "b.js");
  // The sum starts with a string, so the number 2 is appended as text: "a" + "1" + 2 is "a12".
  EXPECT_EQ(Text(RunIn(engine, a, "f", {"1", 2})), "a12");
  EXPECT_EQ(Text(RunIn(engine, b, "g")), "undefinedb");
  EXPECT_FALSE(engine.HasFunction("f"));
  EXPECT_THROW(RunIn(engine, b, "f"), EScriptError);
  // No module has the number 7, which raises just as a missing procedure does.
  EXPECT_THROW(RunIn(engine, 7, "f"), EScriptError);
}

TEST(ScriptModules, AddedObjectsAnswerInEveryModuleWithTheirMembersAsGlobals) {
  TScriptEngine engine;
  const int early = engine.AddModule("Early");
  const Ref<TFakeObject> calculator = Calculator();
  // With true the members also become globals, here Counter, Add and Fail; with false they are
  // reached through the object's name alone.
  engine.AddObject("Calc", calculator, true);
  engine.AddObject("Quiet", Calculator(), false);
  const int late = engine.AddModule("Late");
  // In use, the bare Counter sets the native property, so Calc.counter reads 5. Members of an
  // object ignore case, hence ADD gives 3 and typeof Quiet.add is function, while globals keep
  // theirs, hence typeof add is undefined.
  const std::string code =
      "function use() { Counter = 5; var n = Calc.counter;"
      " return [Calc.ADD(1, 2), Add(3, 4), n, Quiet.Add(1, 1), typeof Quiet.add, typeof "
      "add].join(); }"
      "function quietMembers() { return Fail(); }"
      "function unknown() { return Calc.Nope; }"
      "function put() { Calc.Counter = 'set by script'; }"
      "function putMethod() { Calc.Add = 1; }";
  // One module is older than the objects and one younger, and both must see them. They share one
  // calculator, so the second round starts from the text that the first left in Counter.
  for (const int module : {early, late}) {
    SCOPED_TRACE(module);
    engine.Eval(module, code, "use.js");
    EXPECT_EQ(Text(RunIn(engine, module, "use")), "3,7,5,2,function,undefined");
    EXPECT_EQ(calculator->Counter, TVariant(5));
    RunIn(engine, module, "put");
    EXPECT_EQ(calculator->Counter, TVariant("set by script"));
  }
  struct Case {
    std::string procedure;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"unknown", "TypeError: Object doesn't support this property or method: Nope"},
           {"putMethod", "TypeError: Object doesn't support this property or method: Add"},
       }) {
    try {
      RunIn(engine, late, c.procedure);
      ADD_FAILURE() << c.procedure;
    } catch (const EScriptError& e) {
      EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.Message();
    }
  }
  // Fail is a global through Calc's members (Quiet's were not asked for).
  try {
    RunIn(engine, late, "quietMembers");
    ADD_FAILURE() << "no error";
  } catch (const EScriptError& e) {
    // The native exception was an EInOutError, but the script side reports it as a plain Error
    // with the same message.
    EXPECT_EQ(e.Message().rfind("Error: native failure", 0), 0u) << e.Message();
  }
}

TEST(ScriptModules, ObjectsCrossBothWays) {
  TScriptEngine engine;
  const Ref<TFakeObject> host = Calculator();
  // Compares addresses, so a native object that went through the script must come back as itself
  // and not as a wrapper.
  host->Methods["IsSelf"] = [](TFakeObject& self, const std::vector<TVariant>& args) -> TVariant {
    return args.at(0).AsDispatch().get() == &self;
  };
  host->Methods["Echo"] = [](TFakeObject&, const std::vector<TVariant>& args) -> TVariant {
    return args.at(0);
  };
  Ref<IDispatch> kept;
  // Captures kept by reference to hold the script's object beyond the call that passed it.
  host->Methods["Keep"] = [&](TFakeObject&, const std::vector<TVariant>& args) -> TVariant {
    kept = args.at(0).AsDispatch();
    return {};
  };
  engine.AddObject("Host", host, false);
  const int m = engine.AddModule("M");
  engine.Eval(m,
              "var o = { name: 'script', greet: function (who) { return 'hello ' + who + ' from '"
              " + this.name; }, fail: function () { throw new Error('boom'); } };"
              "function run() { Host.Keep(o);"
              " return [Host.IsSelf(Host), Host.Echo(o) === o, Host.Echo(null) === null].join(); }"
              "function loop() { for (;;) {} }",
              "o.js");
  EXPECT_EQ(Text(RunIn(engine, m, "run")), "true,true,true");
  ASSERT_TRUE(kept);

  // Member names of script objects ignore case from the native side too, and this is bound to o,
  // so the greeting ends in its name.
  EXPECT_EQ(kept->Invoke("GREET", TInvokeKind::Method, {"you"}), TVariant("hello you from script"));
  EXPECT_EQ(kept->Invoke("Name", TInvokeKind::PropertyGet, {}), TVariant("script"));
  kept->Invoke("name", TInvokeKind::PropertyPut, {"changed"});
  EXPECT_EQ(kept->Invoke("greet", TInvokeKind::Method, {"x"}), TVariant("hello x from changed"));
  ASSERT_TRUE(kept->FindMember("Greet"));
  // A member that holds a function counts as a method, any other as a property.
  EXPECT_EQ(kept->FindMember("Greet")->Kind, TMemberKind::Method);
  EXPECT_EQ(kept->FindMember("NAME")->Kind, TMemberKind::Property);
  EXPECT_FALSE(kept->FindMember("absent"));
  // These are name, greet and fail. The count must come before o.spin is added below.
  EXPECT_EQ(kept->Members().size(), 3u);
  try {
    kept->Invoke("fail", TInvokeKind::Method, {});
    ADD_FAILURE() << "no error";
  } catch (const zolt::Exception& e) {
    // Through Invoke a script error arrives as the base exception class, unlike Run, which raises
    // EScriptError.
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message().rfind("Error: boom", 0), 0u) << e.Message();
  }
  // A native call into a script stays bounded by the time limit.
  engine.SetTimeout(100ms);
  EXPECT_EQ(engine.Timeout(), 100ms);
  engine.Eval(m, "o.spin = loop;", "spin.js");
  EXPECT_THROW(kept->Invoke("spin", TInvokeKind::Method, {}), zolt::Exception);
  EXPECT_THROW(RunIn(engine, m, "loop"), EScriptTimeout);
}

// Either side may hold the other's objects when the engine goes. Host and kept are declared
// outside the inner block so that they live on after it.
TEST(ScriptModules, ObjectsOutliveTheirEngineSafely) {
  const Ref<TFakeObject> host = Calculator();
  Ref<IDispatch> kept;
  host->Methods["Keep"] = [&](TFakeObject&, const std::vector<TVariant>& args) -> TVariant {
    kept = args.at(0).AsDispatch();
    return {};
  };
  {
    TScriptEngine engine;
    engine.AddObject("Host", host, true);
    engine.AddModule("Other");
    engine.Eval("Keep({ a: 1 }); var again = Host.Add(1, 1);", "keep.js");
    // The engine holds references of its own while it exists.
    EXPECT_GT(host->RefCount(), 1);
  }
  // All of them are released with the engine, leaving the test's own reference.
  EXPECT_EQ(host->RefCount(), 1);
  ASSERT_TRUE(kept);
  try {
    // The kept reference is still set, but using it raises a fixed message instead of reaching
    // into the closed engine.
    kept->Invoke("a", TInvokeKind::PropertyGet, {});
    ADD_FAILURE() << "no error";
  } catch (const zolt::Exception& e) {
    EXPECT_EQ(e.Message(), "The script engine of this object has been closed");
  }
}

}  // namespace
}  // namespace platform::script
