#pragma once
// The one owning guard for a handle of a C library: HandlePtr<T, Free> holds a T* and hands it
// to Free when the guard goes or is reset. A null handle is never freed. A guard moves (the
// handle goes with it, to be freed once) and is never copied; it is a std::unique_ptr, so get,
// release and reset work as usual.
//
// Free is a function that takes the handle (whatever it returns is ignored), or, for a library
// loaded at run time, a pointer to the member of the library's entry table that frees the
// handle; that table is reached through its static Get(). A guard is used by one thread at a
// time, as the handle it owns.

#include <memory>

namespace platform::automation {

namespace detail {
template <class Member>
struct EntryTableOf;
template <class Entry, class Table>
struct EntryTableOf<Entry Table::*> {
  using Type = Table;
};
}  // namespace detail

template <auto Free>
struct HandleFree {
  template <class T>
  void operator()(T* handle) const noexcept {
    if constexpr (requires { Free(handle); })
      Free(handle);
    else
      (detail::EntryTableOf<decltype(Free)>::Type::Get().*Free)(handle);
  }
};

template <class T, auto Free>
using HandlePtr = std::unique_ptr<T, HandleFree<Free>>;

}  // namespace platform::automation
