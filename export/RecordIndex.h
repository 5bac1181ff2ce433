#pragma once
// The records of a cursor found by the numeric value of one of their fields, as the exports
// match photo links and vehicles: built with one walk over the records, so that matching a
// link to its vehicle never walks the list again. Positions are the cursor's record numbers,
// in document order. Values that are not numbers (empty ids included) match nothing.
//
// Not thread-safe; it holds no reference to the cursor.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Source/Core/XMLCursor.h"

namespace fennix {

class TRecordIndex {
 public:
  // Walks `records` from the first, reading `field` of each record, and leaves the cursor at
  // EOF.
  TRecordIndex(zolt::IXMLCursor& records, std::string_view field);

  // The positions of the records whose field has the numeric value of `value`, in document
  // order; empty when there is none.
  const std::vector<std::int32_t>& Find(std::string_view value) const;

 private:
  std::unordered_map<double, std::vector<std::int32_t>> positions_;
};

}  // namespace fennix
