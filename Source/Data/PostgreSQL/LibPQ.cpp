#include "Source/Data/PostgreSQL/LibPQ.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "Source/Core/Exceptions.h"

namespace zolt::PostgreSQL {
namespace {

constexpr const char* kLibraryName = "libpq.so.5";

struct LibraryCloser {
  void operator()(void* handle) const noexcept { dlclose(handle); }
};

template <class Fn>
void Bind(void* library, Fn& entry, const char* name) {
  void* address = dlsym(library, name);
  if (!address)
    throw Exception(std::string("Error loading library ") + kLibraryName + " " + name +
                    " not found");
  entry = reinterpret_cast<Fn>(address);
}

LibPQ Load(std::unique_ptr<void, LibraryCloser>& library) {
  library.reset(dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    const char* message = dlerror();
    throw Exception(std::string("Error loading library ") + kLibraryName + " " +
                    (message ? message : ""));
  }
  LibPQ lib{};
  void* h = library.get();
#define ZOLT_BIND(name) Bind(h, lib.name, #name)
  ZOLT_BIND(PQconnectdb);
  ZOLT_BIND(PQstatus);
  ZOLT_BIND(PQerrorMessage);
  ZOLT_BIND(PQfinish);
  ZOLT_BIND(PQparameterStatus);
  ZOLT_BIND(PQtransactionStatus);
  ZOLT_BIND(PQsetNoticeProcessor);
  ZOLT_BIND(PQexec);
  ZOLT_BIND(PQexecParams);
  ZOLT_BIND(PQprepare);
  ZOLT_BIND(PQexecPrepared);
  ZOLT_BIND(PQresultStatus);
  ZOLT_BIND(PQresultErrorMessage);
  ZOLT_BIND(PQntuples);
  ZOLT_BIND(PQnfields);
  ZOLT_BIND(PQfname);
  ZOLT_BIND(PQftype);
  ZOLT_BIND(PQgetvalue);
  ZOLT_BIND(PQgetlength);
  ZOLT_BIND(PQgetisnull);
  ZOLT_BIND(PQclear);
#undef ZOLT_BIND
  return lib;
}

}  // namespace

const LibPQ& LibPQ::Get() {
  static std::mutex mutex;
  static std::unique_ptr<void, LibraryCloser> library;
  static LibPQ lib{};
  static std::atomic<bool> loaded{false};
  // Every result access goes through here: once loaded, no lock is taken.
  if (loaded.load(std::memory_order_acquire)) return lib;
  std::lock_guard lock(mutex);
  if (!loaded.load(std::memory_order_relaxed)) {
    lib = Load(library);
    loaded.store(true, std::memory_order_release);
  }
  return lib;
}

}  // namespace zolt::PostgreSQL
