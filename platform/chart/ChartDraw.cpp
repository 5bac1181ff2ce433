// Drawing a chart with cairo: panel, titles, legend, then either the first pie or the axes
// with every other series on them.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/chart/Chart.h"
#include "platform/os/RegionalSettings.h"

namespace platform::chart {
namespace {

// Paints one chart onto a cairo context with a painter that lives for a single call. Titles and
// legend each cut their strip from a common area rectangle, and the remainder goes to a pie or to
// the axes. The axis path gathers data ranges, fixes two scales, measures labels to settle the
// plot rectangle, and then draws walls, grid, labels, clipped series and marks, so each step
// relies on the pixels settled before it. Font and source colour live both in cairo and in the
// painter: UseFont must run before text is measured or drawn, and colour changes go through
// SetColor, SetShade and Restore.
constexpr double kPointsToPixels = 96.0 / 72.0;
constexpr double kGap = 4;

struct TRect {
  double Left, Top, Right, Bottom;
  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
};

// The colour of point index of series: its own, else the palette's or the series'.
TColor PointColor(const TChartSeries& series, size_t index) {
  const TColor own = series.Points[index].Color;
  // Any colour other than clTeeColor counts as the point's own, clNone included.
  if (own != clTeeColor) return own;
  return series.ColorEachPoint ? SeriesPaletteColor(static_cast<int>(index)) : series.SeriesColor;
}

bool IsBar(const TChartSeries& series) {
  return series.Kind == TSeriesKind::Bar || series.Kind == TSeriesKind::HorizBar;
}

// One axis' range and how its values reach pixels.
struct TScale {
  double Min = 0, Max = 1;
  double From = 0, To = 1;  // the pixels of Min and Max
  // Linear, and not limited to the range: with Min 0, Max 10, From 200 and To 0, the value 5 lands
  // on pixel 100 and 11 on -20. Min and Max must differ, which Range sees to.
  double Map(double value) const { return From + (value - Min) / (Max - Min) * (To - From); }
};

// Holds the chart by reference and its series by plain pointer, so the chart must outlive the
// painter and keep its series unchanged while it draws.
class TPainter {
 public:
  TPainter(cairo_t* cr, const TChart& chart) : cr_(cr), chart_(chart) {
    // Grouping follows the regional settings, read once per painter, while the decimal separator
    // comes from the chart.
    thousand_ = os::CurrentRegionalSettings()->ThousandSeparator;
    for (const auto& series : chart.Series())
      if (series->Active) active_.push_back(series.get());
  }

  void Draw(int width, int height) {
    // The panel colour covers the whole surface, margins included.
    Fill({0, 0, double(width), double(height)}, chart_.Color);
    // Margins are percentages of the matching side: a width of 400 with MarginLeft 3 starts the
    // area at pixel 12.
    TRect area{width * chart_.MarginLeft / 100.0, height * chart_.MarginTop / 100.0,
               width - width * chart_.MarginRight / 100.0,
               height - height * chart_.MarginBottom / 100.0};
    // The order matters: each call shrinks area, so the legend is placed between the title and the
    // foot.
    DrawTitle(chart_.Title, area, true);
    DrawTitle(chart_.Foot, area, false);
    DrawLegend(area);
    // One active series of another kind is enough to choose the axes, where pies are skipped. With
    // no active series, empty axes are drawn.
    const bool pies =
        !active_.empty() && std::all_of(active_.begin(), active_.end(), [](const TChartSeries* s) {
          return s->Kind == TSeriesKind::Pie;
        });
    if (pies)
      DrawPie(*active_.front(), area);
    else
      DrawAxesAndSeries(area);
  }

 private:
  // --- Primitives

