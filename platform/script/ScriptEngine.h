#pragma once
// TScriptEngine: one JavaScript engine instance (Duktape, ECMAScript 5.1) over a heap of its
// own, standing in for the platform's script engines.
//
// A script sees the language's built-ins and the native functions and objects added to the
// engine, nothing else: no files, no network, no process. Every run (Eval, Call, Run) has a time
// limit, after which the script is stopped with EScriptTimeout, and the heap has a memory cap,
// beyond which allocations fail inside the script. Not thread-safe: an engine is used by one
// thread at a time; separate engines are independent.
//
// Code runs in named modules, each a global environment of its own over the one heap: a
// module's functions and variables are out of the other modules' sight, while the objects added
// with AddObject appear in every module. The module "Global" exists from the start; AddFunction,
// RemoveGlobal, HasFunction, Call and the two-argument Eval work on it.
//
// Dispatch objects cross both ways. A native object reaches scripts as an object whose members
// answer by name in any case (a method as a function, a property as a value that can be
// assigned); a name it lacks raises a TypeError. A script object handed to native code arrives as
// an IDispatch that calls back into the script, bounded by the same time limit; it fails with
// EScriptError once its engine is gone.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/automation/Dispatch.h"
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
  std::chrono::milliseconds timeout{10000};  // for each Eval, Call or Run; negative: none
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

  // The time limit of the runs to come.
  std::chrono::milliseconds Timeout() const;
  void SetTimeout(std::chrono::milliseconds timeout);

  // The name of the module that exists from the start.
  static constexpr const char* kGlobalModule = "Global";
  // Adds a module with a fresh global environment, in which every object added so far is
  // defined; returns its index. A module of that name (any case) is kept and its index given.
  int AddModule(const std::string& name);
  // The index of the module `name` (any case); -1 when there is none.
  int FindModule(std::string_view name) const;
  // Eval in the module of that index.
  void Eval(int module, std::string_view code, const std::string& fileName);
  // Calls the global function `procedure` of the module with args and returns its result;
  // raises as Call does. args is passed by reference: the procedure's `this` is an array of the
  // arguments, and what it assigns to an element (`this[1] = "payé"`) is in args after a run
  // that returned; a failed run leaves args as given.
  platform::automation::TVariant Run(int module, const std::string& procedure,
                                     std::vector<platform::automation::TVariant>& args);
  // Defines the global `name` as the object in every module, present and to come, replacing an
  // object added before under that name. With addMembers, each member of the object is a global
  // as well: a method as a function, a property as a variable that reads and writes it.
  void AddObject(const std::string& name,
                 platform::automation::Ref<platform::automation::IDispatch> object,
                 bool addMembers);

 private:
  struct THeap;
  std::unique_ptr<THeap> heap_;
};

}  // namespace platform::script
