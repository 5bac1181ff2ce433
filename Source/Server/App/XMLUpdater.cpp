/*
 * Writes values from a context into an XML document as a set of Fragment elements describes.
 * Update picks the top fragments, ApplyFragment treats each as one record or as a dataset of rows,
 * and ApplyRecord finds, makes or deletes a row by its key. SetFields writes the values, and
 * SubFragments leads back into ApplyFragments for nested fragments. A name prefix passed down this
 * path decides which context values each level reads, and context_, set by Update, must be in
 * place before the other steps. Separate functions put macro values into XPath text.
 */
#include "Source/Server/App/XMLUpdater.h"

#include <charconv>

#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "platform/os/AsciiCase.h"

namespace zolt {

namespace {

constexpr std::string_view kNameKey = "name()";

std::string Upper(std::string text) { return platform::os::AsciiUpperCase(std::move(text)); }

bool ContainsText(std::string_view text, std::string_view part) {
  return Upper(std::string(text)).find(Upper(std::string(part))) != std::string::npos;
}

std::string MacroValue(std::string_view name, IXMLContext* context) {
  return XMLApp::ExpandParams("{$" + std::string(name) + "}", context);
}

// A quoted literal's body with its macros: the literal pieces and the values, joined by
// concat() when there is more than one piece.
std::string LiteralWithMacros(std::string_view body, char quote, IXMLContext* context) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    const size_t start = body.find("{$", pos);
    // A macro without its closing brace ends the loop, and the text from pos onwards is kept as
    // written. For the body "A{$X}B" in single quotes the parts are 'A', the literal made from the
    // value of X, and 'B', which join as concat('A',...,'B').
    const size_t end = start == std::string_view::npos ? start : body.find('}', start + 2);
    if (end == std::string_view::npos) break;
    if (start > pos) parts.push_back(quote + std::string(body.substr(pos, start - pos)) + quote);
    parts.push_back(
        XMLUtils::XPathLiteral(MacroValue(body.substr(start + 2, end - start - 2), context)));
    pos = end + 1;
  }
  if (pos < body.size()) parts.push_back(quote + std::string(body.substr(pos)) + quote);
  if (parts.empty()) return std::string(2, quote);
  // XPath's concat() needs at least two arguments, so a single part is returned by itself.
  if (parts.size() == 1) return parts.front();
  std::string joined = "concat(";
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "," : "") + parts[i];
  return joined + ")";
}

