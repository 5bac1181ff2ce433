// The input document of a service run: XML text from the context, records pivoted from context
// names such as Line[3].Price, or the context itself, optionally reshaped by the PreXSL style
// sheet.

#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Service/XMLService.h"
#include "Source/Server/Service/XMLServiceSupport.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;

// A new document holding only the root element Context, declared in the configured encoding.
// Without one the declaration names none: an empty encoding name is no XML.
IXMLCursor::Ref NewContextDocument() {
  const std::string encoding = XMLService::InitParam("ZOLT_Encoding");
  const IXMLCursor::Ref doc = MakeRef<TXMLCursor>();
  doc->LoadXML(encoding.empty()
                   ? "<?xml version=\"1.0\"?><Context></Context>"
                   : "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><Context></Context>");
  return doc;
}

// rest is what follows "<record>[" in a context name: the occurrence before its first ']', then
// that ']' and one separator character, then the field. False when there is no ']' or the
// occurrence is no decimal integer; -1 counts as none, since it marks "no record yet".
bool SplitOccurrence(std::string_view rest, int& occurrence, std::string_view& field) {
  const size_t close = rest.find(']');
  if (close == std::string_view::npos) return false;
  const int value = XMLUtils::StrToIntDef(rest.substr(0, close), -1);
  if (value == -1) return false;
  occurrence = value;
  field = close + 2 <= rest.size() ? rest.substr(close + 2) : std::string_view();
  return true;
}

}  // namespace

IXMLCursor::Ref TXMLService::CreateInputDoc() {
  return XMLService::WithContextLine(
      *this, "TXMLService.CreateDocument.CreateInputDoc - Name=", Name, [&]() -> IXMLCursor::Ref {
        const auto context = GetXMLRequest()->Context();
        if (const std::string pivot = context->GetValue("ZOLT_Pivot"); !pivot.empty())
          return PivotContext(context.get(), pivot);
        if (const std::string pivotXML = context->GetValue("ZOLT_PivotXML"); !pivotXML.empty())
          return PivotXMLContext(context.get(), pivotXML);
        std::string xml = context->GetValue("InputDoc");
        if (xml.empty()) xml = context->GetValue("ZOLT_InputDoc");
        if (xml.empty()) return nullptr;
        const IXMLCursor::Ref doc = MakeRef<TXMLCursor>();
        doc->LoadXML(xml);
        return doc;
      });
}

IXMLCursor::Ref TXMLService::PivotContext(IXMLContext* context, const std::string& pivot) {
  return XMLService::WithContextLine(*this, "TXMLService.PivotContext - Pivot=", pivot, [&] {
    const IXMLCursor::Ref doc = NewContextDocument();
    TWideStrings names;
    names.SetCommaText(pivot);
    const int count = context->Count();
    for (int n = 0; n < names.Count(); ++n) {
      const std::string& name = names.Strings(n);
      if (name.empty()) continue;
      const std::string key = name + "[";
      int last = -1;
      IXMLCursor::Ref record;
      for (int i = 0; i < count; ++i) {
        const std::string entry = context->GetName(i);
        if (!entry.starts_with(key)) continue;
        int occurrence = 0;
        std::string_view field;
        if (!SplitOccurrence(std::string_view(entry).substr(key.size()), occurrence, field))
          continue;
        // A change of occurrence starts a new record, also for one seen before.
        if (occurrence != last) {
          record = doc->AppendChild(name, "");
          last = occurrence;
        }
        record->SetValue(field, context->GetValueFromIndex(i));
      }
    }
    return doc;
  });
}

IXMLCursor::Ref TXMLService::PivotXMLContext(IXMLContext* context, const std::string& pivotXML) {
  return XMLService::WithContextLine(*this, "TXMLService.PivotXMLContext - Pivot=", pivotXML, [&] {
    const IXMLCursor::Ref doc = NewContextDocument();
    const IXMLCursor::Ref shape = MakeRef<TXMLCursor>();
    shape->LoadXML(pivotXML);
    AddRecords(context, shape->NodeName(), std::string(), 0, shape, doc);
    return doc;
  });
}

void TXMLService::AddRecords(IXMLContext* context, const std::string& name,
                             const std::string& prefix, int start, const IXMLCursor::Ref& shapeNode,
                             const IXMLCursor::Ref& parent) {
  const std::string key = prefix + name + "[";
  const int count = context->Count();
  int last = -1;
  IXMLCursor::Ref record;
  for (int i = start; i < count; ++i) {
    const std::string entry = context->GetName(i);
    if (!entry.starts_with(key)) continue;
    int occurrence = 0;
    std::string_view field;
    if (!SplitOccurrence(std::string_view(entry).substr(key.size()), occurrence, field)) continue;
    if (occurrence != last) {
      record = parent->AppendChild(name, "");
      last = occurrence;
      // The nested records of the occurrence come first, built from this entry on; its own
      // fields follow them.
      const std::string nestedPrefix = key + std::to_string(occurrence) + "].";
      const IXMLCursor::Ref children = shapeNode->Select("*");
      for (int c = 0; c < children->Count(); ++c) {
        children->MoveTo(c);
        AddRecords(context, children->NodeName(), nestedPrefix, i, children, record);
      }
    }
    // A field holding '[' belongs to a nested record.
    if (field.find('[') == std::string_view::npos)
      record->SetValue(field, context->GetValueFromIndex(i));
  }
}

IXMLCursor::Ref TXMLService::CreateContextXMLDOMDocument(IXMLContext* context) {
  return XMLService::WithContextLine(
      *this, "TXMLService.CreateContextXMLDOMDocument - Name=", Name, [&] {
        const IXMLCursor::Ref doc = NewContextDocument();
        const int count = context->Count();
        for (int i = 0; i < count; ++i)
          doc->SetValue(context->GetName(i), context->GetValueFromIndex(i));
        return doc;
      });
}

IXMLCursor::Ref TXMLService::PreXSLProcessing(const IXMLCursor::Ref& inputDoc) {
  if (PreXSL().empty()) return inputDoc;
  return XMLService::WithContextLine(
      *this, "TXMLService.CreateDocument.PreXSLProcessing - Name=", Name, [&] {
        const auto context = GetXMLRequest()->Context();
        const IXMLCursor::Ref source =
            inputDoc ? inputDoc : CreateContextXMLDOMDocument(context.get());
        const std::string text = GetXSLProc(PreXSL(), context.get())->Process(source);
        return XMLService::WithContextLine(
            *this, "TXMLService.PreXSLProcessing - LoadXML - Name=", Name, [&] {
              const IXMLCursor::Ref result = MakeRef<TXMLCursor>();
              result->LoadXML(text);
              return result;
            });
      });
}

}  // namespace zolt
