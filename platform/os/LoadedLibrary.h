#pragma once
// Libraries loaded at run time (the database clients, the transfer library): opened once, kept
// until the program ends, their entry points looked up by name into a table. Thread-safe: the
// first use loads under a lock, every later one takes no lock.

#include <atomic>
#include <mutex>
#include <string>

#include "platform/automation/Exceptions.h"

namespace platform::os::LoadedLibrary {

// Opens the library; raises "Error loading library " name " " and the loader's message.
void* Open(const char* name);

// The address of an entry point; raises "Error loading library " name " " symbol " not found".
void* Symbol(void* library, const char* name, const char* symbol);

// Looks an entry point up into a typed slot of a table.
template <class Fn>
void Bind(void* library, const char* name, Fn& entry, const char* symbol) {
  entry = reinterpret_cast<Fn>(Symbol(library, name, symbol));
}

// Looks up an entry point that older versions of the library lack: null when it is missing.
void* OptionalSymbol(void* library, const char* symbol) noexcept;

template <class Fn>
void BindOptional(void* library, Fn& entry, const char* symbol) noexcept {
  entry = reinterpret_cast<Fn>(OptionalSymbol(library, symbol));
}

// The table that load() fills, loaded by the first call; a failed load raises and is tried
// again by the next call.
template <class Table>
const Table& LoadOnce(Table (*load)()) {
  static std::mutex mutex;
  static Table table{};
  static std::atomic<bool> loaded{false};
  if (loaded.load(std::memory_order_acquire)) return table;
  std::lock_guard lock(mutex);
  if (!loaded.load(std::memory_order_relaxed)) {
    table = load();
    loaded.store(true, std::memory_order_release);
  }
  return table;
}

}  // namespace platform::os::LoadedLibrary