  // Sets the source colour; setting the colour already set makes no new pattern.
  void SetColor(TColor color) {
    // The shortcut holds only while source_ matches cairo's source, so code that changes the
    // source in another way must clear sourceSet_.
    if (sourceSet_ && color == source_) return;
    int r, g, b;
    ColorToRGB(color, r, g, b);
    cairo_set_source_rgb(cr_, r / 255.0, g / 255.0, b / 255.0);
    source_ = color;
    sourceSet_ = true;
  }
  // cairo_restore brings back the saved source as well.
  void Restore() {
    cairo_restore(cr_);
    // The restored source may differ from source_, so the next SetColor has to set it again.
    sourceSet_ = false;
  }
  void SetShade(TColor color, double factor) {
    // source_ can't describe a shaded colour; without this, a later SetColor of the remembered
    // colour would be skipped and the shade would stay.
    sourceSet_ = false;
    int r, g, b;
    ColorToRGB(color, r, g, b);
    // Lightening can pass the top of the range: 255 * 1.2 is 306 and is held at 255.
    const auto shade = [&](int c) { return std::clamp(c * factor, 0.0, 255.0) / 255.0; };
    cairo_set_source_rgb(cr_, shade(r), shade(g), shade(b));
  }
  void Fill(const TRect& rect, TColor color) {
    // Tested before the conversion, because ColorToRGB would turn clNone into white.
    if (color == clNone) return;
    SetColor(color);
    cairo_rectangle(cr_, rect.Left, rect.Top, rect.Width(), rect.Height());
    cairo_fill(cr_);
  }
  // Applies pen; false when it draws nothing.
  bool UsePen(const TChartPen& pen, TColor color) {
    // The colour is a separate argument because lines are drawn in their series' colour, not the
    // pen's. On false, cairo's line settings are left as they were, so callers must not stroke.
    if (!pen.Visible || pen.Style == TChartPen::psClear || color == clNone) return false;
    SetColor(color);
    cairo_set_line_width(cr_, std::max(1, pen.Width));
    // Lengths of strokes and gaps in turn, in pixels; they are not scaled by the pen's width.
    static const double dash[] = {6, 3}, dot[] = {1, 2}, dashDot[] = {6, 2, 1, 2},
                        dashDotDot[] = {6, 2, 1, 2, 1, 2};
    switch (pen.Style) {
      case TChartPen::psDash:
        cairo_set_dash(cr_, dash, 2, 0);
        break;
      case TChartPen::psDot:
        cairo_set_dash(cr_, dot, 2, 0);
        break;
      case TChartPen::psDashDot:
        cairo_set_dash(cr_, dashDot, 4, 0);
        break;
      case TChartPen::psDashDotDot:
        cairo_set_dash(cr_, dashDotDot, 6, 0);
        break;
      default:
        // cairo keeps a dash pattern until it is replaced, so a solid pen has to clear the one
        // before it.
        cairo_set_dash(cr_, nullptr, 0, 0);
    }
    return true;
  }
  void Line(double x0, double y0, double x1, double y1) {
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
  }
  void UseFont(const TFont& font) {
    cairo_select_font_face(
        cr_, font.Name.empty() ? "DejaVu Sans" : font.Name.c_str(),
        font.Style & TFont::fsItalic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
        font.Style & TFont::fsBold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // Sizes are in points: 8 points become about 10.7 pixels.
    cairo_set_font_size(cr_, std::max(1, font.Size) * kPointsToPixels);
    // LineHeight and Text work from these extents, so they describe the font chosen last.
    cairo_font_extents(cr_, &font_);
    fontColor_ = font.Color;
  }
  double TextWidth(const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, text.c_str(), &extents);
    // The advance, not the inked width, so that blanks at the end count too.
    return extents.x_advance;
  }
  double LineHeight() const { return font_.ascent + font_.descent; }
  // Text whose top left corner is at (x, y).
  void Text(double x, double y, const std::string& text) {
    // Text replaces the source colour, so a pen has to be applied again before lines are drawn
    // after it.
    SetColor(fontColor_);
    // cairo places text by its baseline, hence the ascent added to the top edge.
    cairo_move_to(cr_, x, y + font_.ascent);
    cairo_show_text(cr_, text.c_str());
  }
  std::string Value(double value, const std::string& format) {
    return FormatChartValue(value, format, chart_.DecimalSeparator, thousand_);
  }
  std::string DateText(double value, const std::string& format) {
    const auto settings = os::CurrentRegionalSettings();
    // An empty format stands for the regional short date.
    return os::FormatDateTime(format.empty() ? settings->ShortDateFormat : format, value,
                              *settings);
  }

  // --- Titles and legend

  void DrawTitle(const TChartTitle& title, TRect& area, bool top) {
    // A title without lines takes no room from the area.
    if (!title.Visible || title.Text.Lines.empty()) return;
    UseFont(title.Font);
    const double height = LineHeight() * title.Text.Lines.size();
    // The foot starts high enough for its last line to end at the bottom of the area.
    double y = top ? area.Top : area.Bottom - height;
    for (const std::string& line : title.Text.Lines) {
      const double width = TextWidth(line);
      const double x = title.Alignment == TChartTitle::taLeftJustify ? area.Left
                       : title.Alignment == TChartTitle::taRightJustify
                           ? area.Right - width
                           : (area.Left + area.Right - width) / 2;
      Text(x, y, line);
      y += LineHeight();
    }
    if (top)
      area.Top += height + kGap;
    else
      area.Bottom -= height + kGap;
  }

  struct TLegendItem {
    TColor Color;
    std::string Text;
  };

  // Returns at most room items. In lsAuto a single active series lists its points, while two or
  // more list the series themselves.
  std::vector<TLegendItem> LegendItems(size_t room) {
    std::vector<TLegendItem> items;
    const int style = chart_.Legend.LegendStyle;
    const bool values =
        style == TChartLegend::lsValues || (style == TChartLegend::lsAuto && active_.size() == 1);
    if (values) {
      if (active_.empty()) return items;
      const TChartSeries& series = *active_.front();
      for (size_t i = 0; i < series.Points.size() && items.size() < room; ++i) {
        const TChartPoint& point = series.Points[i];
        // A point without a label is listed by its formatted value.
        items.push_back({PointColor(series, i),
                         point.Label.empty() ? Value(point.Y, series.ValueFormat) : point.Label});
      }
      return items;
    }
    for (const auto& series : chart_.Series()) {
      if (!series->Active || !series->ShowInLegend || items.size() >= room) continue;
      // An untitled series is numbered by its place among the listed items, so series left out of
      // the legend use up no number.
      items.push_back({series->SeriesColor, series->Title.empty()
                                                ? "Series" + std::to_string(items.size() + 1)
                                                : series->Title});
    }
    return items;
  }

