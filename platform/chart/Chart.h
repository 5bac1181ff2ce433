#pragma once
// Charts drawn onto a bitmap and encoded as JPEG, standing in for the charting kit: a chart
// control with its title, foot, legend and axes, and series of seven kinds (area, bar, fast
// line, horizontal bar, line, pie, point), drawn with cairo onto an RGB surface and encoded by
// libjpeg with its default settings. Text uses the DejaVu Sans font.
//
// Every object publishes its properties in one table (Properties): name, kind and, for
// enumerations and sets, the identifiers in ordinal order; integers that hold colours accept
// the colour identifiers (clRed, clBtnFace, ...). Object properties lead to nested objects
// (Legend, LeftAxis.Title.Font, Marks, ...), so that a caller can set any published property
// from text by a dotted path. The tables:
//   chart       Width (400), Height (250), Color (clBtnFace), BackColor (clWhite), View3D
//               (True), Chart3DPercent (15), MarginLeft/Top/Right/Bottom (percent, 3),
//               DecimalSeparator (char; the regional one), Title, Foot, Legend, LeftAxis,
//               BottomAxis
//   title       Text (string list), Visible, Alignment (taLeftJustify, taRightJustify,
//               taCenter), Font
//   legend      Visible, Alignment (laLeft, laRight, laTop, laBottom), LegendStyle (lsAuto,
//               lsSeries, lsValues), Color, Font, Frame
//   axis        Visible, Automatic, AutomaticMinimum, AutomaticMaximum, Minimum, Maximum,
//               Increment, Inverted, Labels, LabelsFont, DateTimeFormat, AxisValuesFormat,
//               Grid, Axis, Title (Caption, Angle, Font)
//   font        Color, Size (points), Name, Style (set of fsBold, fsItalic, fsUnderline,
//               fsStrikeOut)
//   pen         Visible, Color, Width, Style (psSolid, psDash, psDot, psDashDot, psDashDotDot,
//               psClear)
//   series      SeriesColor, Title, Active, ColorEachPoint, ShowInLegend, ValueFormat,
//               PercentFormat, Marks (Visible, Style: smsValue, smsPercent, smsLabel,
//               smsLabelPercent, smsLabelValue, smsLegend, smsPercentTotal,
//               smsLabelPercentTotal, smsXValue; BackColor, Transparent, Font), XValues and
//               YValues (DateTime, Order: loNone, loAscending, loDescending); bars and
//               horizontal bars add BarWidthPercent, MultiBar (mbNone, mbSide, mbStacked,
//               mbStacked100), BarPen; lines add LinePen, Stairs, Pointer (Visible, Style:
//               psRectangle, psCircle, psTriangle, psDownTriangle, psCross, psDiagCross, psStar,
//               psDiamond, psSmallDot; HorizSize, VertSize); fast lines LinePen; areas Stairs,
//               AreaLinesPen; points Pointer; pies Circled, RotationAngle, ExplodeBiggest, PiePen
// Colours are numbers in the kit's encoding (0x00BBGGRR; system colours 0x800000nn); clNone
// paints nothing and clTeeColor is "the series' own".
//
// A chart owns its series. Drawing failures (a size that no surface can have, ...) raise
// EChartDrawError. A chart is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Exceptions.h"

