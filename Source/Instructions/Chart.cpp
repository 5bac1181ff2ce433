// Chart: properties by name, the series from the output document, and the image's way out.

#include "Source/Instructions/Chart.h"

#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Data/DacValueText.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/Clock.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

namespace {

using platform::chart::TPersistent;
using TChartProperty = platform::chart::TPropertyInfo;
using platform::chart::TPropertyKind;
using platform::chart::TSeriesKind;

// Draws one JPEG per run from rows that already stand in the gram's output document. DoProcess
// builds a fresh chart control, sets its properties from the instruction's element and has
// FillSeries add series and points for each Series element; the finished image then goes to
// Output, which saves or sends it. Properties of the chart and of its series take the same path,
// LoadProperties resolving the names and SetPropertyValue converting the text.
// PrepareFromDOMElement must run first, since it sets the two cursors the run reads. Nested
// handlers trace a failure and raise it again, so one error can leave several trace lines.
constexpr const char* kCategory = "Chart";

void TraceChartError(const std::string& text) {
  // The static methods have no request at hand, so these lines carry a null one, unlike the traces
  // in FillSeries and DoProcess.
  if (TraceErrorOn) TraceError(TraceLog.load(), nullptr, kCategory, text);
}
void TraceChartDetail(const char* text) {
  if (TraceDetailOn) TraceDetail(TraceLog.load(), nullptr, kCategory, text);
}

// Runs body; a failure is traced as prefix + its message and raised again.
template <class Body>
void TracedAs(const std::string& prefix, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    // The bare throw below keeps the exception's own type for the outer handlers. A bad property
    // value is traced twice this way, by SetPropertyValue and then by LoadProperties.
    TraceChartError(prefix + e.what());
    throw;
  }
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text has no first character to keep; leaving here keeps npos out of substr, which would
  // throw. Otherwise " 12 " gives first 1 and last 2, so a length of 2.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

bool SameName(std::string_view a, std::string_view b) {
  return platform::os::AsciiUpperCase(std::string(a)) ==
         platform::os::AsciiUpperCase(std::string(b));
}

// The ordinal of identifier among the property's identifiers (any case); -1 for none.
int IdentifierIndex(const TChartProperty& info, std::string_view identifier) {
  for (size_t i = 0; i < info.Identifiers.size(); ++i)
    if (SameName(info.Identifiers[i], identifier)) return static_cast<int>(i);
  return -1;
}

bool SeriesKindOf(const std::string& kind, TSeriesKind& out) {
  static const std::map<std::string, TSeriesKind> kinds = {
      {"AREA", TSeriesKind::Area},         {"BAR", TSeriesKind::Bar},
      {"FASTLINE", TSeriesKind::FastLine}, {"HORIZONTALBAR", TSeriesKind::HorizBar},
      {"LINE", TSeriesKind::Line},         {"PIE", TSeriesKind::Pie},
      {"POINT", TSeriesKind::Point}};
  // The lookup is exact, so kind must arrive upper-cased, as DoProcess passes it. When nothing
  // matches, out is left untouched.
  const auto found = kinds.find(kind);
  if (found == kinds.end()) return false;
  out = found->second;
  return true;
}

double DecimalOrZero(const std::string& text) {
  // Text that cannot be read counts as 0 instead of failing. The separator follows the regional
  // settings: with a comma, "3,5" reads as 3.5.
  double value = 0;
  return platform::os::TextToFloat(text, platform::os::CurrentRegionalSettings()->DecimalSeparator,
                                   value)
             ? value
             : 0;
}

double DateValue(const std::string& text) {
  const auto settings = platform::os::CurrentRegionalSettings();
  // NaN is the fallback value because no real date equals it, so a failed parse stays distinct
  // from a date whose number is 0.
  const double value =
      XMLUtils::ParseDateTime(text, settings->ShortDateFormat, settings->DateSeparatorText,
                              settings->TimeSeparatorText, std::nan(""));
  if (std::isnan(value)) throw Exception("'" + text + "' is not a valid date");
  return value;
}

}  // namespace

// The settings of the Series element being filled.
struct TChart::TSeriesRun {
  IXMLCursor::Ref Element;
  IXMLContext* Context = nullptr;
  std::string Kind;
  // Both are held upper-cased, so the comparisons with DATE and VARCHAR work whatever the case in
  // the element.
  std::string XType, YType;
  // A path read on every point; empty means that all points share one series.
  std::string GroupBy;
};

