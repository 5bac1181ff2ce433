/*
 * Wraps the ODBC calls that the provider builds on: handles that free themselves, text conversion,
 * and failures raised as EOleException with the driver's messages. The shared environment is made
 * once, after the driver list has been settled, because the driver manager finds that list through
 * ODBCSYSINI. Check handles return codes and must read the diagnostics before another call on the
 * same handle replaces them.
 */
#include "platform/ado/OdbcApi.h"

#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/ConnectionString.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace platform::ado::odbc {
namespace {

// The folder holding the driver list that the build generated (see platform/CMakeLists.txt).
#ifndef ZOLT_ODBC_SYSINI
#define ZOLT_ODBC_SYSINI ""
#endif

std::filesystem::path ProgramFolder() {
  // With the error code argument a failed read does not throw; the empty path then leads the
  // caller to the folder set at build time.
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

void PointAtDriverList() {
  if (std::getenv("ODBCSYSINI")) return;
  std::filesystem::path folder = ProgramFolder();
  std::error_code error;
  if (folder.empty() || !std::filesystem::exists(folder / "odbcinst.ini", error))
    folder = ZOLT_ODBC_SYSINI;
  // When neither folder is known the variable stays unset and the driver manager falls back on its
  // own default.
  if (!folder.empty()) setenv("ODBCSYSINI", folder.c_str(), 0);
}

SQLHENV MakeEnvironment() {
  PointAtDriverList();
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    throw EOleException("Cannot allocate the ODBC environment");
  // Has to come before any connection handle is allocated, which ODBC refuses while the version is
  // undeclared. The number itself travels in the pointer argument.
  const SQLRETURN rc =
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) {
    // Read before the handle is freed, as its diagnostic records go with it.
    const std::string message = Diagnostics(SQL_HANDLE_ENV, env);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw EOleException(message);
  }
  return env;
}

}  // namespace

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  // A failed allocation leaves no handle to ask, so the parent reports the reason: the environment
  // for a connection, the connection for other types.
  const SQLSMALLINT parentType = type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC;
  const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
  if (!SQL_SUCCEEDED(rc)) {
    handle_ = nullptr;
    const std::string message = Diagnostics(parentType, parent);
    throw EOleException(message.empty() ? "Cannot allocate an ODBC handle" : message);
  }
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The old handle must be freed under its own type, so this comes before type_ is overwritten.
    Free();
    type_ = other.type_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Handle::Free() noexcept {
  if (handle_ != nullptr) SQLFreeHandle(type_, handle_);
  // Makes a second call harmless, such as the destructor's after an explicit Free.
  handle_ = nullptr;
}

WideText::WideText(std::string_view utf8) : text_(os::Utf8ToUtf16(utf8)) {}

std::string Narrow(const SQLWCHAR* text, size_t units) {
  return os::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  // ODBC numbers the records from 1; the call stops succeeding after the last one, which ends the
  // loop.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    SQLWCHAR message[1024];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    // ODBC reports the full message length even when it cut the text: of 1500 units the buffer
    // holds 1023 and a terminator.
    const size_t units = std::min<size_t>(static_cast<size_t>(length), std::size(message) - 1);
    if (!text.empty()) text += "\r\n";
    text += Narrow(message, units);
  }
  return text;
}

std::string SqlState(SQLSMALLINT type, SQLHANDLE handle) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, nullptr, 0, &length)))
    return {};
  // A SQLSTATE has five characters; the sixth place of the buffer is for the terminator.
  return Narrow(state, 5);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  // SQL_NO_DATA is an outcome, not an error: ODBC 3 returns it, for example, when an update or
  // delete touches no rows.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  std::string message = Diagnostics(type, handle);
  if (message.empty()) message = "ODBC call failed with return code " + std::to_string(rc);
  throw EOleException(message);
}

SQLHENV Environment() {
  static std::once_flag once;
  static SQLHENV env = SQL_NULL_HENV;
  // If MakeEnvironment raises, the flag stays unset and the next call tries again.
  std::call_once(once, [] { env = MakeEnvironment(); });
  return env;
}

bool DriverInstalled(std::string_view name) {
  static std::mutex mutex;  // the enumeration is a cursor on the shared environment;
                            // SQL_FETCH_FIRST restarts it
  std::lock_guard lock(mutex);
  SQLHENV env = Environment();
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLWCHAR driver[512];
    SQLSMALLINT driverLength = 0;
    SQLWCHAR attributes[2048];
    SQLSMALLINT attributesLength = 0;
    const SQLRETURN rc = SQLDriversW(env, direction, driver, std::size(driver), &driverLength,
                                     attributes, std::size(attributes), &attributesLength);
    // The end of the list and a failed call both answer false.
    if (!SQL_SUCCEEDED(rc)) return false;
    direction = SQL_FETCH_NEXT;
    const size_t units = std::min<size_t>(static_cast<size_t>(driverLength), std::size(driver) - 1);
    if (os::SameAsciiText(Narrow(driver, units), name)) return true;
  }
}

Utf8CharacterType::Utf8CharacterType() : previous_(nullptr) {
  // Made once and kept for the life of the process. If the locale is unavailable, the thread's own
  // stays in force and the destructor has nothing to restore.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8) previous_ = uselocale(utf8);
}

// uselocale acts on the calling thread alone, so the object must be destroyed on the thread that
// made it.
Utf8CharacterType::~Utf8CharacterType() {
  if (previous_) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace platform::ado::odbc