namespace platform::chart {

ZOLT_EXCEPTION_CLASS(EChartError, zolt::Exception);
// The bitmap could not be made or drawn (the encoder's failures are EChartError).
ZOLT_EXCEPTION_CLASS(EChartDrawError, EChartError);

using TColor = int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clTeeColor = 0x20000000;
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
inline constexpr TColor clInfoBk = static_cast<TColor>(0x80000018);

// The colour of a colour identifier (any letter case); false for another text.
bool IdentToColor(std::string_view identifier, TColor& color);
// Red, green and blue (0 to 255) of a colour; system colours as the usual Windows scheme.
void ColorToRGB(TColor color, int& red, int& green, int& blue);
// The kit's default colour of series (or pie slice) number index, from 0.
TColor SeriesPaletteColor(int index);

// --- The published-property model

enum class TPropertyKind { Integer, Char, Enumeration, Float, String, Set, Class, Object };

class TPersistent;

// One published property. Ordinal kinds (integer, char, enumeration, set as a bit mask) are
// written through SetOrdinal, floats through SetFloat, strings through SetString; object and
// class properties give their object through GetObject.
struct TPropertyInfo {
  std::string Name;
  TPropertyKind Kind = TPropertyKind::Integer;
  std::vector<std::string> Identifiers;  // enumeration and set elements, in ordinal order
  bool ColorIdentifiers = false;         // an integer that accepts colour identifiers
  std::function<void(TPersistent&, int64_t)> SetOrdinal;
  std::function<void(TPersistent&, double)> SetFloat;
  std::function<void(TPersistent&, const std::string&)> SetString;
  std::function<TPersistent*(TPersistent&)> GetObject;
};
using TPropertyTable = std::vector<TPropertyInfo>;

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  virtual const TPropertyTable& Properties() const = 0;
  // The published property name (any letter case); none when the class does not publish it.
  const TPropertyInfo* FindProperty(std::string_view name) const;
};

// A list of text lines (the Class kind).
class TStrings : public TPersistent {
 public:
  const TPropertyTable& Properties() const override;
  // Lines end at CR, LF or CR LF.
  void SetText(std::string_view text);
  std::string Text() const;  // the lines joined by a blank
  std::vector<std::string> Lines;
};

class TFont : public TPersistent {
 public:
  const TPropertyTable& Properties() const override;
  enum TStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
  TColor Color = clBlack;
  int Size = 8;
  std::string Name = "DejaVu Sans";
  int Style = 0;  // bits of TStyle
};

class TChartPen : public TPersistent {
 public:
  const TPropertyTable& Properties() const override;
  enum TStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };
  bool Visible = true;
  TColor Color = clBlack;
  int Width = 1;
  int Style = psSolid;
};

class TChartTitle : public TPersistent {
 public:
  const TPropertyTable& Properties() const override;
  enum TAlignment { taLeftJustify, taRightJustify, taCenter };
  TStrings Text;
  bool Visible = true;
  int Alignment = taCenter;
  TFont Font;
};

class TChartLegend : public TPersistent {
 public:
  TChartLegend();
  const TPropertyTable& Properties() const override;
  enum TAlignment { laLeft, laRight, laTop, laBottom };
  enum TLegendStyle { lsAuto, lsSeries, lsValues };
  bool Visible = true;
  int Alignment = laRight;
  int LegendStyle = lsAuto;
  TColor Color = clWhite;
  TFont Font;
  TChartPen Frame;
};

class TAxisTitle : public TPersistent {
 public:
  const TPropertyTable& Properties() const override;
  std::string Caption;
  int Angle = 0;  // 0: the axis' own (90 for a vertical axis)
  TFont Font;
};

class TChartAxis : public TPersistent {
 public:
  TChartAxis();
  const TPropertyTable& Properties() const override;
  bool Visible = true;
  bool Automatic = true;
  bool AutomaticMinimum = true;
  bool AutomaticMaximum = true;
  double Minimum = 0;
  double Maximum = 0;
  double Increment = 0;  // 0: chosen from the room the labels need
  bool Inverted = false;
  bool Labels = true;
  TFont LabelsFont;
  std::string DateTimeFormat;  // empty: the short date format
  std::string AxisValuesFormat = "#,##0.###";
  TChartPen Grid;
  TChartPen Axis;
  TAxisTitle Title;
};

class TSeriesMarks : public TPersistent {
 public:
  const TPropertyTable& Properties() const override;
  enum TStyle {
    smsValue,
    smsPercent,
    smsLabel,
    smsLabelPercent,
    smsLabelValue,
    smsLegend,
    smsPercentTotal,
    smsLabelPercentTotal,
    smsXValue
  };
  bool Visible = false;
  int Style = smsLabel;
  TColor BackColor = clInfoBk;
  bool Transparent = false;
  TFont Font;
};

