#include "export/RecordIndex.h"

#include <cmath>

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

TRecordFields::TRecordFields(Node record, std::span<const std::string_view> names)
    : record_(std::move(record)), names_(names), fields_(record_.FirstChildElements(names)) {}

std::string TRecordFields::Text(size_t field) const {
  return fields_[field] ? fields_[field].Text() : std::string();
}

void TRecordFields::SetText(size_t field, std::string_view text) {
  if (!fields_[field])
    fields_[field] = record_.AppendChild(record_.OwnerDocument()->CreateElement(names_[field]));
  fields_[field].SetText(text);
}

TRecordIndex::TRecordIndex(zolt::IXMLCursor& records, std::string_view field) {
  for (records.First(); !records.Eof(); records.Next()) {
    const double value = ExportText::NumberValue(FieldText(records, field));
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