  void DrawLegend(TRect& area) {
    const TChartLegend& legend = chart_.Legend;
    if (!legend.Visible) return;
    UseFont(legend.Font);
    const double line = LineHeight() + 2;
    const double symbol = LineHeight() * 0.8;
    const bool vertical =
        legend.Alignment == TChartLegend::laLeft || legend.Alignment == TChartLegend::laRight;
    // A vertical legend takes as many lines as fit: a height of 200 with lines of 14 gives (200 -
    // 8) / 14, so 13. A horizontal one is cut later, by width.
    const size_t room =
        vertical ? static_cast<size_t>(std::max(0.0, (area.Height() - 8) / line)) : 64;
    std::vector<TLegendItem> items = LegendItems(room);
    // Nothing to list leaves the area at its full size.
    if (items.empty()) return;
    std::vector<double> widths;
    double widest = 0, total = 0;
    for (const TLegendItem& item : items) {
      widths.push_back(TextWidth(item.Text));
      widest = std::max(widest, widths.back());
      // Each item of a horizontal legend needs its symbol, a gap, its text and a double gap before
      // the next one.
      total += symbol + kGap + widths.back() + 2 * kGap;
    }
    TRect box;
    if (vertical) {
      const double width = 2 * kGap + symbol + kGap + widest;
      const double height = items.size() * line + 2 * kGap;
      box.Top = area.Top + kGap;
      box.Bottom = box.Top + height;
      if (legend.Alignment == TChartLegend::laRight) {
        box.Right = area.Right;
        box.Left = box.Right - width;
        // The space to the left of the box is what the plot may still use; the other three
        // placements shrink their own side in the same way.
        area.Right = box.Left - 2 * kGap;
      } else {
        box.Left = area.Left;
        box.Right = box.Left + width;
        area.Left = box.Right + 2 * kGap;
      }
    } else {
      // A row wider than the area is limited to it, and the drawing loop then leaves out the items
      // that no longer fit.
      const double width = std::min(total + 2 * kGap, area.Width());
      box.Left = (area.Left + area.Right - width) / 2;
      box.Right = box.Left + width;
      if (legend.Alignment == TChartLegend::laTop) {
        box.Top = area.Top;
        box.Bottom = box.Top + line + 2 * kGap;
        area.Top = box.Bottom + kGap;
      } else {
        box.Bottom = area.Bottom;
        box.Top = box.Bottom - line - 2 * kGap;
        area.Bottom = box.Top - kGap;
      }
    }
    Fill(box, legend.Color);
    if (UsePen(legend.Frame, legend.Frame.Color)) {
      // A stroke one pixel wide is centred on its path; the half pixel puts it on whole pixels
      // just inside the box.
      cairo_rectangle(cr_, box.Left + 0.5, box.Top + 0.5, box.Width() - 1, box.Height() - 1);
      cairo_stroke(cr_);
    }
    double x = box.Left + kGap, y = box.Top + kGap;
    for (size_t i = 0; i < items.size(); ++i) {
      // Stops at the first item that would cross the right edge, even if a later one is shorter.
      if (!vertical && x + symbol + kGap + widths[i] > box.Right) break;
      Fill({x, y + (line - symbol) / 2, x + symbol, y + (line + symbol) / 2}, items[i].Color);
      Text(x + symbol + kGap, y + 1, items[i].Text);
      if (vertical)
        y += line;
      else
        x += symbol + kGap + widths[i] + 2 * kGap;
    }
  }

  // --- Pie

  void DrawPie(const TChartSeries& series, const TRect& area) {
    double total = 0;
    size_t biggest = 0;
    for (size_t i = 0; i < series.Points.size(); ++i) {
      // Negative values count by their size, so the sweeps add up to a full circle.
      total += std::fabs(series.Points[i].Y);
      // The strict comparison keeps the first of several equal slices as the biggest.
      if (std::fabs(series.Points[i].Y) > std::fabs(series.Points[biggest].Y)) biggest = i;
    }
    // No points, or only zeros, draws nothing and keeps the division by total below away from
    // zero.
    if (total <= 0) return;
    // Marks stand at 1.15 radii, so a radius of 0.75 of the half size puts their anchors at about
    // 0.86 of it, inside the area.
    const double factor = series.Marks.Visible ? 0.75 : 0.95;
    const double cx = (area.Left + area.Right) / 2, cy = (area.Top + area.Bottom) / 2;
    double rx = area.Width() / 2 * factor, ry = area.Height() / 2 * factor;
    if (series.Circled) rx = ry = std::min(rx, ry);
    if (rx <= 0 || ry <= 0) return;
    double angle = series.RotationAngle * std::numbers::pi / 180;
    struct TSlice {
      double Start, Sweep, X, Y;
    };
    std::vector<TSlice> slices;
    for (size_t i = 0; i < series.Points.size(); ++i) {
      // Values 1 and 3 have a total of 4, so the first slice sweeps a quarter of the circle.
      const double sweep = std::fabs(series.Points[i].Y) / total * 2 * std::numbers::pi;
      double x = cx, y = cy;
      if (i == biggest && series.ExplodeBiggest > 0) {
        const double middle = angle + sweep / 2;
        // ExplodeBiggest is a percentage of the radius, applied along the middle of the slice.
        x += std::cos(middle) * rx * series.ExplodeBiggest / 100;
        y -= std::sin(middle) * ry * series.ExplodeBiggest / 100;
      }
      // Every point gets an entry, even one with no sweep, so that slice numbers stay equal to
      // point numbers for colours and marks.
      slices.push_back({angle, sweep, x, y});
      angle += sweep;
    }
    for (size_t i = 0; i < slices.size(); ++i) {
      if (slices[i].Sweep <= 0) continue;
      // The slice is built as part of a unit circle and stretched to rx and ry. The path survives
      // cairo_restore but the scaling does not, so the outline keeps an even width on an ellipse.
      cairo_save(cr_);
      cairo_translate(cr_, slices[i].X, slices[i].Y);
      cairo_scale(cr_, rx, ry);
      cairo_move_to(cr_, 0, 0);
      // Angles grow counter-clockwise on the screen, whose y axis points down.
      cairo_arc_negative(cr_, 0, 0, 1, -slices[i].Start, -(slices[i].Start + slices[i].Sweep));
      cairo_close_path(cr_);
      Restore();
      SetColor(PointColor(series, i));
      cairo_fill_preserve(cr_);
      // The filled path is still current here. It must be stroked or dropped, or it would become
      // part of the next slice.
      if (UsePen(series.PiePen, series.PiePen.Color))
        cairo_stroke(cr_);
      else
        cairo_new_path(cr_);
    }
    if (!series.Marks.Visible) return;
    UseFont(series.Marks.Font);
    for (size_t i = 0; i < slices.size(); ++i) {
      const double middle = slices[i].Start + slices[i].Sweep / 2;
      const std::string text = MarkText(series, i, total);
      const double width = TextWidth(text) + kGap;
      // Measured from the slice's own centre, so the mark of an exploded slice moves out with it.
      const double x = slices[i].X + std::cos(middle) * rx * 1.15;
      const double y = slices[i].Y - std::sin(middle) * ry * 1.15;
      // On the left half the box ends at the anchor instead of starting there, which keeps it off
      // the pie.
      DrawMark(std::cos(middle) >= 0 ? x : x - width, y - LineHeight() / 2, text, series.Marks);
    }
  }

