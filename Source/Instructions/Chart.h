#pragma once
// Chart: draws a chart (platform/chart) from rows of the gram's output document and sends it
// to the browser as a JPEG image, or saves it to a file.
//
// The chart and each of its series are configured by published properties named by the child
// elements of the instruction and of each Series element: a dotted name reaches nested objects
// (Legend.Visible, LeftAxis.Title.Caption), the element's text with its macros expanded is the
// value; an element named Name (any case) or naming no published property is ignored. Each
// Series element gives Name, Kind (AREA, BAR, FASTLINE, HORIZONTALBAR, LINE, PIE, POINT; the
// context value Name + ".Kind" overrides it), Select (an XPath with macros over the output
// document: one point per node), XField, YField, XFieldType and YFieldType (DATE: the short
// date format; VARCHAR for X: the text is the point's label), DataLabel, Title and GroupBy (one
// series per distinct value, titled from the group's first row at the path Title).
//
// With the context value ZOLT_OutputFormat "XML" nothing happens. With ZOLT_OutputDestination
// DISK and a ZOLT_OutputFileName, the image goes to that file (relative names count from the
// application's folder, and the file must lie inside it) and both values are emptied;
// otherwise the request answers with the image (image/jpeg, expiring now). Child instructions
// run afterwards.
//
// Errors: "TChart.PrepareFromDOMElement - Name=<name>" and "TChart.Process - Name=<name>" go to
// the request's error trace; drawing, property and series failures are traced as the system
// names them and raised again; "Unknown SeriesType - <kind>"; "TChart.DoProcess - File name
// outside the application folder: <name>". One request at a time.

#include <string>
#include <string_view>

#include "Source/Server/Gram/XMLInstruction.h"
#include "platform/chart/Chart.h"

namespace zolt {

class TChart : public TXMLInstruction {
 public:
  TChart() : TXMLInstruction("TChart") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // Sets the published properties of component from the child elements of node.
  static void LoadProperties(platform::chart::TPersistent& component, const IXMLCursor::Ref& node,
                             IXMLContext* context);
  // Sets one published property from text by its kind; an unpublished one is ignored.
  static void SetPropertyValue(platform::chart::TPersistent& component,
                               std::string_view propertyName, const std::string& value);
  // The JPEG image of the chart control.
  static std::string CreateJpgFromChart(const platform::chart::TChart& chartControl);
  // Adds the series of one Series element, of kind (upper-cased), to the chart control: one,
  // or one per value at groupBy, filled from the gram's output document.
  void FillSeries(const IXMLCursor::Ref& seriesElement, IXMLContext* context,
                  const std::string& groupBy, const std::string& kind,
                  platform::chart::TChart& chartControl);

  IXMLCursor::Ref Element;
  IXMLCursor::Ref SeriesElements;

 protected:
  ~TChart() override = default;

 private:
  struct TSeriesRun;
  platform::chart::TChartSeries& CreateSeries(const TSeriesRun& run,
                                              platform::chart::TChart& chartControl);
  void Output(IXMLContext* context, const std::string& image);
};

}  // namespace zolt
