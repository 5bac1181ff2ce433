#pragma once
// The rows a statement reads from a data source, each a list of its fields as text: what the
// database tests compare against what the code under test stored.

#include <string>
#include <vector>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"

namespace zolt::testsupport {

using TRows = std::vector<std::vector<std::string>>;

inline TRows QueryRows(TDacDatabase& database, const std::string& sql) {
  TDacQuery query;
  query.SetName("Rows");
  query.SetDatabase(&database);
  query.SQL().SetText(sql);
  query.Open();
  TRows rows;
  for (; !query.GetEOF(); query.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < query.GetFieldCount(); ++i) row.push_back(query.GetFieldNoAsString(i));
    rows.push_back(row);
  }
  query.Close();
  return rows;
}

}  // namespace zolt::testsupport
