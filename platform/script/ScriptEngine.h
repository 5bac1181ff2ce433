#pragma once
// TScriptEngine: one JavaScript engine instance (Duktape, ECMAScript 5.1) over a heap of its
// own, standing in for the platform's script engines.
//
// A script sees the language's built-ins and the native functions added to the engine, nothing
// else: no files, no network, no process. Every run (Eval, Call) has a time limit, after which
// the script is stopped with EScriptTimeout, and the heap has a memory cap, beyond which
// allocations fail inside the script. Not thread-safe: an engine is used by one thread at a
// time; separate engines are independent.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/automation/Exceptions.h"

namespace platform::script {

// A script failed: a syntax or run-time error, or an error raised by a native function. The
// message is the script error's text ("ReferenceError: identifier 'x' undefined").
ZOLT_EXCEPTION_CLASS(EScriptError, zolt::Exception);
// A run exceeded the engine's time limit.
ZOLT_EXCEPTION_CLASS(EScriptTimeout, EScriptError);

// A value crossing between scripts and native code: undefined or null (monostate), a Boolean,
// a number or a string. Other script values (objects, functions) arrive as their string form.
using TScriptValue = std::variant<std::monostate, bool, double, std::string>;

// A native function callable from scripts. An exception it raises becomes a script Error with
// the exception's message, which the script may catch.
using TNativeFunction = std::function<TScriptValue(const std::vector<TScriptValue>& args)>;

struct TScriptLimits {
  std::chrono::milliseconds timeout{10000};  // for each Eval or Call
  size_t memoryLimit = size_t{64} << 20;     // bytes of the engine's heap
};

class TScriptEngine {
 public:
  explicit TScriptEngine(TScriptLimits limits = {});
  ~TScriptEngine();
  TScriptEngine(const TScriptEngine&) = delete;
  TScriptEngine& operator=(const TScriptEngine&) = delete;

  // Defines the global function `name` taking argCount arguments (missing ones arrive as
  // undefined, extra ones are dropped).
  void AddFunction(const std::string& name, int argCount, TNativeFunction function);
  // Deletes a global binding (a built-in the caller wants out of the scripts' reach).
  void RemoveGlobal(const std::string& name);
  // Whether the global `name` is a function.
  bool HasFunction(const std::string& name);

  // Compiles and runs code as a global program; fileName names it in error texts. Raises
  // EScriptError or EScriptTimeout.
  void Eval(std::string_view code, const std::string& fileName);
  // Calls the global function `name` and returns its result. Raises EScriptError (also when
  // there is no such function) or EScriptTimeout.
  TScriptValue Call(const std::string& name, const std::vector<TScriptValue>& args);

 private:
  struct THeap;
  std::unique_ptr<THeap> heap_;
};

}  // namespace platform::script