  // --- Marks

  std::string MarkText(const TChartSeries& series, size_t index, double total) {
    const TChartPoint& point = series.Points[index];
    const std::string value = Value(point.Y, series.ValueFormat);
    const std::string label = point.Label.empty() ? value : point.Label;
    const std::string percent =
        Value(total == 0 ? 0 : std::fabs(point.Y) / total * 100, series.PercentFormat);
    const std::string ofTotal = percent + " of " + Value(total, series.ValueFormat);
    switch (series.Marks.Style) {
      case TSeriesMarks::smsValue:
        return value;
      case TSeriesMarks::smsPercent:
        return percent;
      case TSeriesMarks::smsLabelPercent:
        return label + " " + percent;
      case TSeriesMarks::smsLabelValue:
        return label + " " + value;
      case TSeriesMarks::smsPercentTotal:
        return ofTotal;
      case TSeriesMarks::smsLabelPercentTotal:
        return label + " " + ofTotal;
      case TSeriesMarks::smsXValue:
        return series.XValues.DateTime ? DateText(point.X, "") : Value(point.X, series.ValueFormat);
      default:
        // smsLabel and smsLegend both end here.
        return label;
    }
  }
  void DrawMark(double x, double y, const std::string& text, const TSeriesMarks& marks) {
    const TRect box{x, y, x + TextWidth(text) + kGap, y + LineHeight() + 2};
    if (!marks.Transparent) {
      Fill(box, marks.BackColor);
      // A default pen, so the frame is solid and one pixel wide whatever the series' own pens are.
      TChartPen frame;
      if (UsePen(frame, clBlack)) {
        cairo_rectangle(cr_, box.Left + 0.5, box.Top + 0.5, box.Width() - 1, box.Height() - 1);
        cairo_stroke(cr_);
      }
    }
    Text(x + kGap / 2, y + 1, text);
  }

  // --- Axes and the series on them

  struct TLabel {
    double Value;
    std::string Text;
  };

  // Ticks from the scale's minimum to its maximum, increment apart (chosen from room pixels
  // per label when increment is 0).
  std::vector<TLabel> Ticks(const TScale& scale, const TChartAxis& axis, double room, bool dates) {
    std::vector<TLabel> labels;
    // An inverted axis has From and To exchanged, hence the absolute value.
    const double pixels = std::fabs(scale.To - scale.From);
    const auto text = [&](double value) {
      return dates ? DateText(value, axis.DateTimeFormat) : Value(value, axis.AxisValuesFormat);
    };
    // Across the axis, labels need their width (in the current font) and a gap.
    if (room <= 0)
      room = std::max(TextWidth(text(scale.Min)), TextWidth(text(scale.Max))) + 3 * kGap;
    double step = axis.Increment;
    if (step <= 0) {
      // The number of labels that fit along the axis, at least one.
      const double count = std::max(1.0, pixels / std::max(room, 1.0));
      const double raw = (scale.Max - scale.Min) / count;
      // Steps are rounded up to 1, 2, 5 or 10 times a power of ten. A range of 100 over 200 pixels
      // with room 30 gives raw 15 and magnitude 10; 10 is too small, so the step is 20.
      const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
      step = magnitude;
      for (double nice : {1.0, 2.0, 5.0, 10.0})
        if (nice * magnitude >= raw) {
          step = nice * magnitude;
          break;
        }
      // A chosen step on a date axis is at least 1; an Increment set on the axis is used as it is.
      if (dates) step = std::max(step, 1.0);
    }
    // Written so that NaN fails too. More than 1000 steps would flood the axis, so it gets no
    // ticks at all.
    if (!(step > 0) || (scale.Max - scale.Min) / step > 1000) return labels;
    // Starts at the first multiple of step not below Min: Min 3 with step 5 starts at 5. The small
    // tolerance keeps end ticks that rounding moved slightly outside.
    for (double v = std::ceil(scale.Min / step - 1e-9) * step; v <= scale.Max + step * 1e-9;
         v += step) {
      // Repeated adding can leave a tiny remainder where 0 is meant; it is replaced by an exact 0.
      const double value = std::fabs(v) < step * 1e-9 ? 0 : v;
      labels.push_back({value, text(value)});
    }
    return labels;
  }

