/*
 * Checks a data source's parameter names and writes the connection keys among them as one libpq
 * connection string. Both steps work from the same key table, so a key added there is accepted,
 * passed on and listed in the error text at once. The second table holds names that pass the check
 * but never reach the library.
 */
#include "Source/Data/PostgreSQL/ConnInfo.h"

#include <string_view>

#include "Source/Core/WideStrings.h"
#include "platform/os/AsciiCase.h"

namespace zolt::PostgreSQL {
namespace {

constexpr std::string_view kKeys[] = {
    "host",    "hostaddr", "port",    "dbname",     "user",       "password", "connect_timeout",
    "options", "tty",      "sslmode", "requiressl", "krbsrvname", "service"};

// What the data source itself reads beside the connection keys.
constexpr std::string_view kOwnKeys[] = {"CheckDuplicatedParams", "UseSystemTables"};

template <size_t N>
bool Names(const std::string_view (&keys)[N], const std::string& name) {
  for (std::string_view key : keys)
    if (platform::os::SameAsciiText(key, name)) return true;
  return false;
}

std::string KeyList() {
  std::string list;
  for (std::string_view key : kKeys) list.append(list.empty() ? "" : ", ").append(key);
  for (std::string_view key : kOwnKeys) list.append(", ").append(key);
  return list;
}

bool IsPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._-/:@+,").find(c) != std::string_view::npos;
}

// A value such as a b'c becomes 'a b\'c', while db-1.local stays bare. An empty value would come
// back as nothing at all, which BuildConnInfo prevents by leaving such keys out.
std::string Quoted(std::string_view value) {
  bool plain = true;
  for (char c : value) plain = plain && IsPlain(c);
  if (plain) return std::string(value);
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

std::string BuildConnInfo(const TWideStrings& params) {
  std::string connInfo;
  // Walks the key table, not params, so the order is fixed and a name outside the table cannot get
  // in.
  for (std::string_view key : kKeys) {
    const int index = params.IndexOfName(key);
    if (index < 0) continue;
    const std::string value = params.ValueFromIndex(index);
    if (value.empty()) continue;
    connInfo.append(key).append("=").append(Quoted(value)).append(" ");
  }
  return connInfo;
}

void CheckParamNames(const TWideStrings& params) {
  for (int i = 0; i < params.Count(); ++i) {
    const std::string name = params.Names(i);
    if (!Names(kKeys, name) && !Names(kOwnKeys, name))
      throw Exception("PostgreSQL data source: unknown parameter \"" + name +
                      "\"; the driver takes " + KeyList());
  }
}

}  // namespace zolt::PostgreSQL