void TChart::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  try {
    TXMLInstruction::PrepareFromDOMElement(node);
    // Both cursors are kept for DoProcess, which reads the chart's properties from the first and
    // walks the second on each run.
    Element = node->Select(".");
    SeriesElements = node->Select("Series");
  } catch (...) {
    // Without a request the failure is only passed on, with no line logged.
    if (const auto request = GetXMLRequest())
      request->LogError("TChart.PrepareFromDOMElement - Name=" + Name);
    throw;
  }
}

void TChart::SetPropertyValue(TPersistent& component, std::string_view propertyName,
                              const std::string& value) {
  // Empty text leaves integer, character, enumeration and float properties as they are, but it is
  // assigned to strings and string lists and clears a set.
  TracedAs("SetPropertyValue - Exception: ", [&] {
    const TChartProperty* info = component.FindProperty(propertyName);
    if (info == nullptr) return;
    switch (info->Kind) {
      case TPropertyKind::Integer: {
        if (value.empty()) return;
        platform::chart::TColor color = 0;
        // Only properties that accept colour names try this; text that is no such name falls
        // through to the number below.
        if (info->ColorIdentifiers && platform::chart::IdentToColor(value, color)) {
          info->SetOrdinal(component, color);
          return;
        }
        // Text that is not a 32-bit integer sets 0, whereas an unknown enumeration name or a
        // malformed float throws.
        info->SetOrdinal(component, DacValueText::ReadInteger(Trim(value), 32).value_or(0));
        return;
      }
      case TPropertyKind::Char:
        // Only the first byte counts. The cast keeps bytes above 127 positive: E9 hexadecimal
        // becomes 233, not -23 where char is signed.
        if (!value.empty()) info->SetOrdinal(component, static_cast<unsigned char>(value[0]));
        return;
      case TPropertyKind::Enumeration: {
        if (value.empty()) return;
        const int ordinal = IdentifierIndex(*info, Trim(value));
        if (ordinal < 0) throw Exception("Invalid property element: " + value);
        info->SetOrdinal(component, ordinal);
        return;
      }
      case TPropertyKind::Float: {
        if (value.empty()) return;
        double number = 0;
        if (!platform::os::TextToFloat(
                value, platform::os::CurrentRegionalSettings()->DecimalSeparator, number))
          throw Exception("'" + value + "' is not a valid floating point value");
        info->SetFloat(component, number);
        return;
      }
      case TPropertyKind::String:
        info->SetString(component, value);
        return;
      case TPropertyKind::Set: {
        const std::string trimmed = Trim(value);
        TWideStrings items;
        // The first and last characters are the brackets around the comma-separated names and are
        // cut off before the split.
        if (trimmed.size() >= 2) items.SetCommaText(trimmed.substr(1, trimmed.size() - 2));
        int64_t bits = 0;
        for (int i = 0; i < items.Count(); ++i) {
          const int ordinal = IdentifierIndex(*info, Trim(items.Strings(i)));
          // Names that are not identifiers of the property are passed over. Ordinals 0 and 2 give
          // 1 + 4 = 5; the 64-bit one keeps the bit of ordinal 31 positive.
          if (ordinal >= 0 && ordinal <= 31) bits |= int64_t{1} << ordinal;
        }
        info->SetOrdinal(component, bits);
        return;
      }
      case TPropertyKind::Class:
        // Only string lists can be filled from text; the cast yields null for other objects, and
        // the value is then ignored.
        if (auto* lines = dynamic_cast<platform::chart::TStrings*>(info->GetObject(component)))
          lines->SetText(value);
        return;
      case TPropertyKind::Object:
        // A nested object has no text form; LoadProperties reaches its properties through dotted
        // names instead.
        return;
    }
  });
}

void TChart::LoadProperties(TPersistent& component, const IXMLCursor::Ref& node,
                            IXMLContext* context) {
  TraceChartDetail("begin LoadProperties");
  TracedAs("LoadProperties - Exception: ", [&] {
    const IXMLCursor::Ref children = node->Select("*");
    for (children->First(); !children->Eof(); children->Next()) {
      std::string path = children->NodeName();
      if (SameName(path, "NAME")) continue;
      TPersistent* current = &component;
      // Each turn steps into one nested object and cuts its name off the path.
      // LeftAxis.Title.Caption moves current to LeftAxis, then to its Title, and leaves Caption as
      // the property to set.
      for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.')) {
        const TChartProperty* info = current->FindProperty(path.substr(0, dot));
        if (info != nullptr && info->Kind == TPropertyKind::Object)
          current = info->GetObject(*current);
        path.erase(0, dot + 1);
      }
      const std::string value = XMLApp::ExpandParams(children->GetValue("."), context);
      SetPropertyValue(*current, path, value);
    }
  });
  TraceChartDetail("end LoadProperties");
}

