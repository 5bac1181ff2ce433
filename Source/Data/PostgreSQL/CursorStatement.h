#pragma once
// Which statements a PostgreSQL query reads through a cursor: a plain SELECT or VALUES, without
// a locking clause or INTO at its outer level (a cursor held past its transaction refuses
// both), and neither bounded by an outer LIMIT of at most heldRows rows nor a lone COUNT of
// one row (such a whole result is small already, and a cursor's statement is planned again at
// every run). Every other statement keeps its whole result.

#include <cstdint>
#include <string_view>

namespace zolt::PostgreSQL {

bool ReadsThroughCursor(std::string_view statement, int64_t heldRows);

}  // namespace zolt::PostgreSQL
