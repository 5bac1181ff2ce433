#pragma once
// Where driver objects come from. The built-in drivers are chosen by the middleware word
// (upper case); any other middleware names an outside driver by program id, which stands for a
// driver compiled into the program and registered here under that id before use (the program
// id is compared without regard to case). Thread-safe.

#include <functional>
#include <string>

#include "Source/Data/DAC_TLB.h"
#include "platform/automation/Exceptions.h"

namespace zolt {
class TWideStrings;
}

namespace zolt::DacDrivers {

// Creates one object of an outside driver.
using TObjectFactory = std::function<Ref<IInterface>()>;

// The built-in driver objects of a middleware word (already upper-cased); null when the word
// names no built-in driver.
Ref<IDacDatabase> CreateBuiltinDatabase(const std::string& middleware);
Ref<IDacQuery> CreateBuiltinQuery(const std::string& middleware);

// Raises an error naming the first parameter of params that the built-in driver of middleware
// (already upper-cased) would not use, and the names it takes; nothing for a driver that uses
// every name, or for a word that names no built-in driver.
void CheckBuiltinParamNames(const std::string& middleware, const TWideStrings& params);

// Registers (or replaces) the factory of a program id; an empty factory removes it.
void RegisterObject(const std::string& progId, TObjectFactory factory);

// Creates the object registered under progId. Raises "Invalid class string" for an id that
// nothing registered, and "Interface not supported" when the object is no T.
template <class T>
Ref<T> CreateObject(const std::string& progId);

Ref<IInterface> CreateRegisteredObject(const std::string& progId);

template <class T>
Ref<T> CreateObject(const std::string& progId) {
  Ref<T> object = platform::automation::QueryInterface<T>(CreateRegisteredObject(progId));
  if (!object) throw Exception("Interface not supported");
  return object;
}

}  // namespace zolt::DacDrivers