  // area is a copy whose outer edges stay fixed for the axis titles, while plot is narrowed step
  // by step.
  void DrawAxesAndSeries(TRect area) {
    // One horizontal bar series turns the whole chart: categories go on the left axis and values
    // on the bottom one, for the other series as well.
    const bool horizontal = std::any_of(active_.begin(), active_.end(), [](const TChartSeries* s) {
      return s->Kind == TSeriesKind::HorizBar;
    });
    const TChartAxis& categoryAxis = horizontal ? chart_.LeftAxis : chart_.BottomAxis;
    const TChartAxis& valueAxis = horizontal ? chart_.BottomAxis : chart_.LeftAxis;

    // Data ranges; bars stand on 0 and take a slot around their X.
    double xMin = INFINITY, xMax = -INFINITY, yMin = INFINITY, yMax = -INFINITY;
    bool bars = false, labelled = false, dateX = false, dateY = false;
    std::vector<double> barXs;
    std::vector<std::pair<double, double>> stacks;  // X, sum of Y of stacked bars
    for (const TChartSeries* series : active_) {
      if (series->Kind == TSeriesKind::Pie) continue;
      dateX = dateX || series->XValues.DateTime;
      dateY = dateY || series->YValues.DateTime;
      for (const TChartPoint& point : series->Points) {
        xMin = std::min(xMin, point.X);
        xMax = std::max(xMax, point.X);
        yMin = std::min(yMin, point.Y);
        yMax = std::max(yMax, point.Y);
        labelled = labelled || !point.Label.empty();
        if (IsBar(*series)) barXs.push_back(point.X);
      }
      if (IsBar(*series)) {
        bars = true;
        // Stacked bars reach the sum at their X, not their own Y: 3 and 4 at the same X need a
        // range up to 7.
        if (series->MultiBar == TChartSeries::mbStacked)
          for (const TChartPoint& point : series->Points) Stack(stacks, point.X, point.Y);
      }
    }
    for (const auto& [x, sum] : stacks) yMax = std::max(yMax, sum), yMin = std::min(yMin, sum);
    // Bars stacked to 100 are drawn in percent, so the value range must hold 0 to 100 whatever the
    // data say.
    if (std::any_of(active_.begin(), active_.end(), [](const TChartSeries* s) {
          return IsBar(*s) && s->MultiBar == TChartSeries::mbStacked100;
        }))
      yMin = std::min(yMin, 0.0), yMax = std::max(yMax, 100.0);
    // Without points the limits are still infinite; 0 to 1 gives the axes something finite to
    // show.
    if (xMin > xMax) xMin = 0, xMax = 1;
    if (yMin > yMax) yMin = 0, yMax = 1;
    slot_ = 1;
    if (bars) {
      // Bars grow from 0, so 0 has to lie within the automatic range.
      yMin = std::min(yMin, 0.0);
      yMax = std::max(yMax, 0.0);
      // Sorting puts neighbours side by side, and the smallest positive distance becomes the slot:
      // X values 1, 2 and 4 give 1. Equal X values are passed over.
      std::sort(barXs.begin(), barXs.end());
      double spacing = INFINITY;
      for (size_t i = 1; i < barXs.size(); ++i)
        if (barXs[i] > barXs[i - 1]) spacing = std::min(spacing, barXs[i] - barXs[i - 1]);
      slot_ = std::isfinite(spacing) ? spacing : 1;
      // Half a slot at each end leaves room for the outer bars: 1 to 3 with slot 1 becomes 0.5 to
      // 3.5.
      xMin -= slot_ / 2;
      xMax += slot_ / 2;
    }
    // x always carries categories and y values, whichever screen direction they take.
    TScale x, y;
    Range(categoryAxis, xMin, xMax, x);
    Range(valueAxis, yMin, yMax, y);

    // Room for the labels and titles of the left and bottom axes.
    const TChartAxis& left = chart_.LeftAxis;
    const TChartAxis& bottom = chart_.BottomAxis;
    UseFont(left.LabelsFont);
    const double leftLine = LineHeight();
    UseFont(bottom.LabelsFont);
    const double bottomLine = LineHeight();
    TRect plot = area;
    if (left.Visible && !left.Title.Caption.empty()) {
      UseFont(left.Title.Font);
      plot.Left += LineHeight() + kGap;
    }
    if (bottom.Visible && !bottom.Title.Caption.empty()) {
      UseFont(bottom.Title.Font);
      plot.Bottom -= LineHeight() + kGap;
    }
    if (bottom.Visible && bottom.Labels) plot.Bottom -= bottomLine + kGap;
    // Depth is half of Chart3DPercent of the smaller side: 15 percent of 200 pixels gives 15
    // pixels.
    const double depth =
        chart_.View3D ? std::min(plot.Width(), plot.Height()) * chart_.Chart3DPercent / 200.0 : 0;
    // plot is the front plane; the back wall lies depth pixels higher and further right, so that
    // room is given up here.
    plot.Top += depth;
    plot.Right -= depth;
    // The left labels' width needs the vertical scale, which needs the plot's height only.
    TScale& vertical = horizontal ? x : y;
    TScale& across = horizontal ? y : x;
    // A first mapping, just good enough to choose the left labels and measure them. Bottom comes
    // before top because screen y grows downwards.
    SetPixels(vertical, plot.Bottom, plot.Top, left.Inverted);
    UseFont(left.LabelsFont);
    const std::vector<TLabel> leftLabels =
        horizontal && labelled ? CategoryLabels(vertical)
                               : Ticks(vertical, left, leftLine * 2, horizontal ? dateX : dateY);
    double leftWidth = 0;
    if (left.Visible && left.Labels)
      for (const TLabel& label : leftLabels) leftWidth = std::max(leftWidth, TextWidth(label.Text));
    plot.Left += leftWidth + (leftWidth > 0 ? kGap : 0);
    // Whole pixels: cairo clips and fills pixel-aligned rectangles without masks.
    plot = {std::ceil(plot.Left), std::ceil(plot.Top), std::floor(plot.Right),
            std::floor(plot.Bottom)};
    // Rounding may have moved the top and bottom edges, so the vertical scale is set again before
    // anything is drawn with it.
    SetPixels(vertical, plot.Bottom, plot.Top, left.Inverted);
    // A chart too small for a plot ends here, before walls, labels and series.
    if (plot.Width() <= 1 || plot.Height() <= 1) return;
    SetPixels(across, plot.Left, plot.Right, bottom.Inverted);

    // Walls, grid, axes.
    const TRect back{plot.Left + depth, plot.Top - depth, plot.Right + depth, plot.Bottom - depth};
    if (depth > 0) {
      // The floor and side wall need some colour to shade, so silver takes the place of clNone,
      // while the back wall itself stays unpainted.
      SetShade(chart_.BackColor == clNone ? clSilver : chart_.BackColor, 0.85);
      Quad(plot.Left, plot.Bottom, plot.Right, plot.Bottom, back.Right, back.Bottom, back.Left,
           back.Bottom);
      Quad(plot.Left, plot.Top, back.Left, back.Top, back.Left, back.Bottom, plot.Left,
           plot.Bottom);
    }
    Fill(back, chart_.BackColor);
    // Ticks measures label texts when its room is 0, so the bottom label font has to be current
    // first.
    UseFont(bottom.LabelsFont);
    const std::vector<TLabel> bottomLabels =
        !horizontal && labelled ? CategoryLabels(across)
                                : Ticks(across, bottom, 0, horizontal ? dateY : dateX);
    if (left.Visible && UsePen(left.Grid, left.Grid.Color))
      for (const TLabel& label : leftLabels) {
        // Grid lines lie on the back wall, hence the shift by depth. Rounding plus a half pixel
        // makes a thin line cover one row of pixels.
        const double at = std::round(vertical.Map(label.Value)) + 0.5;
        Line(back.Left, at - depth, back.Right, at - depth);
      }
    if (bottom.Visible && UsePen(bottom.Grid, bottom.Grid.Color))
      for (const TLabel& label : bottomLabels) {
        const double at = std::round(across.Map(label.Value)) + 0.5;
        Line(at + depth, back.Top, at + depth, back.Bottom);
      }
    if (left.Visible && UsePen(left.Axis, left.Axis.Color))
      Line(plot.Left - 0.5, plot.Top, plot.Left - 0.5, plot.Bottom);
    if (bottom.Visible && UsePen(bottom.Axis, bottom.Axis.Color))
      Line(plot.Left, plot.Bottom + 0.5, plot.Right, plot.Bottom + 0.5);

    // Labels and titles.
    if (left.Visible && left.Labels) {
      UseFont(left.LabelsFont);
      for (const TLabel& label : leftLabels)
        Text(plot.Left - kGap - TextWidth(label.Text), vertical.Map(label.Value) - leftLine / 2,
             label.Text);
    }
    if (bottom.Visible && bottom.Labels) {
      UseFont(bottom.LabelsFont);
      // Starting at minus infinity lets the first label through. A skipped label leaves lastRight
      // alone, so the next one is compared with the last label really drawn.
      double lastRight = -INFINITY;
      for (const TLabel& label : bottomLabels) {
        const double width = TextWidth(label.Text);
        const double at = across.Map(label.Value) - width / 2;
        if (at < lastRight + kGap) continue;  // labels never overlap
        Text(at, plot.Bottom + kGap, label.Text);
        lastRight = at + width;
      }
    }
    if (left.Visible && !left.Title.Caption.empty()) {
      UseFont(left.Title.Font);
      cairo_save(cr_);
      // With the usual 90 degrees the text runs upwards from here, so starting half its width
      // below the middle centres it on the plot.
      cairo_translate(cr_, area.Left,
                      (plot.Top + plot.Bottom) / 2 + TextWidth(left.Title.Caption) / 2);
      // cairo turns clockwise on the screen for positive angles; the minus sign makes the title's
      // angle counter-clockwise.
      cairo_rotate(cr_, -(left.Title.Angle == 0 ? 90 : left.Title.Angle) * std::numbers::pi / 180);
      Text(0, 0, left.Title.Caption);
      Restore();
    }
    if (bottom.Visible && !bottom.Title.Caption.empty()) {
      UseFont(bottom.Title.Font);
      Text((plot.Left + plot.Right - TextWidth(bottom.Title.Caption)) / 2,
           area.Bottom - LineHeight(), bottom.Title.Caption);
    }

    // The series, clipped to the plot and its depth.
    cairo_save(cr_);
    // The clip reaches depth pixels above and to the right, or the top and side faces of bars at
    // the edge would be cut off.
    cairo_rectangle(cr_, plot.Left, plot.Top - depth, plot.Width() + depth, plot.Height() + depth);
    cairo_clip(cr_);
    // Holds the bars in drawing order, which gives side-by-side bars their places and percent
    // stacks their totals.
    std::vector<const TChartSeries*> barSeries;
    for (const TChartSeries* series : active_)
      if (IsBar(*series)) barSeries.push_back(series);
    // The sums from the range pass must go, or the first stacked bar would stand on top of the
    // finished stacks.
    stacks.clear();
    for (const TChartSeries* series : active_) {
      if (series->Kind == TSeriesKind::Pie) continue;
      if (IsBar(*series))
        DrawBars(*series, x, y, barSeries, stacks, depth, horizontal);
      else
        DrawLine(*series, x, y, horizontal);
    }
    // Removes the clip, so marks may reach beyond the plot. They are drawn in a second pass to lie
    // on top of the series.
    Restore();
    for (const TChartSeries* series : active_) {
      if (series->Kind == TSeriesKind::Pie || !series->Marks.Visible) continue;
      UseFont(series->Marks.Font);
      double total = 0;
      for (const TChartPoint& point : series->Points) total += std::fabs(point.Y);
      for (size_t i = 0; i < series->Points.size(); ++i) {
        const TChartPoint& point = series->Points[i];
        const std::string text = MarkText(*series, i, total);
        if (horizontal && IsBar(*series))
          DrawMark(y.Map(point.Y) + kGap, x.Map(point.X) - LineHeight() / 2, text, series->Marks);
        else
          DrawMark(x.Map(point.X) - (TextWidth(text) + kGap) / 2,
                   y.Map(point.Y) - LineHeight() - 2 - kGap, text, series->Marks);
      }
    }
  }

