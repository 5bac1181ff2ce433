/*
 * Finds record fields among child elements and matches records by number through a sorted index.
 * The free functions search the children on each call, while TRecordFields keeps the nodes it
 * found for later reads and writes. TRecordIndex reads its field through FieldText, then answers
 * from its own arrays, so later changes to the records do not show in it.
 */
#include "export/RecordIndex.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "export/ExportText.h"

namespace fennix {

namespace {

using platform::xmldom::Node;

// The first child element `name` of `record`; null when there is none.
Node FindField(const Node& record, std::string_view name) {
  return record ? std::move(record.FirstChildElements({&name, 1}).front()) : Node();
}

}  // namespace

std::string FieldText(const zolt::IXMLCursor& record, std::string_view name) {
  const Node field = FindField(record.Node(), name);
  return field ? field.Text() : std::string();
}

void SetFieldText(const zolt::IXMLCursor& record, std::string_view name, std::string_view text) {
  if (const Node field = FindField(record.Node(), name))
    field.SetText(text);
  else if (const Node node = record.Node())
    node.AppendChild(node.OwnerDocument()->CreateElement(name)).SetText(text);
}

// Members are initialised in declaration order, so the search goes through record_: the parameter
// has already been moved from.
TRecordFields::TRecordFields(Node record, std::span<const std::string_view> names)
    : record_(std::move(record)), names_(names), fields_(record_.FirstChildElements(names)) {}

std::string TRecordFields::Text(size_t field) const {
  return fields_[field] ? fields_[field].Text() : std::string();
}

void TRecordFields::SetText(size_t field, std::string_view text) {
  // The new node is kept in fields_, so a later Text or SetText uses it instead of appending a
  // second element.
  if (!fields_[field])
    fields_[field] = record_.AppendChild(record_.OwnerDocument()->CreateElement(names_[field]));
  fields_[field].SetText(text);
}

TRecordIndex::TRecordIndex(zolt::IXMLCursor& records, std::string_view field) {
  std::vector<std::pair<double, std::int32_t>> entries;
  for (records.First(); !records.Eof(); records.Next()) {
    const double value = ExportText::NumberValue(FieldText(records, field));
    // NaN has no place in the order that the sort and the binary search rely on.
    if (!std::isnan(value)) entries.emplace_back(value, records.RecNo());
  }
  // Stable: the positions of a value stay in document order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  values_.reserve(entries.size());
  positions_.reserve(entries.size());
  for (const auto& [value, position] : entries) {
    values_.push_back(value);
    positions_.push_back(position);
  }
}

std::span<const std::int32_t> TRecordIndex::Find(std::string_view value) const {
  const double number = ExportText::NumberValue(value);
  if (std::isnan(number)) return {};
  // With values_ 3, 7, 7, 9 and positions_ 2, 0, 4, 1, the number 7 gives offset 1 and length 2,
  // hence positions 0 and 4.
  const auto [first, last] = std::equal_range(values_.begin(), values_.end(), number);
  return std::span<const std::int32_t>(positions_).subspan(
      static_cast<size_t>(first - values_.begin()), static_cast<size_t>(last - first));
}

}  // namespace fennix
