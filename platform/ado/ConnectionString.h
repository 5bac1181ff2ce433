#pragma once
// Connection strings as ADO and ODBC write them: Key=Value items separated by semicolons, a
// value optionally enclosed in braces (then it may hold semicolons, and "}}" stands for one
// closing brace). Keys are compared without regard to ASCII case. Pure functions, safe on any
// thread.

#include <string>
#include <string_view>
#include <vector>

namespace platform::ado {

struct ConnectionStringItem {
  std::string Key;
  std::string Value;
};

// The items in order; blanks around keys and unbraced values are dropped, empty items skipped.
std::vector<ConnectionStringItem> ParseConnectionString(std::string_view text);

// The text of the items; a value that needs it is written in braces.
std::string ComposeConnectionString(const std::vector<ConnectionStringItem>& items);

// The value of the first item named key; empty when there is none.
std::string ConnectionStringValue(const std::vector<ConnectionStringItem>& items,
                                  std::string_view key);

// Removes every item named key.
void RemoveConnectionStringKey(std::vector<ConnectionStringItem>& items, std::string_view key);

}  // namespace platform::ado
