// DBExtract column output: the declared columns and the writers of one row.

#include <cstdint>

#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DacQuery.h"
#include "Source/Data/DacValueText.h"
#include "Source/Data/SQLDefs.h"
#include "Source/Instructions/DBExtract.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"
#include "platform/xmldom/Node.h"

namespace zolt {

namespace {

// Formats one argument by a format of literal text, "%%" and one specification "%" ["0:"]
// ["-"] ["0"] [width] ["." precision] type ("0": integers padded with zeros to the width), read
// here character by character so that a configured format never reaches printf. Integers take d
// (precision: at least that many digits), u and x (upper-case hexadecimal); texts take s
// (precision: at most that many characters). Anything else raises EConvertError "Format '<format>'
// invalid or incompatible with argument".
class TOneArgumentFormat {
 public:
  // The format is kept as a view, not a copy, so the string passed in must outlive this object;
  // FormatValue uses it within a single expression.
  explicit TOneArgumentFormat(std::string_view format) : format_(format) {}

  std::string Integer(int32_t value) const {
    return Apply("dux", [&](char type, int precision) {
      std::string digits;
      bool negative = false;
      if (type == 'd') {
        negative = value < 0;
        // Widened to 64 bits before negating, because -2147483648 has no positive counterpart in
        // 32 bits.
        uint64_t magnitude = negative ? uint64_t(-int64_t(value)) : uint64_t(value);
        digits = std::to_string(magnitude);
      } else {
        // Types u and x show the 32-bit pattern, so -1 gives 4294967295 and FFFFFFFF.
        const uint32_t bits = static_cast<uint32_t>(value);
        if (type == 'u') {
          digits = std::to_string(bits);
        } else {
          static const char hex[] = "0123456789ABCDEF";
          uint32_t rest = bits;
          // The body runs once even for 0, which gives "0" instead of an empty text.
          do {
            digits.insert(digits.begin(), hex[rest % 16]);
            rest /= 16;
          } while (rest != 0);
        }
      }
      // The sign is added after this padding and does not count towards the precision: "%.5d"
      // turns -42 into -00042. An absent precision is -1 and pads nothing.
      if (precision > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
      return negative ? "-" + digits : digits;
    });
  }

  std::string Text(const std::string& value) const {
    return Apply("s", [&](char, int precision) {
      if (precision < 0 || static_cast<size_t>(precision) >= value.size()) return value;
      // The cut is a byte position, moved back to the start of a sequence if it falls inside one:
      // "aé" is three bytes, so precision 2 first points at the last byte, steps back to 1 and
      // leaves "a".
      size_t cut = static_cast<size_t>(precision);
      // never half a UTF-8 sequence
      while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
      return value.substr(0, cut);
    });
  }

 private:
  [[noreturn]] void Invalid() const {
    throw platform::os::EConvertError("Format '" + std::string(format_) +
                                      "' invalid or incompatible with argument");
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Reads a number of at most four digits at i.
  int Number(size_t& i) const {
    // Returns -1 when no digit stands at i, which keeps an absent number apart from a written 0.
    // Leading zeros count towards the four digits, and i ends on the first character after the
    // number.
    int value = 0, digits = 0;
    while (i < format_.size() && IsDigit(format_[i])) {
      if (++digits > 4) Invalid();
      value = value * 10 + (format_[i++] - '0');
    }
    return digits == 0 ? -1 : value;
  }

  // Copies literal text and replaces the one specification by what convert returns. types lists
  // the accepted type letters in lower case; convert receives the letter and the precision, -1 if
  // absent. A format without a specification yields its literal text alone, and the value does not
  // appear.
  template <class Convert>
  std::string Apply(std::string_view types, Convert&& convert) const {
    std::string result;
    bool done = false;
    for (size_t i = 0; i < format_.size();) {
      if (format_[i] != '%') {
        result += format_[i++];
        continue;
      }
      if (i + 1 < format_.size() && format_[i + 1] == '%') {
        result += '%';
        i += 2;
        continue;
      }
      // A second specification has no argument to take. "%%" is handled above and stays allowed
      // after the first one.
      if (done) Invalid();
      ++i;
      // The argument index has to go before the zero flag is looked for, or its 0 would be taken
      // as the flag: "%0:5d" pads with blanks, "%0:05d" with zeros.
      if (format_.compare(i, 2, "0:") == 0) i += 2;
      const bool left = i < format_.size() && format_[i] == '-';
      if (left) ++i;
      // The zero is looked at but not consumed; Number reads it as a leading digit, so "05" still
      // gives width 5.
      const bool zeros = i < format_.size() && format_[i] == '0';
      const int width = Number(i);
      int precision = -1;
      if (i < format_.size() && format_[i] == '.') {
        ++i;
        precision = Number(i);
        if (precision < 0) Invalid();
      }
      if (i >= format_.size()) Invalid();
      char type = format_[i++];
      // Type letters are accepted in either case, but "X" and "x" give the same upper-case digits.
      if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
      if (types.find(type) == std::string_view::npos) Invalid();
      std::string text = convert(type, precision);
      // Zeros go between sign and digits: "%05d" turns -42 into -0042. The text then has the full
      // width, so the blank padding below adds nothing. A "-" flag overrules the zeros.
      if (zeros && !left && type != 's' && width > static_cast<int>(text.size())) {
        const size_t sign = text.starts_with('-') ? 1 : 0;
        text.insert(sign, static_cast<size_t>(width) - text.size(), '0');
      }
      if (width > static_cast<int>(text.size())) {
        const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
        text = left ? text + pad : pad + text;
      }
      result += text;
      done = true;
    }
    return result;
  }

  std::string_view format_;
};

// Both arguments must be upper-cased already. For an undeclared column both are empty and the
// result is false, so ProcessRecord may dereference field wherever this returns true.
bool IsXMLColumn(const std::string& type, const std::string& formatU) {
  return type == "XML" || formatU == "XML";
}

}  // namespace

TDBField::~TDBField() {
  if (!Fields) return;
  // The list holds plain pointers and this class owns the objects; deleting a nested field
  // releases its own nested fields in the same way.
  for (int i = 0; i < Fields->Count(); ++i) delete Fields->Objects(i);
}

// Calls itself for the nested fields of XML columns, to whatever depth they are declared. A null
// cursor adds nothing; the caller's cursor is left at its end.
void TDBExtract::ReadFields(TWideStrings& list, const IXMLCursor::Ref& fieldElements) {
  if (!fieldElements) return;
  for (fieldElements->First(); !fieldElements->Eof(); fieldElements->Next()) {
    const IXMLCursor& element = *fieldElements;
    auto field = std::make_unique<TDBField>();
    field->FieldType = WideUpperCase(element.GetValue("Type"));
    field->Format = element.GetValue("CustomFormat");
    // CustomFormat wins; Format is read when CustomFormat is missing or empty.
    if (field->Format.empty()) field->Format = element.GetValue("Format");
    field->SourceField = element.GetValue("SourceField");
    if (IsXMLColumn(field->FieldType, WideUpperCase(field->Format))) {
      field->Select = element.GetValue("Select");
      field->Fields = std::make_unique<TWideStrings>();
      ReadFields(*field->Fields, element.Select("Fields/Field"));
    }
    // Ownership passes to the list after the add has succeeded; if AddObject throws, the
    // unique_ptr still frees the field.
    list.AddObject(element.GetValue("Name"), field.get());
    field.release();
  }
}

void TDBExtract::ReadColumns(TRun& run, int count) {
  run.Columns.clear();
  bool xmlBefore = false;
  for (int i = 0; i < count; ++i) {
    TColumn column;
    column.Name = Query->GetFieldName(i);
    if (UpperCaseElements) column.Name = WideUpperCase(column.Name);
    // The look-up uses the name after upper-casing, the same one that serves as element and
    // context name.
    column.Field = Fields.Count() > 0 ? FindField(column.Name) : nullptr;
    if (column.Field && !column.Field->Format.empty())
      column.FormatU = WideUpperCase(column.Field->Format);
    column.Fresh = !xmlBefore && platform::xmldom::IsPlainElementName(column.Name);
    // A repeated name takes Fresh from both columns: with A, B, A the two A columns go through
    // SetValue and B may keep the shortcut.
    for (TColumn& before : run.Columns)
      if (before.Name == column.Name) before.Fresh = column.Fresh = false;
    // Set after the column's own Fresh is settled, so it affects the columns that follow: an XML
    // document may bring in elements of any name, which SetValue has to look up.
    if (column.Field && IsXMLColumn(column.Field->FieldType, column.FormatU)) xmlBefore = true;
    run.Columns.push_back(std::move(column));
  }
}

// With a null record no XML is written, but the values still reach the context and XML columns are
// still parsed. In an exceptional run the values come from the context instead of the query.
void TDBExtract::ProcessRecord(TRun& run, const IXMLCursor::Ref& record) {
  WithErrorLine([] { return std::string("TDBExtract.DoProcess.ProcessRecord"); },
                [&] {
                  const int count = Query->GetFieldCount();
                  const bool atEnd = Query->GetEOF();
                  if (run.Columns.size() != static_cast<size_t>(count)) ReadColumns(run, count);
                  // The fetch of this row decoded the values already.
                  const bool fetched = !run.Exceptional && !atEnd &&
                                       run.Row.Values.size() == static_cast<size_t>(count);
                  // Decoded texts are moved out of run.Row, so a second call for the same fetched
                  // row would not find them.
                  for (int i = 0; i < count; ++i) {
                    const TColumn& column = run.Columns[static_cast<size_t>(i)];
                    const std::string& name = column.Name;
                    // Past the last row every column is empty, whatever a driver gives for it
                    // there.
                    std::string value = run.Exceptional ? run.Context->GetValue(name)
                                        : atEnd         ? std::string()
                                        : fetched
                                            ? std::move(run.Row.Values[static_cast<size_t>(i)])
                                            : Query->GetFieldNoAsString(i);
                    const TDBField* field = column.Field;
                    // Gives the references below something to bind to for an undeclared column,
                    // without copying strings per value.
                    static const std::string none;
                    const std::string& type = field ? field->FieldType : none;
                    const std::string& format = field ? field->Format : none;
                    const std::string& formatU = column.FormatU;
                    // The changes made here to value also reach the context below, whereas
                    // formatting results go to the record alone. Without a record the context gets
                    // the text as read.
                    if (record) {
                      // Whatever a driver reads, the answer stays well-formed.
                      value = XMLUtils::XMLCharacters(value);
                      if (TrimFieldValues) value = SQLDefs::Trim(value);
                      // Blankness is tested on a trimmed copy: with TrimFieldValues off, a value
                      // of two spaces is replaced while " a " keeps its spaces.
                      if (!ReplaceBlankValues.empty() && SQLDefs::Trim(value).empty())
                        value = ReplaceBlankValues;
                      // The keyword formats must be sorted out before FormatValue, which would
                      // treat a word such as CDATA as a real format. DATE and FLOAT go there even
                      // without a format, to be written by the request's culture.
                      if (type == "MULTILINE" || formatU == "MULTILINE")
                        ProcessMultiLine(record, name, value);
                      else if (formatU == "SINGLELINE")
                        ProcessSingleLine(record, name, value);
                      else if (IsXMLColumn(type, formatU))
                        ProcessXML(run, record, name, value, *field);
                      else if ((type == "DATE" || type == "FLOAT") && format.empty())
                        FormatValue(record, name, value, type, format);
                      else if (formatU == "CDATA")
                        record->SetCDATA(name, value);
                      else if (!format.empty())
                        FormatValue(record, name, value, type, format);
                      else if (FormatFields == "CDATA")
                        record->SetCDATA(name, value);
                      else if (column.Fresh)
                        record->AddChild(name, value);  // SetValue without the look-up
                      else
                        record->SetValue(name, value);
                    } else if (IsXMLColumn(type, formatU)) {
                      ProcessXML(run, nullptr, name, value, *field);
                    }
                    run.Context->SetValues(name, value);
                  }
                });
}

void TDBExtract::ProcessMultiLine(const IXMLCursor::Ref& node, const std::string& name,
                                  const std::string& value) {
  WithErrorLine([] { return std::string("TDBExtract.DoProcess.ProcessMultiLine"); },
                [&] {
                  // An empty value leaves no element at all, unlike the plain and single-line
                  // writers, which still set one.
                  if (value.empty()) return;
                  const IXMLCursor::Ref element = node->AppendChild(name, "");
                  // Lines is a member shared by the whole instruction, so this work must not be
                  // nested or run for two requests at once.
                  Lines.SetText(value);
                  for (int i = 0; i < Lines.Count(); ++i)
                    element->AppendChild("LINE", Lines.Strings(i));
                  Lines.Clear();
                });
}

void TDBExtract::ProcessSingleLine(const IXMLCursor::Ref& node, const std::string& name,
                                   const std::string& value) {
  node->SetValue(name, XMLUtils::EscapeAttribute(value));
}

void TDBExtract::FormatValue(const IXMLCursor::Ref& node, const std::string& name,
                             const std::string& value, const std::string& type,
                             const std::string& format) {
  // A type not handled below keeps its text unchanged, whatever the format says. INTEGER and
  // VARCHAR read the format as one "%" specification, DATE and FLOAT as a culture format.
  std::string result = value;
  if (type == "INTEGER") {
    // Text that is no integer is formatted as 0, so "%03d" gives 000 for an empty value.
    result = TOneArgumentFormat(format).Integer(XMLUtils::StrToIntDef(value, 0));
  } else if (type == "VARCHAR") {
    result = TOneArgumentFormat(format).Text(value);
  } else if (type == "DATE" || type == "FLOAT") {
    // The system's settings serve to read the stored text; the request's culture decides how the
    // result is written.
    const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
    const auto request = GetXMLRequest();
    if (type == "DATE") {
      // A text that does not read as a date goes to the formatter as 0, not as a blank.
      double date = 0;
      if (const auto fields = DacValueText::ReadDateTime(value, settings))
        date = platform::os::EncodeDateTime(*fields);
      result = XMLUtils::FormatCultureDateTime(request.get(), format, date);
    } else {
      double number = 0;
      // Reset on failure, so the result does not depend on what a failed conversion left in
      // number.
      if (!platform::os::TextToFloat(value, settings.DecimalSeparator, number)) number = 0;
      result = XMLUtils::FormatCultureFloat(request.get(), format, number);
    }
  }
  if (FormatFields == "CDATA")
    node->SetCDATA(name, result);
  else
    node->SetValue(name, result);
}

void TDBExtract::ProcessXML(TRun& run, const IXMLCursor::Ref& node, const std::string& name,
                            const std::string& value, const TDBField& field) {
  WithErrorLine(
      [] { return std::string("TDBExtract.DoProcess.ProcessXML"); },
      [&] {
        // An empty value sets nothing: no element, no cursor and no nested values.
        if (value.empty()) return;
        const IXMLCursor::Ref document = platform::automation::MakeRef<TXMLCursor>();
        document->LoadXML(value);
        // The context gets the whole document under the column's name, not just the part that
        // Select picks.
        run.Context->SetCursor(name, document.get());
        const IXMLCursor::Ref sub =
            field.Select.empty() ? document : document->Select(field.Select);
        if (field.Fields) {
          // Nested fields are handled in declared order on the same cursor, which this loop does
          // not advance; further matches of Select are left as they are.
          for (int i = 0; i < field.Fields->Count(); ++i) {
            const std::string nestedName = field.Fields->Strings(i);
            const TDBField& nested = *static_cast<const TDBField*>(field.Fields->Objects(i));
            const std::string& source =
                nested.SourceField.empty() ? nestedName : nested.SourceField;
            // Without a match the nested values are empty and still go to the context. The value
            // is a copy, so deleting its element below does not affect it.
            const std::string nestedValue = sub->Eof() ? std::string() : sub->GetValue(source);
            if (!nestedValue.empty()) {
              const std::string formatU = WideUpperCase(nested.Format);
              if (nested.FieldType == "MULTILINE" || formatU == "MULTILINE") {
                // ProcessMultiLine appends a new element, so the one of the same name is removed
                // first; otherwise both would stand in the output.
                const IXMLCursor::Ref old = sub->Select(nestedName);
                if (old && !old->Eof()) old->Delete();
                ProcessMultiLine(sub, nestedName, nestedValue);
              } else if (formatU == "SINGLELINE") {
                ProcessSingleLine(sub, nestedName, nestedValue);
              } else if (!nested.Format.empty()) {
                // A nested DATE or FLOAT without a format does not come here and is written as
                // read, unlike a column of the record.
                FormatValue(sub, nestedName, nestedValue, nested.FieldType, nested.Format);
              } else {
                sub->SetValue(nestedName, nestedValue);
              }
            }
            // The context receives the nested value as read, before any formatting.
            run.Context->SetValues(nestedName, nestedValue);
          }
        }
        // Appended last so that the record gets the rewritten nested values; a null node or a
        // selection without matches adds nothing.
        if (node && sub->Count() > 0) node->AppendXMLCursor(sub);
      });
}

}  // namespace zolt
