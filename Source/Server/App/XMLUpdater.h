#pragma once
// TXMLUpdater: writes a request's values into an XML document by a declarative description.
//
// Fragments is a Fragments element holding Fragment elements; each describes a RECORD or a
// DATASET (a list of records) by the texts of its children: Name, Kind, RecordName,
// DatasetName (RecordName + "S" for a dataset), KeyField (the field that identifies a record
// in its dataset; "name()": the record element's own name), Container (the Name of the
// fragment whose records hold this one's), XPath (finds a record from its target; {$Name}
// macros become XPath string literals, so a value never changes what the path selects) and
// Fields/Field (Name, SourceField, Value, Attribute "1", CData "1"). Values come from the
// context under prefixes built from record and dataset names ("Item[2].Label"), with the
// operation of each record in <prefix>ZOLT_Operation (INSERT, DELETE, else update) and a
// changed key's old value in <prefix>OLD_<KeyField>. An INSERT without a key takes the next
// value of the generator GENERAL and stores it in the context.
//
// Keys reach XPath only as escaped literals; records keyed by name() are found by comparing
// element names. Renaming a record (a field named "name()") keeps its attributes and children.
//
// Nothing is caught: failures of the cursor, the context and the generator pass to the caller,
// and the target keeps the changes made so far. An updater, its description and its target
// belong to one request and one thread.

#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "platform/automation/Ref.h"

namespace zolt {

class TXMLUpdater {
 public:
  TXMLUpdater() = default;
  TXMLUpdater(const TXMLUpdater&) = delete;
  TXMLUpdater& operator=(const TXMLUpdater&) = delete;

  // Applies every top fragment (those without a Container) to Target. Nothing without
  // Fragments on a node or without Target. input and output are not used.
  void Update(IXMLContext* context, IXMLCursor* input = nullptr, IXMLCursor* output = nullptr);

  // The description, on its Fragments element.
  platform::automation::Ref<IXMLCursor> Fragments;
  // The document to update, on the node that holds its records and datasets (a cursor without
  // document for a new one).
  platform::automation::Ref<IXMLCursor> Target;

 private:
  struct TField {
    std::string Name, SourceField, Value;
    bool Attribute = false, CData = false;
    const std::string& Source() const { return SourceField.empty() ? Name : SourceField; }
  };
  struct TFragment {
    std::string Name, Kind, RecordName, DatasetName, KeyField, Container, XPath;
    std::vector<TField> Fields;
  };
  using TCursor = platform::automation::Ref<IXMLCursor>;

  static TFragment ReadFragment(const IXMLCursor& node);
  void ApplyFragments(const TCursor& list, TCursor& target, const std::string& prefix);
  void ApplyFragment(const TFragment& f, TCursor& target, const std::string& prefix);
  void ApplyRecord(const TFragment& f, const TCursor& dataset, const std::string& prefix);
  void SetFields(const TFragment& f, TCursor& record, const std::string& prefix);
  void SubFragments(const TFragment& f, TCursor& record, const std::string& prefix);
  bool HasRecordValues(const TFragment& f, const std::string& prefix) const;
  bool HasDatasetValues(const TFragment& f, const std::string& prefix) const;
  std::string Operation(const std::string& prefix) const;
  // The first child element of dataset named name, compared as text.
  static TCursor ChildNamed(const TCursor& dataset, const std::string& name);
  // Gives record's element the name name, keeping its attributes and children.
  static void Rename(TCursor& record, const std::string& name);

  IXMLContext* context_ = nullptr;
};

namespace XMLUpdater {
// xpath with each {$Name} macro replaced by its value (XMLApp::ExpandParams) as an XPath
// string literal; a macro inside a quoted literal of the path splits it into a concat(), so
// the value is compared as written and can never end the literal.
std::string ExpandXPath(std::string_view xpath, IXMLContext* context);
// xpath with its macros expanded for a path they may shape: outside the quoted literals, a
// value that is an XPath name or a number, or one from the configuration (InitParams or
// Aliases), is written as it is (a step, a position), any other value as a string literal;
// inside a quoted literal as ExpandXPath does. A request's value can thus never add steps,
// predicates or functions to the path.
std::string ExpandSelectXPath(std::string_view xpath, IXMLContext* context);
}  // namespace XMLUpdater

}  // namespace zolt