std::string TChart::CreateJpgFromChart(const platform::chart::TChart& chartControl) {
  std::string image;
  TraceChartDetail("begin CreateJpgFromChart");
  TracedAs("CreateJpgFromChart - Exception: ", [&] {
    TraceChartDetail("BITMAP Created");
    try {
      image = chartControl.CreateJpeg();
    } catch (const platform::chart::EChartDrawError& e) {
      // The drawing error is replaced by an Exception with a longer text, so outer handlers no
      // longer see an EChartDrawError. It is traced here and once more by the enclosing TracedAs.
      const std::string message =
          std::string(
              "CreateJpgFromChart - Must be a TeeChart bug. You have only one data and "
              "no Label for this data - Exception: ") +
          e.what();
      TraceChartError(message);
      throw Exception(message);
    }
  });
  TraceChartDetail("end CreateJpgFromChart");
  return image;
}

platform::chart::TChartSeries& TChart::CreateSeries(const TSeriesRun& run,
                                                    platform::chart::TChart& chartControl) {
  TSeriesKind kind;
  // The kind is checked before AddSeries, so an unknown one leaves the chart control without a
  // half-made series.
  if (!SeriesKindOf(run.Kind, kind)) throw Exception("Unknown SeriesType - " + run.Kind);
  platform::chart::TChartSeries& series = chartControl.AddSeries(kind);
  if (run.XType == "DATE") series.XValues.DateTime = true;
  if (run.YType == "DATE") series.YValues.DateTime = true;
  LoadProperties(series, run.Element, run.Context);
  // Set after LoadProperties, so this expanded text is the title that stands; for grouped series
  // FillSeries may replace it afterwards.
  series.Title = Gram->GetXMLCollection()->ExpandParams(run.Element->GetValue("Title"));
  // The series belongs to the chart control. FillSeries keeps its address while adding more
  // series, so earlier ones must stay in place.
  return series;
}

void TChart::FillSeries(const IXMLCursor::Ref& seriesElement, IXMLContext* context,
                        const std::string& groupBy, const std::string& kind,
                        platform::chart::TChart& chartControl) {
  try {
    TSeriesRun run;
    run.Element = seriesElement;
    run.Context = context;
    run.Kind = kind;
    run.GroupBy = groupBy;
    run.XType = WideUpperCase(seriesElement->GetValue("XFieldType"));
    run.YType = WideUpperCase(seriesElement->GetValue("YFieldType"));
    const IXMLCursor& element = *run.Element;
    const std::string select = Gram->GetXMLCollection()->ExpandParams(element.GetValue("Select"));
    const std::string xField = element.GetValue("XField");
    const std::string yField = element.GetValue("YField");
    const std::string dataLabel = element.GetValue("DataLabel");
    const std::string title = element.GetValue("Title");
    // The rows come from the output document, so the instructions that write them must have run
    // before this one.
    const IXMLCursor::Ref points = Gram->GetOutputDoc()->Select(select);
    // Without GroupBy the series exists even when no row is selected. With GroupBy a series is
    // made at the first row of its value, so an empty selection adds none.
    platform::chart::TChartSeries* series =
        run.GroupBy.empty() ? &CreateSeries(run, chartControl) : nullptr;
    std::map<std::string, platform::chart::TChartSeries*> groups;
    for (points->First(); !points->Eof(); points->Next()) {
      Stats.CountFetches(1);
      const IXMLCursor& point = *points;
      if (!run.GroupBy.empty()) {
        const std::string key = point.GetValue(run.GroupBy);
        // A new key gets a null pointer, which marks the first row of its group. Rows North,
        // South, North make two series, and the third row joins the first one.
        auto& group = groups[key];
        if (group == nullptr) {
          group = &CreateSeries(run, chartControl);
          if (!title.empty()) {
            group->Title = point.GetValue(title);
            // When the path finds no text in the row, the Title text itself becomes the title.
            if (group->Title.empty()) group->Title = title;
          }
        }
        series = group;
      }
      const std::string xText = point.GetValue(xField);
      const std::string yText = point.GetValue(yField);
      // A date that cannot be read throws and ends the whole chart, while a bad number is plotted
      // as 0.
      const double y = run.YType == "DATE" ? DateValue(yText) : DecimalOrZero(yText);
      const std::string label = dataLabel.empty() ? std::string() : point.GetValue(dataLabel);
      if (run.XType == "VARCHAR") {
        // The X text takes the place of the label and no X value is given, so DataLabel has no
        // effect on these points.
        series->Add(y, xText);
        continue;
      }
      const double x = run.XType == "DATE" ? DateValue(xText) : DecimalOrZero(xText);
      series->AddXY(x, y, label);
    }
  } catch (const std::exception& e) {
    if (TraceErrorOn)
      TraceError(TraceLog.load(), XMLInstruction::Traced(GetXMLRequest().get()), Operation,
                 std::string("TChart.DoProcess.FillSeries - Exception: ") + e.what());
    throw;
  }
}