  // Sums are found by exact equality of X, so bars whose X values differ even slightly do not
  // share a stack.
  static void Stack(std::vector<std::pair<double, double>>& stacks, double x, double y) {
    for (auto& [at, sum] : stacks)
      if (at == x) {
        sum += y;
        return;
      }
    stacks.emplace_back(x, y);
  }
  static double StackBase(const std::vector<std::pair<double, double>>& stacks, double x) {
    for (const auto& [at, sum] : stacks)
      if (at == x) return sum;
    // The first bar at an X stands on 0.
    return 0;
  }

  void Range(const TChartAxis& axis, double min, double max, TScale& scale) {
    // A limit is taken from the data only when both the general switch and its own are on.
    scale.Min = !axis.Automatic || !axis.AutomaticMinimum ? axis.Minimum : min;
    scale.Max = !axis.Automatic || !axis.AutomaticMaximum ? axis.Maximum : max;
    if (!(scale.Max > scale.Min)) {
      if (scale.Max == scale.Min) {
        // A single value would give an empty range and a division by zero in Map. 50 becomes 45 to
        // 55, and 0 becomes 0 to 1.
        scale.Min -= scale.Min == 0 ? 0 : std::fabs(scale.Min) / 10;
        scale.Max += scale.Max == 0 ? 1 : std::fabs(scale.Max) / 10;
      } else {
        // Limits given in the wrong order are exchanged; turning an axis round is the job of
        // Inverted.
        std::swap(scale.Min, scale.Max);
      }
    }
  }
  static void SetPixels(TScale& scale, double from, double to, bool inverted) {
    // Inverting exchanges only the pixel ends, so Min stays below Max for the ticks and clamps.
    scale.From = inverted ? to : from;
    scale.To = inverted ? from : to;
  }
  std::vector<TLabel> CategoryLabels(const TScale&) {
    std::vector<TLabel> labels;
    for (const TChartSeries* series : active_)
      if (series->Kind != TSeriesKind::Pie)
        for (const TChartPoint& point : series->Points)
          if (!point.Label.empty()) labels.push_back({point.X, point.Label});
    // Labels of several series at one X all stay, in series order; the overlap test of the bottom
    // axis then shows at most one of them.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const TLabel& a, const TLabel& b) { return a.Value < b.Value; });
    return labels;
  }
  // The corners must follow the outline in turn, and the fill uses the current source, so the
  // colour is set by the caller.
  void Quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
            double y3) {
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    cairo_line_to(cr_, x3, y3);
    cairo_close_path(cr_);
    cairo_fill(cr_);
  }

