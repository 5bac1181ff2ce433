#include "Source/Data/PostgreSQL/ConnInfo.h"

#include <string_view>

#include "Source/Core/WideStrings.h"

namespace zolt::PostgreSQL {
namespace {

constexpr std::string_view kKeys[] = {
    "host",    "hostaddr", "port",    "dbname",     "user",       "password", "connect_timeout",
    "options", "tty",      "sslmode", "requiressl", "krbsrvname", "service"};

bool IsPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._-/:@+,").find(c) != std::string_view::npos;
}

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
  for (std::string_view key : kKeys) {
    const int index = params.IndexOfName(key);
    if (index < 0) continue;
    const std::string value = params.ValueFromIndex(index);
    if (value.empty()) continue;
    connInfo.append(params.Names(index)).append("=").append(Quoted(value)).append(" ");
  }
  return connInfo;
}

}  // namespace zolt::PostgreSQL