void TChart::Output(IXMLContext* context, const std::string& image) {
  const std::string destination = WideUpperCase(context->GetValue("ZOLT_OutputDestination"));
  const std::string fileName = context->GetValue("ZOLT_OutputFileName");
  if (destination == "DISK" && !fileName.empty()) {
    const std::string root = XMLApplication != nullptr ? XMLApplication->GetRootPath() : "";
    // Macros are expanded in relative names only; an absolute name is taken as written.
    const std::string name = XMLUtils::IsRelativePath(fileName)
                                 ? Gram->GetXMLCollection()->ExpandParams(fileName)
                                 : fileName;
    // Names from the context must not reach outside the application's folder.
    const std::string path = XMLUtils::ExpandPath(name, root);
    // The test is made on the expanded path, because macros or parent folders in the name can
    // change where it leads. Without a root no file is accepted.
    if (root.empty() || !XMLUtils::IsPathInside(path, root))
      throw Exception("TChart.DoProcess - File name outside the application folder: " + name);
    XMLUtils::WriteAnsiStringToFile(image, path);
    // Emptied only after the write has succeeded, so a later chart in the same context does not
    // overwrite this file. If the write throws, both values remain.
    context->SetValue("ZOLT_OutputDestination", "");
    context->SetValue("ZOLT_OutputFileName", "");
    return;
  }
  const auto request = Gram->GetXMLCollection()->GetXMLRequest();
  // With no request there is nobody to answer; the image is dropped and DoProcess goes on to the
  // children.
  if (!request) return;
  request->SetContentType("image/jpeg");
  // The stream holds its own copy of the image and is shared with the request, so it can outlive
  // this call.
  request->SetContentStream(std::make_shared<std::istringstream>(image));
  // Expiring at once keeps a browser from showing a stored chart in place of one drawn from newer
  // rows.
  request->SetExpires(platform::os::SystemClock().Now());
  // Type, content and expiry must be set before this call. Child instructions run after the
  // response has been sent.
  request->SendResponse();
}

void TChart::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                       const IXMLCursor::Ref& output) {
  try {
    // This leaves before the base DoProcess as well, so child instructions do not run either. The
    // comparison is case-sensitive.
    if (context->GetValue("ZOLT_OutputFormat") == "XML") return;
    // A local control means that no series or property carries over from one run to the next.
    platform::chart::TChart chartControl;
    LoadProperties(chartControl, Element, context);
    for (SeriesElements->First(); !SeriesElements->Eof(); SeriesElements->Next()) {
      const IXMLCursor::Ref element = SeriesElements->Select(".");
      std::string name = element->GetValue("Name");
      if (name.empty()) name = element->GetValue("@Name");
      // The context can change the kind per run: for a series named Sales, a Sales.Kind of " bar "
      // is trimmed and upper-cased to BAR. A blank value falls back to the element's Kind.
      std::string kind = WideUpperCase(Trim(context->GetValue(name + ".Kind")));
      if (kind.empty()) kind = WideUpperCase(element->GetValue("Kind"));
      FillSeries(element, context, element->GetValue("GroupBy"), kind, chartControl);
    }
    // The image is complete before Output starts, so a drawing failure neither writes a file nor
    // sends a response.
    Output(context, CreateJpgFromChart(chartControl));
    TXMLInstruction::DoProcess(context, input, output);
  } catch (const std::exception& e) {
    const auto request = GetXMLRequest();
    if (TraceErrorOn)
      TraceError(TraceLog.load(), XMLInstruction::Traced(request.get()), Operation,
                 std::string("TChart.DoProcess - Exception: ") + e.what());
    if (request) request->LogError("TChart.Process - Name=" + Name);
    throw;
  }
}

}  // namespace zolt
