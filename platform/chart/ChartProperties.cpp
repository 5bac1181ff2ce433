// The published properties of the chart objects, their defaults and the series' points.

#include <map>

#include "platform/chart/Chart.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/RegionalSettings.h"

namespace platform::chart {
namespace {

using TIdentifiers = std::vector<std::string>;

// Builds the descriptor shared by integers, colours, booleans, enumerations, sets and characters.
// The setter captures the member pointer and casts the object down to T unchecked, so a descriptor
// may only be applied to an object of class T or one derived from it.
template <class T, class F>
TPropertyInfo Ordinal(const char* name, TPropertyKind kind, F T::*field,
                      TIdentifiers identifiers = {}, bool colours = false) {
  TPropertyInfo info;
  info.Name = name;
  info.Kind = kind;
  info.Identifiers = std::move(identifiers);
  info.ColorIdentifiers = colours;
  info.SetOrdinal = [field](TPersistent& object, int64_t value) {
    // Converts the 64-bit value to the field's type with no range check: 44 becomes ',' in a char
    // field, and any non-zero value becomes true in a bool field.
    static_cast<T&>(object).*field = static_cast<F>(value);
  };
  return info;
}
template <class T>
TPropertyInfo IntegerProp(const char* name, int T::*field) {
  return Ordinal(name, TPropertyKind::Integer, field);
}
// Colours share the Integer kind with plain numbers; only the ColorIdentifiers flag set by the
// last argument tells the two apart.
template <class T>
TPropertyInfo ColorProp(const char* name, TColor T::*field) {
  return Ordinal(name, TPropertyKind::Integer, field, {}, true);
}
// A boolean is published as an enumeration of two names, listed so that their positions 0 and 1
// match the cast to bool in Ordinal.
template <class T>
TPropertyInfo BooleanProp(const char* name, bool T::*field) {
  return Ordinal(name, TPropertyKind::Enumeration, field, {"False", "True"});
}
template <class T>
TPropertyInfo EnumProp(const char* name, int T::*field, TIdentifiers identifiers) {
  return Ordinal(name, TPropertyKind::Enumeration, field, std::move(identifiers));
}
// The whole set arrives as one integer and is assigned, not merged, so members set earlier are
// lost unless the new value includes them.
template <class T>
TPropertyInfo SetProp(const char* name, int T::*field, TIdentifiers identifiers) {
  return Ordinal(name, TPropertyKind::Set, field, std::move(identifiers));
}
template <class T>
TPropertyInfo CharProp(const char* name, char T::*field) {
  return Ordinal(name, TPropertyKind::Char, field);
}
// Needs a setter of its own because SetOrdinal takes an integer, which would turn 0.5 into 0.
template <class T>
TPropertyInfo FloatProp(const char* name, double T::*field) {
  TPropertyInfo info;
  info.Name = name;
  info.Kind = TPropertyKind::Float;
  info.SetFloat = [field](TPersistent& object, double value) {
    static_cast<T&>(object).*field = value;
  };
  return info;
}
template <class T>
TPropertyInfo StringProp(const char* name, std::string T::*field) {
  TPropertyInfo info;
  info.Name = name;
  info.Kind = TPropertyKind::String;
  info.SetString = [field](TPersistent& object, const std::string& value) {
    static_cast<T&>(object).*field = value;
  };
  return info;
}
// Publishes a nested object. There is no setter: GetObject returns the address of the member
// inside its parent, so the pointer lives only as long as the parent, and writes go through the
// nested object's own table. Reaching a title's font colour takes Title, then Font, then Color. O
// must derive from TPersistent.
template <class T, class O>
TPropertyInfo ObjectProp(const char* name, O T::*field,
                         TPropertyKind kind = TPropertyKind::Object) {
  TPropertyInfo info;
  info.Name = name;
  info.Kind = kind;
  info.GetObject = [field](TPersistent& object) -> TPersistent* {
    return &(static_cast<T&>(object).*field);
  };
  return info;
}

// The names carry no numbers, so their position alone can tie them to the TChartPen constants
// stored in the same int field; keep the order in step with those.
const TIdentifiers kPenStyles = {"psSolid",   "psDash",       "psDot",
                                 "psDashDot", "psDashDotDot", "psClear"};

// Starts with the properties common to the series kinds and appends those that apply to this one.
// The fields themselves all live in TChartSeries, so the table decides only what can be found by
// name, not what is stored.
TPropertyTable SeriesTable(TSeriesKind kind) {
  using S = TChartSeries;
  TPropertyTable table = {
      ColorProp("SeriesColor", &S::SeriesColor),
      StringProp("Title", &S::Title),
      BooleanProp("Active", &S::Active),
      BooleanProp("ColorEachPoint", &S::ColorEachPoint),
      BooleanProp("ShowInLegend", &S::ShowInLegend),
      StringProp("ValueFormat", &S::ValueFormat),
      StringProp("PercentFormat", &S::PercentFormat),
      ObjectProp("Marks", &S::Marks),
      ObjectProp("XValues", &S::XValues),
      ObjectProp("YValues", &S::YValues),
  };
  const auto add = [&](TPropertyInfo info) { table.push_back(std::move(info)); };
  switch (kind) {
    case TSeriesKind::Bar:
    case TSeriesKind::HorizBar:
      add(IntegerProp("BarWidthPercent", &S::BarWidthPercent));
      add(EnumProp("MultiBar", &S::MultiBar, {"mbNone", "mbSide", "mbStacked", "mbStacked100"}));
      add(ObjectProp("BarPen", &S::BarPen));
      break;
    case TSeriesKind::Line:
      add(ObjectProp("LinePen", &S::LinePen));
      add(BooleanProp("Stairs", &S::Stairs));
      add(ObjectProp("Pointer", &S::Pointer));
      break;
    // Stairs and Pointer are left out here, so looking them up on a fast line gives null although
    // the object has both fields.
    case TSeriesKind::FastLine:
      add(ObjectProp("LinePen", &S::LinePen));
      break;
    case TSeriesKind::Area:
      add(BooleanProp("Stairs", &S::Stairs));
      add(ObjectProp("AreaLinesPen", &S::AreaLinesPen));
      break;
    case TSeriesKind::Point:
      add(ObjectProp("Pointer", &S::Pointer));
      break;
    case TSeriesKind::Pie:
      add(BooleanProp("Circled", &S::Circled));
      add(IntegerProp("RotationAngle", &S::RotationAngle));
      add(IntegerProp("ExplodeBiggest", &S::ExplodeBiggest));
      add(ObjectProp("PiePen", &S::PiePen));
      break;
  }
  return table;
}

}  // namespace

// Searches the table of the object's own class, ignoring ASCII case, so "seriescolor" finds
// "SeriesColor". Returns null for an unknown name. The tables in this file are static, so the
// result outlives the object it was asked of.
const TPropertyInfo* TPersistent::FindProperty(std::string_view name) const {
  const std::string wanted = os::AsciiLowerCase(std::string(name));
  for (const TPropertyInfo& info : Properties())
    if (os::AsciiLowerCase(info.Name) == wanted) return &info;
  return nullptr;
}

// The empty table means that no lookup by name succeeds on a string list; its content goes in
// through SetText.
const TPropertyTable& TStrings::Properties() const {
  static const TPropertyTable table;
  return table;
}

// Replaces the lines, splitting at CR, LF or the pair CR LF. Empty lines in the middle are kept,
// but a final break adds none: "a\r\n\r\nb\n" gives "a", "" and "b". Empty text leaves the list
// empty.
void TStrings::SetText(std::string_view text) {
  Lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    Lines.emplace_back(text.substr(start, end - start));
    // Steps over the LF of a pair so that it counts as one break. In "a\r\nb" end moves from 1 to
    // 2 and the next line starts at 3; without this an empty line would appear between them.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
}

std::string TStrings::Text() const {
  std::string text;
  // The space depends on the text gathered so far, not on the line number: leading empty lines
  // vanish, while "a", "", "b" becomes "a", two spaces, "b".
  for (const std::string& line : Lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

const TPropertyTable& TFont::Properties() const {
  static const TPropertyTable table = {
      ColorProp("Color", &TFont::Color),
      IntegerProp("Size", &TFont::Size),
      StringProp("Name", &TFont::Name),
      SetProp("Style", &TFont::Style, {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}),
  };
  return table;
}

const TPropertyTable& TChartPen::Properties() const {
  static const TPropertyTable table = {
      BooleanProp("Visible", &TChartPen::Visible),
      ColorProp("Color", &TChartPen::Color),
      IntegerProp("Width", &TChartPen::Width),
      EnumProp("Style", &TChartPen::Style, kPenStyles),
  };
  return table;
}

// Text is registered with the Class kind in place of the default Object kind, which marks it out
// from nested objects such as Font for whoever reads the table.
const TPropertyTable& TChartTitle::Properties() const {
  static const TPropertyTable table = {
      ObjectProp("Text", &TChartTitle::Text, TPropertyKind::Class),
      BooleanProp("Visible", &TChartTitle::Visible),
      EnumProp("Alignment", &TChartTitle::Alignment,
               {"taLeftJustify", "taRightJustify", "taCenter"}),
      ObjectProp("Font", &TChartTitle::Font),
  };
  return table;
}

TChartLegend::TChartLegend() { Frame.Color = clGray; }

const TPropertyTable& TChartLegend::Properties() const {
  static const TPropertyTable table = {
      BooleanProp("Visible", &TChartLegend::Visible),
      EnumProp("Alignment", &TChartLegend::Alignment, {"laLeft", "laRight", "laTop", "laBottom"}),
      EnumProp("LegendStyle", &TChartLegend::LegendStyle, {"lsAuto", "lsSeries", "lsValues"}),
      ColorProp("Color", &TChartLegend::Color),
      ObjectProp("Font", &TChartLegend::Font),
      ObjectProp("Frame", &TChartLegend::Frame),
  };
  return table;
}

const TPropertyTable& TAxisTitle::Properties() const {
  static const TPropertyTable table = {
      StringProp("Caption", &TAxisTitle::Caption),
      IntegerProp("Angle", &TAxisTitle::Angle),
      ObjectProp("Font", &TAxisTitle::Font),
  };
  return table;
}

// Sets the grid's pen apart from the plain pen defaults; both values can still be overridden
// through the Grid property.
TChartAxis::TChartAxis() {
  Grid.Color = clSilver;
  Grid.Style = TChartPen::psDot;
}

const TPropertyTable& TChartAxis::Properties() const {
  using A = TChartAxis;
  static const TPropertyTable table = {
      BooleanProp("Visible", &A::Visible),
      BooleanProp("Automatic", &A::Automatic),
      BooleanProp("AutomaticMinimum", &A::AutomaticMinimum),
      BooleanProp("AutomaticMaximum", &A::AutomaticMaximum),
      FloatProp("Minimum", &A::Minimum),
      FloatProp("Maximum", &A::Maximum),
      FloatProp("Increment", &A::Increment),
      BooleanProp("Inverted", &A::Inverted),
      BooleanProp("Labels", &A::Labels),
      ObjectProp("LabelsFont", &A::LabelsFont),
      StringProp("DateTimeFormat", &A::DateTimeFormat),
      StringProp("AxisValuesFormat", &A::AxisValuesFormat),
      ObjectProp("Grid", &A::Grid),
      ObjectProp("Axis", &A::Axis),
      ObjectProp("Title", &A::Title),
  };
  return table;
}

const TPropertyTable& TSeriesMarks::Properties() const {
  static const TPropertyTable table = {
      BooleanProp("Visible", &TSeriesMarks::Visible),
      EnumProp("Style", &TSeriesMarks::Style,
               {"smsValue", "smsPercent", "smsLabel", "smsLabelPercent", "smsLabelValue",
                "smsLegend", "smsPercentTotal", "smsLabelPercentTotal", "smsXValue"}),
      ColorProp("BackColor", &TSeriesMarks::BackColor),
      BooleanProp("Transparent", &TSeriesMarks::Transparent),
      ObjectProp("Font", &TSeriesMarks::Font),
  };
  return table;
}

const TPropertyTable& TChartValueList::Properties() const {
  static const TPropertyTable table = {
      BooleanProp("DateTime", &TChartValueList::DateTime),
      EnumProp("Order", &TChartValueList::Order, {"loNone", "loAscending", "loDescending"}),
  };
  return table;
}

const TPropertyTable& TSeriesPointer::Properties() const {
  static const TPropertyTable table = {
      BooleanProp("Visible", &TSeriesPointer::Visible),
      EnumProp("Style", &TSeriesPointer::Style,
               {"psRectangle", "psCircle", "psTriangle", "psDownTriangle", "psCross", "psDiagCross",
                "psStar", "psDiamond", "psSmallDot"}),
      IntegerProp("HorizSize", &TSeriesPointer::HorizSize),
      IntegerProp("VertSize", &TSeriesPointer::VertSize),
  };
  return table;
}

// Sets the defaults that differ by kind. Bars and pies show marks, pies label them with text and
// colour each point separately, and only point series show the pointer. Kind also selects the
// table in Properties, so it must be one listed there.
TChartSeries::TChartSeries(TSeriesKind kind) : Kind(kind) {
  Marks.Visible =
      kind == TSeriesKind::Bar || kind == TSeriesKind::HorizBar || kind == TSeriesKind::Pie;
  Marks.Style = kind == TSeriesKind::Pie ? TSeriesMarks::smsLabel : TSeriesMarks::smsValue;
  Pointer.Visible = kind == TSeriesKind::Point;
  ColorEachPoint = kind == TSeriesKind::Pie;
  // Pie points keep the order in which they were added; the other kinds declare ascending X
  // values. This only records the setting, as AddXY appends without sorting.
  XValues.Order = kind == TSeriesKind::Pie ? TChartValueList::loNone : TChartValueList::loAscending;
  PiePen.Color = clBlack;
}

// Builds one table per kind on the first call and keeps them for the rest of the program, so
// references and pointers into them stay valid. A new kind has to be added to this loop as well as
// to the switch in SeriesTable.
const TPropertyTable& TChartSeries::Properties() const {
  static const std::map<TSeriesKind, TPropertyTable> tables = [] {
    std::map<TSeriesKind, TPropertyTable> all;
    for (TSeriesKind kind :
         {TSeriesKind::Area, TSeriesKind::Bar, TSeriesKind::FastLine, TSeriesKind::HorizBar,
          TSeriesKind::Line, TSeriesKind::Pie, TSeriesKind::Point})
      all[kind] = SeriesTable(kind);
    return all;
  }();
  // Throws std::out_of_range for a kind that the loop above did not enter.
  return tables.at(Kind);
}

void TChartSeries::AddXY(double x, double y, std::string label, TColor color) {
  Points.push_back({x, y, std::move(label), color});
}

// Uses the number of points already present as X, so the first point gets 0 and the third gets 2.
// The count includes points added through AddXY, whatever their X values were.
void TChartSeries::Add(double y, std::string label, TColor color) {
  AddXY(static_cast<double>(Points.size()), y, std::move(label), color);
}

TChart::TChart() {
  Title.Font.Color = clBlue;
  Foot.Visible = false;
  Foot.Font.Color = static_cast<TColor>(0x000080);
  const std::string separator = os::CurrentRegionalSettings()->DecimalSeparator;
  // The field holds a single char, so a separator that is empty or longer than one byte, such as a
  // multi-byte UTF-8 character, falls back to a comma.
  DecimalSeparator = separator.size() == 1 ? separator[0] : ',';
}

const TPropertyTable& TChart::Properties() const {
  static const TPropertyTable table = {
      IntegerProp("Width", &TChart::Width),
      IntegerProp("Height", &TChart::Height),
      ColorProp("Color", &TChart::Color),
      ColorProp("BackColor", &TChart::BackColor),
      BooleanProp("View3D", &TChart::View3D),
      IntegerProp("Chart3DPercent", &TChart::Chart3DPercent),
      IntegerProp("MarginLeft", &TChart::MarginLeft),
      IntegerProp("MarginTop", &TChart::MarginTop),
      IntegerProp("MarginRight", &TChart::MarginRight),
      IntegerProp("MarginBottom", &TChart::MarginBottom),
      CharProp("DecimalSeparator", &TChart::DecimalSeparator),
      ObjectProp("Title", &TChart::Title),
      ObjectProp("Foot", &TChart::Foot),
      ObjectProp("Legend", &TChart::Legend),
      ObjectProp("LeftAxis", &TChart::LeftAxis),
      ObjectProp("BottomAxis", &TChart::BottomAxis),
  };
  return table;
}

// The chart owns the series. The returned reference stays valid when more are added, because only
// the owning pointers move, not the objects.
TChartSeries& TChart::AddSeries(TSeriesKind kind) {
  auto series = std::make_unique<TChartSeries>(kind);
  // Taken before the series is stored, so the palette index starts at 0 for the first one.
  series->SeriesColor = SeriesPaletteColor(static_cast<int>(series_.size()));
  // A plain back pointer to this chart, valid only while the chart stays at the same address.
  series->ParentChart = this;
  return *series_.emplace_back(std::move(series));
}

}  // namespace platform::chart
