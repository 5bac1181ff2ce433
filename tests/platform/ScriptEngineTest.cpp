/*
 * Exercises TScriptEngine, which runs JavaScript inside the process. Tests register native
 * functions, load source with Eval and then run its functions with Call, checking how values and
 * errors cross the border. The rest cover the time and memory limits, after which the same engine
 * must still work, and which globals a script can see.
 */
#include <gtest/gtest.h>

#include "platform/script/ScriptEngine.h"

namespace platform::script {
namespace {

using namespace std::chrono_literals;

TEST(ScriptEngine, ValuesCrossInBothDirections) {
  TScriptEngine engine;
  // Registered with three parameters, so join(1.5, true) still delivers three arguments and the
  // absent one arrives as [none], just like an explicit null.
  engine.AddFunction("join", 3, [](const std::vector<TScriptValue>& args) -> TScriptValue {
    std::string text;
    for (const TScriptValue& arg : args) {
      if (std::holds_alternative<std::monostate>(arg))
        text += "[none]";
      else if (const auto* b = std::get_if<bool>(&arg))
        text += *b ? "[true]" : "[false]";
      else if (const auto* d = std::get_if<double>(&arg))
        text += "[" + std::to_string(*d) + "]";
      else
        text += std::get<std::string>(arg);
    }
    return text;
  });
  engine.Eval("function f(a, b) { return join(a, b, null) + '|' + join(1.5, true); }", "t.js");
  EXPECT_EQ(engine.Call("f", {std::string("x"), 2.0}),
            TScriptValue(std::string("x[2.000000][none]|[1.500000][true][none]")));
  // The argument picks the array element to return. Undefined becomes a default-constructed value,
  // 7 a double, and the object its string form, as it has no kind of its own here.
  engine.Eval("function kinds(k) { return [undefined, true, 7, 'é', {a: 1}][k]; }", "k.js");
  EXPECT_EQ(engine.Call("kinds", {0.0}), TScriptValue());
  EXPECT_EQ(engine.Call("kinds", {1.0}), TScriptValue(true));
  EXPECT_EQ(engine.Call("kinds", {2.0}), TScriptValue(7.0));
  EXPECT_EQ(engine.Call("kinds", {3.0}), TScriptValue(std::string("é")));
  EXPECT_EQ(engine.Call("kinds", {4.0}), TScriptValue(std::string("[object Object]")));
}

// A C++ exception thrown by a native function turns into a script error that the script can catch.
// Left uncaught, it reaches the caller of Call as EScriptError with the script's "Error: " prefix.
TEST(ScriptEngine, ErrorsBecomeScriptErrors) {
  TScriptEngine engine;
  engine.AddFunction("fail", 0, [](const std::vector<TScriptValue>&) -> TScriptValue {
    throw zolt::Exception("native failure");
  });
  engine.Eval(
      "function caught() { try { fail(); } catch (e) { return 'got ' + e.message; } }"
      "function uncaught() { fail(); }",
      "e.js");
  EXPECT_EQ(engine.Call("caught", {}), TScriptValue(std::string("got native failure")));
  struct Case {
    std::function<void()> run;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {[&] { engine.Call("uncaught", {}); }, "Error: native failure"},
           {[&] { engine.Call("missing", {}); }, "TypeError: missing is not a function"},
           {[&] { engine.Eval("x = ;", "syntax.js"); }, "SyntaxError"},
           {[&] { engine.Eval("undefinedName + 1", "ref.js"); }, "ReferenceError"},
       }) {
    // The time-out handler stands first so that a time-out is not judged as an ordinary script
    // error. Messages are compared by prefix, since the engine may add detail after it.
    try {
      c.run();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EScriptTimeout&) {
      ADD_FAILURE() << "a time-out for " << c.message;
    } catch (const EScriptError& e) {
      EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.Message();
    }
  }
}

TEST(ScriptEngine, EndlessLoopStopsAtTheTimeLimitAndTheEngineGoesOn) {
  TScriptEngine engine(TScriptLimits{200ms, size_t{16} << 20});
  // The inner loop sits in a try with an empty catch inside another endless loop, so a time-out
  // that the script could swallow would never end the call.
  engine.Eval("function spin() { for (;;) { try { for (;;) {} } catch (e) {} } }", "s.js");
  EXPECT_THROW(engine.Call("spin", {}), EScriptTimeout);
  EXPECT_THROW(engine.Eval("while (true) {}", "w.js"), EScriptTimeout);
  engine.Eval("function ok() { return 'still here'; }", "ok.js");
  EXPECT_EQ(engine.Call("ok", {}), TScriptValue(std::string("still here")));
}

TEST(ScriptEngine, MemoryCapFailsTheScriptNotTheProcess) {
  // The limit is 8 MiB, with ten seconds on the clock so that memory runs out first. The string
  // doubles each round and would reach 2^23 characters after 23 rounds.
  TScriptEngine engine(TScriptLimits{10s, size_t{8} << 20});
  engine.Eval("function grow() { var s = 'x'; for (;;) s = s + s; }", "m.js");
  try {
    engine.Call("grow", {});
    ADD_FAILURE() << "the heap grew without limit";
  } catch (const EScriptTimeout&) {
    ADD_FAILURE() << "stopped by the clock, not by the cap";
  } catch (const EScriptError& e) {
    EXPECT_NE(e.Message().find("alloc failed"), std::string::npos) << e.Message();
  }
  engine.Eval("function small() { return 'a' + 'b'; }", "s.js");
  EXPECT_EQ(engine.Call("small", {}), TScriptValue(std::string("ab")));
}

TEST(ScriptEngine, ScriptsReachNothingOutsideTheEngine) {
  TScriptEngine engine;
  engine.RemoveGlobal("Duktape");
  engine.Eval(
      "function reach() { return [typeof require, typeof print, typeof alert, typeof Duktape,"
      " typeof process, typeof XMLHttpRequest].join(); }",
      "r.js");
  // Applying typeof to an undeclared name gives "undefined" instead of throwing, so one call can
  // probe all six names.
  EXPECT_EQ(
      engine.Call("reach", {}),
      TScriptValue(std::string("undefined,undefined,undefined,undefined,undefined,undefined")));
  EXPECT_TRUE(engine.HasFunction("reach"));
  // Math exists as a global but is an object, not a function.
  EXPECT_FALSE(engine.HasFunction("Math"));
}

}  // namespace
}  // namespace platform::script
