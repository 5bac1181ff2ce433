#pragma once
// What the tests of the remote operations and of the instructions over them read from the shared
// object SoapTestLibrary.c while an operation has it loaded.

#include <dlfcn.h>

#include <string>

namespace zolt::testsupport {

// The request that the library's Answer last received, read through the library itself;
// "(not loaded)" when no operation holds it.
inline std::string SoapTestLibraryLastRequest(const std::string& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return "(not loaded)";
  const auto last = reinterpret_cast<const char* (*)(const char*)>(dlsym(handle, "LastRequest"));
  std::string text = last ? last(nullptr) : "(no LastRequest)";
  dlclose(handle);
  return text;
}

}  // namespace zolt::testsupport
