#pragma once
// Which statements a PostgreSQL query reads through a cursor: a plain SELECT or VALUES, without
// a locking clause or INTO at its outer level (a cursor held past its transaction refuses
// both). Every other statement keeps its whole result.

#include <string_view>

namespace zolt::PostgreSQL {

bool ReadsThroughCursor(std::string_view statement);

}  // namespace zolt::PostgreSQL
