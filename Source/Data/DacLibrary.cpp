/*
 * Wraps dynamic loading so that a library or required symbol that is absent raises an Exception,
 * while an optional symbol yields null.
 */
#include "Source/Data/DacLibrary.h"

#include <dlfcn.h>

namespace zolt::DacLibrary {

void* Open(const char* name) {
  // RTLD_NOW makes unresolved functions fail here, not at their first call.
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* message = dlerror();
    throw Exception(std::string("Error loading library ") + name + " " + (message ? message : ""));
  }
  return library;
}

void* Symbol(void* library, const char* name, const char* symbol) {
  void* address = dlsym(library, symbol);
  if (!address)
    throw Exception(std::string("Error loading library ") + name + " " + symbol + " not found");
  return address;
}

void* OptionalSymbol(void* library, const char* symbol) noexcept { return dlsym(library, symbol); }

}  // namespace zolt::DacLibrary