// xpath with the macros inside its quoted literals compared as written (LiteralWithMacros) and
// each other macro replaced by bare(name).
template <class Bare>
std::string ExpandPath(std::string_view xpath, IXMLContext* context, Bare&& bare) {
  std::string result;
  size_t i = 0;
  while (i < xpath.size()) {
    const char c = xpath[i];
    if (c == '\'' || c == '"') {
      size_t close = xpath.find(c, i + 1);
      // An unclosed quote takes the rest of the path as its body; i then lands past the end and
      // the loop stops.
      if (close == std::string_view::npos) close = xpath.size();
      const std::string_view body = xpath.substr(i + 1, close - i - 1);
      // A literal that cannot hold a whole macro is copied with its quotes, unchanged.
      if (body.find("{$") == std::string_view::npos || body.find('}') == std::string_view::npos)
        result.append(xpath.substr(i, close + 1 - i));
      else
        result += LiteralWithMacros(body, c, context);
      i = close + 1;
      continue;
    }
    if (xpath.substr(i, 2) == "{$") {
      const size_t end = xpath.find('}', i + 2);
      // Without a closing brace the "{$" is no macro and is copied character by character below.
      if (end != std::string_view::npos) {
        result += bare(xpath.substr(i + 2, end - i - 2));
        i = end + 1;
        continue;
      }
    }
    result += c;
    ++i;
  }
  return result;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters beyond ASCII (UTF-8 bytes of 0x80 and above) count as name characters.
bool IsNameStart(char c) {
  return IsAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.'; }

bool IsNCName(std::string_view text) {
  if (text.empty() || !IsNameStart(text.front())) return false;
  for (const char c : text)
    if (!IsNameChar(c)) return false;
  return true;
}

// An element or attribute name, with or without a prefix.
bool IsXPathName(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return IsNCName(text);
  // The second part may not hold another colon, since IsNCName refuses one: "a:b" is a name, while
  // "a:b:c" and ":a" are not.
  return IsNCName(text.substr(0, colon)) && IsNCName(text.substr(colon + 1));
}

// Digits, with or without a fraction, or a fraction alone: what XPath reads as a number.
bool IsXPathNumber(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto digits = [](std::string_view part) {
    for (const char c : part)
      if (!IsDigit(c)) return false;
    return true;
  };
  // "12", "12." and ".5" pass. "1.2.3" fails because its fraction "2.3" holds a dot, "-1" fails on
  // the sign, and "." fails below because both parts are empty.
  if (!digits(whole) || !digits(fraction)) return false;
  return !whole.empty() || !fraction.empty();
}

}  // namespace

std::string XMLUpdater::ExpandXPath(std::string_view xpath, IXMLContext* context) {
  // Macros outside quotes also become quoted literals here, so a value can be compared with but
  // cannot act as a path, a name or an operator.
  return ExpandPath(xpath, context, [&](std::string_view name) {
    return XMLUtils::XPathLiteral(MacroValue(name, context));
  });
}

std::string XMLUpdater::ExpandSelectXPath(std::string_view xpath, IXMLContext* context) {
  return ExpandPath(xpath, context, [&](std::string_view name) {
    const XMLApp::TMacroValue value = XMLApp::ResolveMacro(name, context);
    // These values go in bare, so a macro can supply an element name or a number: Name stays Name
    // and 1.5 stays 1.5. Other text, such as "a b", is quoted, so none of its characters act as
    // XPath syntax.
    if (value.Configuration || IsXPathName(value.Text) || IsXPathNumber(value.Text))
      return value.Text;
    return XMLUtils::XPathLiteral(value.Text);
  });
}

// --- Description ---

TXMLUpdater::TFragment TXMLUpdater::ReadFragment(const IXMLCursor& node) {
  TFragment f;
  f.Name = node.GetValue("Name");
  // Stored in upper case because ApplyFragment compares it with "RECORD" and "DATASET" exactly.
  f.Kind = Upper(node.GetValue("Kind"));
  f.RecordName = node.GetValue("RecordName");
  // The defaults build on each other, so their order matters: a DATASET fragment with only the
  // Name ITEM gets the record name ITEM and then the dataset name ITEMS.
  if (f.RecordName.empty()) f.RecordName = f.Name;
  f.DatasetName = node.GetValue("DatasetName");
  if (f.DatasetName.empty() && f.Kind == "DATASET") f.DatasetName = f.RecordName + "S";
  f.KeyField = node.GetValue("KeyField");
  f.Container = node.GetValue("Container");
  f.XPath = node.GetValue("XPath");
  const TCursor fields = node.Select("Fields/Field");
  for (fields->First(); !fields->Eof(); fields->Next()) {
    TField field;
    field.Name = fields->GetValue("Name");
    field.SourceField = fields->GetValue("SourceField");
    field.Value = fields->GetValue("Value");
    field.Attribute = fields->GetValue("Attribute") == "1";
    field.CData = fields->GetValue("CData") == "1";
    f.Fields.push_back(std::move(field));
  }
  return f;
}

// --- Applying ---

void TXMLUpdater::Update(IXMLContext* context, IXMLCursor* /*input*/, IXMLCursor* /*output*/) {
  if (!Fragments || Fragments->Eof() || !Target || context == nullptr) return;
  context_ = context;
  // Top fragments are those without a Container. Only if there are none are those with an empty
  // one taken, and only if these are missing too, all fragments. The first choice that finds
  // something excludes the later ones.
  TCursor top = Fragments->Select("Fragment[not(Container)]");
  if (top->Count() == 0) top = Fragments->Select("Fragment[Container='']");
  if (top->Count() == 0) top = Fragments->Select("Fragment");
  ApplyFragments(top, Target, "");
}

void TXMLUpdater::ApplyFragments(const TCursor& list, TCursor& target, const std::string& prefix) {
  // Read first: applying a fragment may edit the description's own document.
  std::vector<TFragment> fragments;
  for (list->First(); !list->Eof(); list->Next()) fragments.push_back(ReadFragment(*list));
  for (const TFragment& f : fragments) ApplyFragment(f, target, prefix);
}

std::string TXMLUpdater::Operation(const std::string& prefix) const {
  return Upper(context_->GetValue(prefix + "ZOLT_Operation"));
}

bool TXMLUpdater::HasRecordValues(const TFragment& f, const std::string& prefix) const {
  for (const TField& field : f.Fields)
    if (!context_->GetValue(prefix + f.RecordName + "." + field.Source()).empty()) return true;
  return false;
}

bool TXMLUpdater::HasDatasetValues(const TFragment& f, const std::string& prefix) const {
  // This text may stand anywhere in a context name and in any ASCII case, unlike the row names in
  // ApplyFragment, which must begin with their prefix.
  const std::string part = prefix + f.DatasetName + "." + f.RecordName;
  for (int i = 0; i < context_->Count(); ++i)
    if (ContainsText(context_->GetName(i), part) && !context_->GetValueFromIndex(i).empty())
      return true;
  return false;
}

void TXMLUpdater::ApplyFragment(const TFragment& f, TCursor& target, const std::string& prefix) {
  std::string kind = f.Kind;
  if (target->Eof()) {
    if (kind == "RECORD")
      target->AppendChild(f.RecordName, "");
    else if (kind == "DATASET")
      target->AppendChild(f.DatasetName, "");
  }
  // A fragment with an XPath is handled as a record whatever its declared kind, but only after the
  // step above has used that kind to choose the element to append.
  if (!f.XPath.empty()) kind = "RECORD";

  if (kind == "RECORD") {
    // The longer prefix is used only if at least one field has a value under it. With the record
    // USER and a value for USER.Name, fields are read as USER.<source>; otherwise they are read
    // under the prefix passed in.
    const std::string recordPrefix =
        HasRecordValues(f, prefix) ? prefix + f.RecordName + "." : prefix;
    // An XPath of its own comes first, then a child of the container's element. A top fragment
    // without either writes to the target itself.
    TCursor record = !f.XPath.empty() ? target->Select(XMLUpdater::ExpandXPath(f.XPath, context_))
                     : !f.Container.empty() ? target->Select(f.RecordName)
                                            : target;
    // DELETE keeps a missing record from being made. The cursor then stays at its end, and
    // SetFields and SubFragments return at once.
    if (Operation(recordPrefix) != "DELETE" && record->Eof())
      record = target->AppendChild(f.RecordName, "");
    SetFields(f, record, recordPrefix);
    SubFragments(f, record, recordPrefix);
  } else if (kind == "DATASET") {
    const std::string datasetPrefix =
        HasDatasetValues(f, prefix) ? prefix + f.DatasetName + "." : prefix;
    TCursor dataset = !f.Container.empty() ? target->Select(f.DatasetName) : target;
    if (dataset->Eof()) dataset = target->AppendChild(f.DatasetName, "");
    const std::string rowStart = datasetPrefix + f.RecordName + "[";
    bool anyRow = false;
    long long lastRow = 0;
    // Tells "no row applied yet" apart from a real row 0, which equals the starting value of
    // lastRow.
    bool applied = false;
    // Entries the rows add to the context (generated keys) are not visited.
    const int count = context_->Count();
    for (int i = 0; i < count; ++i) {
      const std::string name = context_->GetName(i);
      if (!platform::os::StartsWithAsciiText(name, rowStart)) continue;
      const char* digits = name.data() + rowStart.size();
      const char* end = name.data() + name.size();
      long long row = 0;
      // For the record ITEM in ITEMS, the name "ITEMS.ITEM[2].Qty" leaves "2].Qty" after rowStart.
      // The parse gives 2 and stops at the bracket, and ApplyRecord gets the prefix
      // "ITEMS.ITEM[2].". Names without a number or without the bracket right after it are passed
      // over.
      const auto [after, error] = std::from_chars(digits, end, row);
      if (error != std::errc() || after == end || *after != ']') continue;
      anyRow = true;
      // Each field of a row has its own context entry, but the row is to be applied once. Only the
      // last row number is remembered, so this relies on the entries of a row standing together.
      if (applied && row == lastRow) continue;
      ApplyRecord(f, dataset, rowStart + std::to_string(row) + "].");
      lastRow = row;
      applied = true;
    }
    // Without numbered rows the dataset takes at most one record, read from names without an
    // index.
    if (!anyRow)
      ApplyRecord(f, dataset,
                  HasRecordValues(f, prefix) || !f.Container.empty()
                      ? datasetPrefix + f.RecordName + "."
                      : datasetPrefix);
  }
}

TXMLUpdater::TCursor TXMLUpdater::ChildNamed(const TCursor& dataset, const std::string& name) {
  const TCursor children = dataset->Select("*");
  for (children->First(); !children->Eof(); children->Next()) {
    const platform::xmldom::Node node = children->Node();
    // The name is compared here rather than in an XPath, so the key needs no quoting. The cursor
    // is returned standing on the match.
    if (node.Type() == platform::xmldom::NodeType::Element && node.Name() == name) return children;
  }
  return children;  // at its end: nothing found
}

void TXMLUpdater::ApplyRecord(const TFragment& f, const TCursor& dataset,
                              const std::string& prefix) {
  const bool byName = f.KeyField == kNameKey;
  // The OLD_ value comes first so that a key can be changed: with OLD_ID 7 and ID 9 the record is
  // looked up by 7, and SetFields can then write 9. If both are empty, the same pair is tried
  // under the source name of the key field.
  std::string key = context_->GetValue(prefix + "OLD_" + f.KeyField);
  if (key.empty()) key = context_->GetValue(prefix + f.KeyField);
  const TField* keyField = nullptr;
  for (const TField& field : f.Fields)
    if (field.Name == f.KeyField) {
      keyField = &field;
      break;
    }
  if (key.empty() && keyField != nullptr) {
    key = context_->GetValue(prefix + "OLD_" + keyField->Source());
    if (key.empty()) key = context_->GetValue(prefix + keyField->Source());
  }
  const std::string op = Operation(prefix);
  // Only an INSERT can go on without a key, because it can have one generated below.
  if (key.empty() && op != "INSERT") return;
  if (byName && key.empty()) return;  // no name to look for or to give

  TCursor record;
  if (byName) {
    record = ChildNamed(dataset, key);
  } else {
    const bool attribute = keyField != nullptr && keyField->Attribute;
    record = dataset->Select(f.RecordName + "[" + (attribute ? "@" : "") + f.KeyField + "=" +
                             XMLUtils::XPathLiteral(key) + "]");
  }

  if (op == "DELETE") {
    if (!record->Eof()) record->Delete();
    return;
  }
  // An INSERT whose key already exists appends nothing and writes its fields to the record found.
  if (op == "INSERT" && record->Eof()) {
    if (byName) {
      record = dataset->AppendChild(key, "");
    } else {
      record = dataset->AppendChild(f.RecordName, "");
      if (key.empty()) {
        key = ZOLTGenID::NextValue("GENERAL");
        // The new key goes into the context under the key field's name, where SetFields can read
        // it like a submitted value. This adds entries while ApplyFragment walks the context,
        // which is why that loop fixes its count beforehand.
        context_->SetValue(prefix + f.KeyField, key);
      }
    }
  }
  // Operations other than INSERT also make a record when the key is given but matches nothing, so
  // an update of an unknown key adds it.
  if (record->Eof() && !key.empty()) record = dataset->AppendChild(byName ? key : f.RecordName, "");
  if (record->Eof()) return;
  SetFields(f, record, prefix);
  // An INSERT writes only the record's own fields; nested fragments are applied for the other
  // operations.
  if (op != "INSERT") SubFragments(f, record, prefix);
}

void TXMLUpdater::Rename(TCursor& record, const std::string& name) {
  const platform::xmldom::Node old = record->Node();
  // An element is renamed by putting a new one in front of it and moving the content over. If none
  // can be made, the old record stays as it was.
  TCursor renamed = record->InsertBefore(name, "");
  if (!renamed) return;
  const platform::xmldom::Node element = renamed->Node();
  // Attributes are copied and child nodes moved. The loop over the children ends because
  // AppendChild takes each one away from the old element.
  const auto attributes = old.SelectNodes("@*");
  for (int i = 0; i < attributes->Length(); ++i) {
    const platform::xmldom::Node attribute = attributes->Item(i);
    element.SetAttribute(attribute.Name(), attribute.Text());
  }
  while (const platform::xmldom::Node child = old.FirstChild()) element.AppendChild(child);
  old.Parent().RemoveChild(old);
  // The caller's cursor has to follow, since the old element is no longer in the document and
  // later fields would be written to it.
  record = renamed;
}

void TXMLUpdater::SetFields(const TFragment& f, TCursor& record, const std::string& prefix) {
  if (record->Eof()) return;
  for (const TField& field : f.Fields) {
    std::string value = field.Value.empty() ? "" : XMLApp::ExpandParams(field.Value, context_);
    // A fixed Value wins over the context, but one that expands to nothing falls back to the
    // submitted value. If that is empty too, the field is written empty.
    if (value.empty()) value = context_->GetValue(prefix + field.Source());
    if (field.Name == kNameKey)
      Rename(record, value);
    else if (field.Attribute)
      record->SetAttribute(field.Name, value);
    else if (field.CData)
      record->SetCDATA(field.Name, value);
    else
      record->SetValue(field.Name, value);
  }
}

void TXMLUpdater::SubFragments(const TFragment& f, TCursor& record, const std::string& prefix) {
  if (record->Eof()) return;
  // Containers are matched by fragment Name, not by RecordName. The record just written becomes
  // the target of the nested fragments, and the descent ends where no fragment names this one as
  // its Container.
  ApplyFragments(Fragments->Select("Fragment[Container=" + XMLUtils::XPathLiteral(f.Name) + "]"),
                 record, prefix);
}

}  // namespace zolt
