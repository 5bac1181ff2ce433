#pragma once
// Reading the records of a listing: the fields of a record, and the records of a cursor found by
// the numeric value of one of their fields, as the exports match photo links and vehicles.
//
// A field is a child element of the record, named as the exports name them (plain names); its
// text is what the cursor's GetValue gives for that name, and writing it does what SetValue
// does. These walk the record's children instead of evaluating an XPath expression per field,
// since they run for every vehicle and every photo link of a listing.
//
// Not thread-safe, like the cursor.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/XMLCursor.h"

namespace fennix {

// The text of the first child element `name` of the cursor's current node; empty when there is
// none or the cursor has no current node.
std::string FieldText(const zolt::IXMLCursor& record, std::string_view name);
// Replaces the text of the first child element `name` of the cursor's current node, making it
// at the end of the node when it has none; nothing without a current node.
void SetFieldText(const zolt::IXMLCursor& record, std::string_view name, std::string_view text);

// Some fields of one record, found with one walk over its children (the first element of each
// name). It holds the record's node, so the cursor may move on meanwhile.
class TRecordFields {
 public:
  // The fields `names` (which must outlive this object) of `record`, an element.
  TRecordFields(platform::xmldom::Node record, std::span<const std::string_view> names);

  // The text of field number `field` (its index in `names`); empty when the record has none.
  std::string Text(size_t field) const;
  // Whether the record has field number `field`.
  bool Has(size_t field) const { return static_cast<bool>(fields_[field]); }
  // Replaces the text of field number `field`, making the field at the end of the record when
  // it has none.
  void SetText(size_t field, std::string_view text);

 private:
  platform::xmldom::Node record_;
  std::span<const std::string_view> names_;
  std::vector<platform::xmldom::Node> fields_;  // null where the record has no such field
};

// The records of a cursor by the numeric value of a field: built with one walk over the records,
// so that matching a link to its vehicle never walks the list again. Positions are the cursor's
// record numbers, in document order. Values that are not numbers (empty ids included) match
// nothing. It holds no reference to the cursor.
class TRecordIndex {
 public:
  // Walks `records` from the first, reading `field` of each record, and leaves the cursor at
  // EOF.
  TRecordIndex(zolt::IXMLCursor& records, std::string_view field);

  // The positions of the records whose field has the numeric value of `value`, in document
  // order; empty when there is none. Valid as long as the index.
  std::span<const std::int32_t> Find(std::string_view value) const;

 private:
  // The records' values in ascending order and their positions in the same order: a lookup is
  // a binary search over two arrays rather than a hash table's scattered nodes and a list per
  // value.
  std::vector<double> values_;
  std::vector<std::int32_t> positions_;
};

}  // namespace fennix