  void DrawBars(const TChartSeries& series, const TScale& x, const TScale& y,
                const std::vector<const TChartSeries*>& barSeries,
                std::vector<std::pair<double, double>>& stacks, double depth, bool horizontal) {
    // Width of one slot in pixels, taken as a difference so that the scale's origin drops out.
    const double slotPixels = std::fabs(x.Map(slot_) - x.Map(0));
    double width = slotPixels * std::clamp(series.BarWidthPercent, 1, 100) / 100.0;
    double offset = -width / 2;
    // With a slot of 100 pixels, 70 percent and two series, the group starts at -35 and each bar
    // is 35 wide: the first covers -35 to 0, the second 0 to 35.
    if (series.MultiBar == TChartSeries::mbSide && barSeries.size() > 1) {
      const size_t index =
          std::find(barSeries.begin(), barSeries.end(), &series) - barSeries.begin();
      width /= barSeries.size();
      offset += index * width;
    }
    const bool stacked =
        series.MultiBar == TChartSeries::mbStacked || series.MultiBar == TChartSeries::mbStacked100;
    // Bars narrower than 3 pixels get no outline, since it would cover their whole face.
    const bool pen = UsePen(series.BarPen, series.BarPen.Color) && width >= 3;
    for (size_t i = 0; i < series.Points.size(); ++i) {
      const TChartPoint& point = series.Points[i];
      double value = point.Y;
      // Each value becomes its share of the absolute values of all bar series at the same X: 1 and
      // 3 become 25 and 75.
      if (series.MultiBar == TChartSeries::mbStacked100) {
        double total = 0;
        for (const TChartSeries* other : barSeries)
          for (const TChartPoint& p : other->Points)
            if (p.X == point.X) total += std::fabs(p.Y);
        value = total == 0 ? 0 : value / total * 100;
      }
      // The base has to be read before this bar is added, or the bar would start at its own end.
      // stacks is shared by all calls in one drawing, so later series stand on earlier ones.
      const double base = stacked ? StackBase(stacks, point.X) : 0;
      if (stacked) Stack(stacks, point.X, value);
      const double c0 = x.Map(point.X) + offset, c1 = c0 + width;
      // Both ends are held within the scale, so a bar that leaves a fixed range stops at the edge
      // of the plot.
      const double v0 = y.Map(std::clamp(base, y.Min, y.Max));
      const double v1 = y.Map(std::clamp(base + value, y.Min, y.Max));
      const TColor color = PointColor(series, i);
      // Front face: columns run from v0 up to v1; horizontal bars from v0 right to v1.
      const TRect face = horizontal ? TRect{std::min(v0, v1), c0, std::max(v0, v1), c1}
                                    : TRect{c0, std::min(v0, v1), c1, std::max(v0, v1)};
      Fill(face, color);
      if (depth > 0) {
        // The top face is lightened and the right face darkened, which gives the bar its depth.
        SetShade(color, 1.2);
        Quad(face.Left, face.Top, face.Left + depth, face.Top - depth, face.Right + depth,
             face.Top - depth, face.Right, face.Top);
        SetShade(color, 0.7);
        Quad(face.Right, face.Top, face.Right + depth, face.Top - depth, face.Right + depth,
             face.Bottom - depth, face.Right, face.Bottom);
      }
      if (pen) {
        // The fills above changed the source colour, so the pen is applied again for each bar.
        UsePen(series.BarPen, series.BarPen.Color);
        cairo_rectangle(cr_, face.Left + 0.5, face.Top + 0.5, face.Width() - 1, face.Height() - 1);
        cairo_stroke(cr_);
      }
    }
  }