class TChartValueList : public TPersistent {
 public:
  const TPropertyTable& Properties() const override;
  enum TOrder { loNone, loAscending, loDescending };
  bool DateTime = false;
  int Order = loNone;
};

class TSeriesPointer : public TPersistent {
 public:
  const TPropertyTable& Properties() const override;
  enum TStyle {
    psRectangle,
    psCircle,
    psTriangle,
    psDownTriangle,
    psCross,
    psDiagCross,
    psStar,
    psDiamond,
    psSmallDot
  };
  bool Visible = true;
  int Style = psRectangle;
  int HorizSize = 4;
  int VertSize = 4;
};

enum class TSeriesKind { Area, Bar, FastLine, HorizBar, Line, Pie, Point };

struct TChartPoint {
  double X = 0, Y = 0;
  std::string Label;
  TColor Color = clTeeColor;
};

class TChart;

class TChartSeries : public TPersistent {
 public:
  // A series of kind with the kit's defaults for it (marks shown on bars and pies, pointers on
  // points, colours one per slice on pies).
  explicit TChartSeries(TSeriesKind kind);
  const TPropertyTable& Properties() const override;

  // A point at (x, y); Add puts it at X = the number of points so far.
  void AddXY(double x, double y, std::string label = {}, TColor color = clTeeColor);
  void Add(double y, std::string label = {}, TColor color = clTeeColor);

  TSeriesKind Kind;
  TChart* ParentChart = nullptr;
  TColor SeriesColor = clRed;
  std::string Title;
  bool Active = true;
  bool ColorEachPoint = false;
  bool ShowInLegend = true;
  std::string ValueFormat = "#,##0.###";
  std::string PercentFormat = "##0.## %";
  TSeriesMarks Marks;
  TChartValueList XValues;
  TChartValueList YValues;
  int BarWidthPercent = 70;
  enum TMultiBar { mbNone, mbSide, mbStacked, mbStacked100 };
  int MultiBar = mbSide;
  TChartPen BarPen;
  TChartPen LinePen;
  TChartPen AreaLinesPen;
  bool Stairs = false;
  TSeriesPointer Pointer;
  bool Circled = true;
  int RotationAngle = 0;
  int ExplodeBiggest = 0;
  TChartPen PiePen;
  std::vector<TChartPoint> Points;
};

class TChart : public TPersistent {
 public:
  TChart();
  const TPropertyTable& Properties() const override;

  // A new series of kind owned by the chart, coloured by the palette in order of creation.
  TChartSeries& AddSeries(TSeriesKind kind);
  const std::vector<std::unique_ptr<TChartSeries>>& Series() const { return series_; }

  // The chart drawn onto a Width x Height RGB bitmap and encoded as a baseline JPEG with
  // libjpeg's default settings.
  std::string CreateJpeg() const;
  // The chart drawn onto a cairo context over the rectangle (0, 0) - (width, height).
  void Draw(void* cairoContext, int width, int height) const;

  int Width = 400;
  int Height = 250;
  TColor Color = clBtnFace;
  TColor BackColor = clWhite;
  bool View3D = true;
  int Chart3DPercent = 15;
  int MarginLeft = 3, MarginTop = 3, MarginRight = 3, MarginBottom = 3;
  char DecimalSeparator = ',';
  TChartTitle Title;
  TChartTitle Foot;
  TChartLegend Legend;
  TChartAxis LeftAxis;
  TChartAxis BottomAxis;

 private:
  std::vector<std::unique_ptr<TChartSeries>> series_;
};

// The value formatted by a format of the kit: '0' and '#' digit places, one '.' for the
// decimals, ',' before it for thousands grouping, other characters copied ("##0.## %").
std::string FormatChartValue(double value, std::string_view format, char decimalSeparator,
                             std::string_view thousandSeparator);

}  // namespace platform::chart
