#include "export/RecordIndex.h"

#include <cmath>

#include "export/ExportText.h"

namespace fennix {

TRecordIndex::TRecordIndex(zolt::IXMLCursor& records, std::string_view field) {
  for (records.First(); !records.Eof(); records.Next()) {
    const double value = ExportText::NumberValue(records.GetValue(field));
    if (!std::isnan(value)) positions_[value].push_back(records.RecNo());
  }
}

const std::vector<std::int32_t>& TRecordIndex::Find(std::string_view value) const {
  static const std::vector<std::int32_t> kNone;
  const double number = ExportText::NumberValue(value);
  if (std::isnan(number)) return kNone;
  const auto found = positions_.find(number);
  return found == positions_.end() ? kNone : found->second;
}

}  // namespace fennix