  void DrawLine(const TChartSeries& series, const TScale& x, const TScale& y, bool horizontal) {
    // Sorting moves indices and not points, so each point keeps the number that PointColor uses.
    std::vector<size_t> order(series.Points.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (series.XValues.Order != TChartValueList::loNone)
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return series.XValues.Order == TChartValueList::loAscending
                   ? series.Points[a].X < series.Points[b].X
                   : series.Points[a].X > series.Points[b].X;
      });
    const auto px = [&](size_t i) {
      return horizontal ? y.Map(series.Points[i].Y) : x.Map(series.Points[i].X);
    };
    const auto py = [&](size_t i) {
      return horizontal ? x.Map(series.Points[i].X) : y.Map(series.Points[i].Y);
    };
    // Builds the path afresh on each call, because filling or stroking uses it up and an area
    // needs it twice.
    const auto path = [&] {
      for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        if (k == 0) {
          cairo_move_to(cr_, px(i), py(i));
          continue;
        }
        // A step first runs level at the previous value and then jumps: from (0, 5) to (1, 8) it
        // passes through (1, 5).
        if (series.Stairs) cairo_line_to(cr_, px(i), py(order[k - 1]));
        cairo_line_to(cr_, px(i), py(i));
      }
    };
    // Must come before the area code, which takes the first and last entries of order.
    if (order.empty()) return;
    if (series.Kind == TSeriesKind::Area) {
      // The area closes on value 0, or on the nearest end of the scale: with a scale from 10 to 20
      // it closes on 10.
      const double base = y.Map(std::clamp(0.0, y.Min, y.Max));
      path();
      cairo_line_to(cr_, px(order.back()), base);
      cairo_line_to(cr_, px(order.front()), base);
      cairo_close_path(cr_);
      SetColor(series.SeriesColor);
      cairo_fill(cr_);
      if (UsePen(series.AreaLinesPen, series.AreaLinesPen.Color)) {
        path();
        cairo_stroke(cr_);
      }
    } else if (series.Kind != TSeriesKind::Point) {
      TChartPen pen = series.LinePen;
      // The line takes the series' colour; LinePen supplies visibility, width and style, and its
      // own Color has no effect here.
      if (UsePen(pen, series.SeriesColor)) {
        path();
        cairo_stroke(cr_);
      }
    }
    // Fast lines and areas never show pointers. Pointers are drawn after the line so that they
    // cover it.
    const bool pointers = series.Kind == TSeriesKind::Point ||
                          (series.Kind == TSeriesKind::Line && series.Pointer.Visible);
    if (!pointers || !series.Pointer.Visible) return;
    for (size_t i : order) DrawPointer(series.Pointer, px(i), py(i), PointColor(series, i));
  }

  void DrawPointer(const TSeriesPointer& pointer, double x, double y, TColor color) {
    // The sizes are half extents: HorizSize 4 makes a pointer 8 pixels wide.
    const double w = std::max(1, pointer.HorizSize), h = std::max(1, pointer.VertSize);
    // Closed shapes only leave a path, which is filled and outlined after the switch; the cross
    // styles have no inside, so they stroke their lines and return.
    switch (pointer.Style) {
      case TSeriesPointer::psCircle:
        cairo_save(cr_);
        cairo_translate(cr_, x, y);
        cairo_scale(cr_, w, h);
        cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
        // Undoes the stretching before the outline is stroked, which would otherwise vary in width
        // when the two sizes differ.
        Restore();
        break;
      case TSeriesPointer::psTriangle:
        cairo_move_to(cr_, x, y - h);
        cairo_line_to(cr_, x + w, y + h);
        cairo_line_to(cr_, x - w, y + h);
        cairo_close_path(cr_);
        break;
      case TSeriesPointer::psDownTriangle:
        cairo_move_to(cr_, x, y + h);
        cairo_line_to(cr_, x + w, y - h);
        cairo_line_to(cr_, x - w, y - h);
        cairo_close_path(cr_);
        break;
      case TSeriesPointer::psDiamond:
        cairo_move_to(cr_, x, y - h);
        cairo_line_to(cr_, x + w, y);
        cairo_line_to(cr_, x, y + h);
        cairo_line_to(cr_, x - w, y);
        cairo_close_path(cr_);
        break;
      case TSeriesPointer::psCross:
      case TSeriesPointer::psDiagCross:
      case TSeriesPointer::psStar: {
        SetColor(color);
        cairo_set_line_width(cr_, 1);
        // The series' pen may have left a dash pattern that would break up these short lines.
        cairo_set_dash(cr_, nullptr, 0, 0);
        if (pointer.Style != TSeriesPointer::psDiagCross) {
          Line(x - w, y, x + w, y);
          Line(x, y - h, x, y + h);
        }
        if (pointer.Style != TSeriesPointer::psCross) {
          Line(x - w, y - h, x + w, y + h);
          Line(x - w, y + h, x + w, y - h);
        }
        return;
      }
      case TSeriesPointer::psSmallDot:
        // The small dot is always 2 by 2 pixels; HorizSize and VertSize do not affect it.
        cairo_rectangle(cr_, x - 1, y - 1, 2, 2);
        break;
      default:
        cairo_rectangle(cr_, x - w, y - h, 2 * w, 2 * h);
    }
    SetColor(color);
    // Keeps the path for the black outline that follows.
    cairo_fill_preserve(cr_);
    SetColor(clBlack);
    cairo_set_line_width(cr_, 1);
    cairo_set_dash(cr_, nullptr, 0, 0);
    cairo_stroke(cr_);
  }

  // Borrowed from the caller and not destroyed here.
  cairo_t* cr_;
  const TChart& chart_;
  std::vector<const TChartSeries*> active_;
  std::string thousand_;
  // Measures of the font chosen last by UseFont; all zero until then.
  cairo_font_extents_t font_{};
  TColor fontColor_ = clBlack;
  // Distance between neighbouring bars in units of X; set before any bar is drawn.
  double slot_ = 1;
  // Meaningful only while sourceSet_ is true.
  TColor source_ = clBlack;
  bool sourceSet_ = false;
};

}  // namespace

// The context arrives as void* so that the header needs no cairo include. It must really be a
// cairo_t*, as the cast can't check it.
void TChart::Draw(void* cairoContext, int width, int height) const {
  TPainter(static_cast<cairo_t*>(cairoContext), *this).Draw(width, height);
}

}  // namespace platform::chart
