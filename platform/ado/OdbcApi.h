#pragma once
// The small layer over unixODBC's wide-character API that the ODBC provider is built on:
// owned handles, UTF-8 <-> UTF-16 text for SQLWCHAR (two bytes here), diagnostics turned into
// EOleException, and the process-wide environment. Handles are used by one thread at a time;
// the environment is made once, thread-safely.

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>
#include <utility>

namespace platform::ado::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be UTF-16");

// One ODBC handle, freed with the guard.
class Handle {
 public:
  Handle() = default;
  // Allocates a handle of `type` under `parent`; raises with the parent's diagnostics.
  Handle(SQLSMALLINT type, SQLHANDLE parent);
  Handle(Handle&& other) noexcept
      : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Free(); }

  SQLHANDLE get() const noexcept { return handle_; }
  SQLSMALLINT type() const noexcept { return type_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  void Free() noexcept;

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = nullptr;
};

// UTF-16 text for a call; its data() stays valid while the object lives.
class WideText {
 public:
  explicit WideText(std::string_view utf8);
  SQLWCHAR* data() noexcept { return reinterpret_cast<SQLWCHAR*>(text_.data()); }
  SQLINTEGER length() const noexcept { return static_cast<SQLINTEGER>(text_.size()); }
  SQLSMALLINT shortLength() const noexcept { return static_cast<SQLSMALLINT>(text_.size()); }

 private:
  std::u16string text_;
};

// UTF-8 text of `units` UTF-16 code units.
std::string Narrow(const SQLWCHAR* text, size_t units);

// The messages of the handle's diagnostic records, joined by CR LF.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle);
// The SQLSTATE of the first diagnostic record; empty when there is none.
std::string SqlState(SQLSMALLINT type, SQLHANDLE handle);

// Raises EOleException with the handle's diagnostics unless rc is a success.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle);
inline void Check(SQLRETURN rc, const Handle& handle) { Check(rc, handle.type(), handle.get()); }

// The process's ODBC 3 environment. The first call points the driver manager at the
// project's driver list (odbcinst.ini) unless ODBCSYSINI is already set: the folder of the
// program when it holds an odbcinst.ini, else the one the build generated.
SQLHENV Environment();

// Whether the driver manager knows an ODBC driver of that name (without regard to case).
bool DriverInstalled(std::string_view name);

// While it lives, the calling thread's character type is UTF-8, so that the driver manager
// converts statement text for drivers without the wide API as UTF-8: it picks the character
// set of a connection when the connection handle is made and connected.
class Utf8CharacterType {
 public:
  Utf8CharacterType();
  ~Utf8CharacterType();
  Utf8CharacterType(const Utf8CharacterType&) = delete;
  Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;

 private:
  void* previous_;  // locale_t
};

}  // namespace platform::ado::odbc
