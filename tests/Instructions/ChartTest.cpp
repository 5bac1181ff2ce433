// Chart: properties set by name on the real chart objects, series filled from the output
// document (kinds, GroupBy, DATE and VARCHAR fields), and the JPEG image, decoded with libjpeg,
// sent to the browser or saved inside the application's folder.
#include "Source/Instructions/Chart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Source/Core/XMLHashMap.h"
#include "platform/chart/LibJpeg.h"
#include "platform/host/MemoryWebObjects.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Server/InstructionFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

namespace chart = platform::chart;

// A decoded JPEG: RGB bytes, row after row.
struct TImage {
  // Both stay 0 when Decode gets no image header, so a size check fails instead of reading missing
  // pixels.
  int Width = 0, Height = 0;
  std::vector<unsigned char> Pixels;
  // The byte offset is (y * Width + x) * 3: in an image 400 wide, x 10 and y 2 start at byte 2430.
  // Nothing checks the range, so callers keep x below Width and y below Height.
  void At(int x, int y, int& r, int& g, int& b) const {
    const size_t at = (static_cast<size_t>(y) * Width + x) * 3;
    r = Pixels[at], g = Pixels[at + 1], b = Pixels[at + 2];
  }
};

// Unpacks a whole JPEG held in memory, one scanline at a time, into a tightly packed RGB buffer.
// The libjpeg calls have a fixed order: error manager, create, source, header, output settings,
// start, scanlines, finish, destroy.
TImage Decode(const std::string& jpeg) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  // The error manager has to be in place before the decompressor is created, because creating it
  // can already report errors.
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  // libjpeg reads straight from the string's memory without copying it, so the string must outlive
  // the decoding.
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  TImage image;
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    // Takes effect only between reading the header and starting. It guarantees the three bytes per
    // pixel that the buffer size and At count on.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The output sizes are settled by jpeg_start_decompress, so they are read after it.
    image.Width = static_cast<int>(info.output_width);
    image.Height = static_cast<int>(info.output_height);
    image.Pixels.resize(static_cast<size_t>(image.Width) * image.Height * 3);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row =
          image.Pixels.data() + static_cast<size_t>(info.output_scanline) * image.Width * 3;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  // Needed on both paths: it releases the decompressor even if the header was not accepted.
  jpeg_destroy_decompress(&info);
  return image;
}

// Pure colours after JPEG's losses.
bool IsBlue(int r, int g, int b) { return b > 170 && r < 90 && g < 90; }
bool IsRed(int r, int g, int b) { return r > 170 && g < 90 && b < 90; }
// The floor for green is lower than for the other two, so a dark green such as (0, 128, 0) counts.
// The limits keep the three tests apart: no pixel passes two of them.
bool IsGreen(int r, int g, int b) { return g > 90 && r < 70 && b < 70; }

// The rows of the output document that the charts draw.
const char* const kSales =
    "<Output><Sales>"
    "<Row><Month>Jan</Month><Make>Peugeot</Make><Amount>10</Amount><Day>15/01/2021</Day></Row>"
    "<Row><Month>Feb</Month><Make>Renault</Make><Amount>20</Amount><Day>15/02/2021</Day></Row>"
    "<Row><Month>Mar</Month><Make>Peugeot</Make><Amount>40</Amount><Day>15/03/2021</Day></Row>"
    "<Row><Month>Apr</Month><Make>Fiat</Make><Amount>5</Amount><Day>15/04/2021</Day></Row>"
    "</Sales></Output>";

// A flat chart without marks or legend: what is drawn is the plot and the series.
const char* const kPlain = "<View3D>False</View3D><Legend.Visible>False</Legend.Visible>";

// Runs the Chart instruction in two ways: Draw processes a whole gram and leaves the image in the
// response, while Fill calls FillSeries alone so that a test can look at the points without
// drawing.
class ChartTest : public InstructionTest {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    // The tests depend on these defaults: 15/03/2021 has to read as 15 March and 2,5 as two and a
    // half.
    platform::os::SetSystemRegionalSettings({});
    response = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
    // The request takes the response when it is built. A test that wants a fresh response must
    // therefore build a new request as well and hand it to the collection again.
    request = platform::automation::MakeRef<TXMLRequest>(nullptr, response);
    collection->Request = request;
    application.app.RootPath = folder.Path() + "/";
  }

  // Runs a gram of one Chart with the inner XML over the sales rows; returns the output.
  IXMLCursor::Ref Draw(const std::string& inner) {
    // Drops the gram of an earlier call, so that one test can draw several times with different
    // XML.
    gram->UnPrepare();
    Prepare("<Gram><Chart Name=\"Chart\">" + inner + "</Chart></Gram>");
    const IXMLCursor::Ref output = Document(kSales);
    // The same document is passed twice: the series read their rows from it, and what the children
    // write shows up in the returned output.
    gram->Process(output, output);
    return output;
  }
  // The extra XML goes inside the Series element, after the standard fields. The fixed name Sales
  // is also the prefix of the context value that overrides the kind.
  static std::string Series(const std::string& kind, const std::string& more = "") {
    return "<Series><Name>Sales</Name><Kind>" + kind +
           "</Kind><Select>/Output/Sales/Row</Select><XField>Month</XField>"
           "<XFieldType>VARCHAR</XFieldType><YField>Amount</YField>" +
           more + "</Series>";
  }
  // Fills the chart control from one Series element of the prepared Chart, over the sales.
  void Fill(const std::string& seriesXml, const std::string& kind, const std::string& groupBy,
            chart::TChart& control) {
    gram->UnPrepare();
    Prepare("<Gram><Chart Name=\"Chart\"/></Gram>");
    // The gram is not processed here, so the output document that the Select paths read has to be
    // set by hand.
    gram->OutputDoc = Document(kSales);
    // This TChart is the instruction; chart::TChart is the control it fills. The cast is unchecked
    // and relies on the name Chart belonging to the element prepared just above.
    auto& instruction = static_cast<TChart&>(Instruction("Chart"));
    // Kind and grouping are arguments of their own: the date test has no Kind element in its XML
    // and still gets a point series.
    instruction.FillSeries(Document(seriesXml), &Context(), groupBy, kind, control);
  }

  platform::automation::Ref<platform::host::TMemoryWebResponse> response;
  TempFolder folder;
};

TEST_F(ChartTest, SendsAJpegOfTheChartsSize) {
  Draw("<Width>320</Width><Height>200</Height>" + Series("BAR"));
  EXPECT_EQ(response->ContentType(), "image/jpeg");
  EXPECT_TRUE(response->Expires().has_value());
  const TImage image = Decode(response->SentBody());
  EXPECT_EQ(image.Width, 320);
  EXPECT_EQ(image.Height, 200);
  // Without settings: 400 x 250.
  response = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
  // Without a new request the second image would still go to the first response.
  request = platform::automation::MakeRef<TXMLRequest>(nullptr, response);
  collection->Request = request;
  Draw(Series("LINE"));
  EXPECT_EQ(Decode(response->SentBody()).Width, 400);
  EXPECT_EQ(Decode(response->SentBody()).Height, 250);
}

// Measures the drawn bars in pixels: it finds the lowest image row that crosses wide blue runs,
// takes the middle of each run as a bar, then climbs from there to the bar's top.
TEST_F(ChartTest, BarsStandAtTheHeightsOfTheirValuesInTheSeriesColour) {
  Draw(std::string(kPlain) +
       Series("BAR",
              "<SeriesColor>clBlue</SeriesColor><Marks.Visible>False</Marks.Visible>"
              "<BarWidthPercent>50</BarWidthPercent>"));
  const TImage image = Decode(response->SentBody());
  ASSERT_EQ(image.Width, 400);
  // The bars' columns: blue runs across a line just above the bottom axis.
  int bottom = image.Height - 1;
  const auto blueAt = [&](int x, int y) {
    int r, g, b;
    image.At(x, y, r, g, b);
    return IsBlue(r, g, b);
  };
  std::vector<int> centres;
  // Goes upwards from the last row and stops at the first one that yields a run, so the centres
  // all come from a single row.
  for (int y = image.Height - 1; y > 0 && centres.empty(); --y) {
    // A start of -1 means that no run is open. A run is closed by the first pixel that is not
    // blue.
    for (int x = 0, start = -1; x < image.Width; ++x) {
      const bool blue = blueAt(x, y);
      if (blue && start < 0) start = x;
      if (!blue && start >= 0) {
        // Runs of 10 pixels or less are passed over. A run that starts at 60 and ends before 100
        // is 40 wide and has its centre at 80.
        if (x - start > 10) centres.push_back((start + x) / 2);
        start = -1;
      }
    }
    if (!centres.empty()) bottom = y;
  }
  // Fatal on purpose of the indexes below: heights[0] to heights[3] exist only if four bars were
  // found.
  ASSERT_EQ(centres.size(), 4u);
  std::vector<int> heights;
  for (int x : centres) {
    int top = bottom;
    while (top > 0 && blueAt(x, top - 1)) --top;
    // Both end rows belong to the bar, hence the 1: a bottom of 200 and a top of 181 make 20 rows.
    heights.push_back(bottom - top + 1);
  }
  // 10, 20, 40 and 5: the tallest reaches the top of the value range.
  const double unit = heights[2] / 40.0;
  // With a tallest bar of 160 pixels the unit is 4, so the bar for 10 should be 40 high, give or
  // take 3.
  EXPECT_NEAR(heights[0], 10 * unit, 3);
  EXPECT_NEAR(heights[1], 20 * unit, 3);
  EXPECT_NEAR(heights[3], 5 * unit, 3);
  // Keeps the tolerance meaningful: above 120 pixels the unit is over 3, so even the bar for 5
  // should be more than 15 high.
  EXPECT_GT(heights[2], 120);
}

// Compares areas by counting pixels. The Select keeps only the first two rows, so the whole circle
// stands for 10 + 20 = 30.
TEST_F(ChartTest, PieSectorsShareTheCircleByTheirValues) {
  Draw(std::string(kPlain) +
       "<Series><Name>Share</Name><Kind>PIE</Kind><Select>/Output/Sales/Row[position() &lt; "
       "3]</Select><XField>Month</XField><XFieldType>VARCHAR</XFieldType><YField>Amount</YField>"
       "<Marks.Visible>False</Marks.Visible></Series>");
  const TImage image = Decode(response->SentBody());
  int red = 0, green = 0;
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x) {
      int r, g, b;
      image.At(x, y, r, g, b);
      red += IsRed(r, g, b);
      green += IsGreen(r, g, b);
    }
  // Jan (10) in the first palette colour, Feb (20) in the second: a third and two thirds.
  ASSERT_GT(red + green, 10000);
  EXPECT_NEAR(static_cast<double>(red) / (red + green), 1.0 / 3, 0.03);
}

TEST_F(ChartTest, AContextKindOverridesTheElementsKind) {
  // The key is the series name followed by .Kind. The blanks and the lower case show that the
  // value is trimmed and matched without regard to case.
  Context().SetValue("Sales.Kind", " pie ");
  Draw(std::string(kPlain) + Series("BAR", "<Marks.Visible>False</Marks.Visible>"));
  const TImage image = Decode(response->SentBody());
  int green = 0;
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x) {
      int r, g, b;
      image.At(x, y, r, g, b);
      green += IsGreen(r, g, b);
    }
  EXPECT_GT(green, 1000);  // a pie colours its slices; bars would all be red
}

// The groups come in the order in which their makes first appear in the rows. Peugeot collects Jan
// and Mar, although the Renault row lies between them.
TEST_F(ChartTest, GroupByMakesOneSeriesPerValueTitledFromItsFirstRow) {
  chart::TChart control;
  Fill(Series("LINE", "<Title>Make</Title>"), "LINE", "Make", control);
  ASSERT_EQ(control.Series().size(), 3u);
  std::vector<std::string> titles;
  for (const auto& series : control.Series()) titles.push_back(series->Title);
  EXPECT_EQ(titles, std::vector<std::string>({"Peugeot", "Renault", "Fiat"}));
  const chart::TChartSeries& peugeot = *control.Series()[0];
  ASSERT_EQ(peugeot.Points.size(), 2u);
  EXPECT_EQ(peugeot.Points[0].Label, "Jan");
  EXPECT_EQ(peugeot.Points[1].Y, 40);
  EXPECT_EQ(peugeot.Points[1].X, 1);  // VARCHAR: the point's index in its series
  EXPECT_NE(control.Series()[0]->SeriesColor, control.Series()[1]->SeriesColor);

  // A title path that selects nothing leaves the path's text as the title.
  chart::TChart other;
  Fill(Series("LINE", "<Title>Owner</Title>"), "LINE", "Make", other);
  EXPECT_EQ(other.Series()[2]->Title, "Owner");
}

TEST_F(ChartTest, DateFieldsReadTheShortDateFormatAndLabelsComeFromDataLabel) {
  Context().SetValue("Year", "2021");
  chart::TChart control;
  Fill(
      "<Series><Name>S</Name><Select>/Output/Sales/Row</Select><XField>Day</XField>"
      "<XFieldType>date</XFieldType><YField>Amount</YField><DataLabel>Make</DataLabel>"
      "<Title>Sales {$Year}</Title></Series>",
      "POINT", "", control);
  ASSERT_EQ(control.Series().size(), 1u);
  const chart::TChartSeries& series = *control.Series()[0];
  EXPECT_EQ(series.Title, "Sales 2021");
  // The flag is set per axis, from the field type: X is declared a date, while Y has no type and
  // stays a plain number.
  EXPECT_TRUE(series.XValues.DateTime);
  EXPECT_FALSE(series.YValues.DateTime);
  EXPECT_EQ(series.Kind, chart::TSeriesKind::Point);
  ASSERT_EQ(series.Points.size(), 4u);
  // Dates are kept as numbers on the axis, so the third row must give the same value as encoding
  // 15 March 2021.
  EXPECT_EQ(series.Points[2].X, platform::os::EncodeDateTime({2021, 3, 15}));
  EXPECT_EQ(series.Points[2].Label, "Peugeot");
  EXPECT_EQ(series.Points[3].Y, 5);

  chart::TChart failing;
  // Month holds text such as Jan, so the first row already fails the conversion, and the error
  // names the offending text.
  EXPECT_EQ(FailureOf([&] {
              Fill(
                  "<Series><Select>/Output/Sales/Row</Select><XField>Month</XField>"
                  "<XFieldType>DATE</XFieldType><YField>Amount</YField></Series>",
                  "LINE", "", failing);
            }),
            "'Jan' is not a valid date");
}

// Each child element's name is a property path and its text the value. Unknown names are skipped,
// but a known property may still reject its value, as the last checks show.
TEST_F(ChartTest, PropertiesAreSetByNameAndKindAndTheRestIsIgnored) {
  Context().SetValue("Year", "2021");
  chart::TChart control;
  TChart::LoadProperties(
      control,
      Document("<Chart><Name>Renamed</Name><Width>320</Width><Legend.Visible>false"
               "</Legend.Visible><Title.Text>Ventes {$Year}&#10;par mois</Title.Text>"
               "<Title.Font.Style>[fsBold, fsStrikeOut, fsNope]</Title.Font.Style>"
               "<Foo.Height>120</Foo.Height><Color>clRed</Color><BackColor>16711680</BackColor>"
               "<LeftAxis.Minimum>2,5</LeftAxis.Minimum><LeftAxis.Title.Caption>EUR"
               "</LeftAxis.Title.Caption><DecimalSeparator>.x</DecimalSeparator>"
               "<Chart3DPercent>abc</Chart3DPercent><Bogus>1</Bogus><Title>ignored</Title>"
               "<Legend.Alignment>laBottom</Legend.Alignment><MarginTop></MarginTop></Chart>"),
      &Context());
  EXPECT_EQ(control.Width, 320);
  EXPECT_EQ(control.Height, 120);  // Foo is no object: Height is the chart's
  EXPECT_FALSE(control.Legend.Visible);
  EXPECT_EQ(control.Title.Text.Lines, std::vector<std::string>({"Ventes 2021", "par mois"}));
  // The unknown fsNope is dropped without losing the two valid styles beside it.
  EXPECT_EQ(control.Title.Font.Style, chart::TFont::fsBold | chart::TFont::fsStrikeOut);
  EXPECT_EQ(control.Color, chart::clRed);
  // 16711680 is 0xFF0000, and it equals clBlue because these colours keep blue in the highest of
  // the three bytes.
  EXPECT_EQ(control.BackColor, chart::clBlue);
  EXPECT_EQ(control.LeftAxis.Minimum, 2.5);
  EXPECT_EQ(control.LeftAxis.Title.Caption, "EUR");
  // Only the first character of .x is used.
  EXPECT_EQ(control.DecimalSeparator, '.');
  EXPECT_EQ(control.Chart3DPercent, 0);  // not a number
  EXPECT_EQ(control.Legend.Alignment, chart::TChartLegend::laBottom);
  EXPECT_EQ(control.MarginTop, 3);  // empty: unchanged

  // The kind is fixed here. The Kind element loaded below does not turn the bars into a pie, which
  // is why Circled keeps its value.
  chart::TChartSeries& series = control.AddSeries(chart::TSeriesKind::Bar);
  TChart::LoadProperties(series,
                         Document("<Series><Name>S</Name><Kind>PIE</Kind><SeriesColor>clLime"
                                  "</SeriesColor><Marks.Style>smsPercent</Marks.Style>"
                                  "<BarWidthPercent>40</BarWidthPercent><Circled>False</Circled>"
                                  "</Series>"),
                         &Context());
  EXPECT_EQ(series.SeriesColor, 0x00FF00);
  EXPECT_EQ(series.Marks.Style, chart::TSeriesMarks::smsPercent);
  EXPECT_EQ(series.BarWidthPercent, 40);
  EXPECT_TRUE(series.Circled);  // a pie's property: bars do not publish it

  TraceCapture trace;
  EXPECT_EQ(FailureOf([&] { TChart::SetPropertyValue(control, "View3D", "maybe"); }),
            "Invalid property element: maybe");
  EXPECT_TRUE(trace.Has("SetPropertyValue - Exception: Invalid property element: maybe"));
  // Floating point properties raise an error on bad text, unlike the integer Chart3DPercent above,
  // which becomes 0.
  EXPECT_EQ(FailureOf([&] { TChart::SetPropertyValue(control.LeftAxis, "Maximum", "lots"); }),
            "'lots' is not a valid floating point value");
}

TEST_F(ChartTest, XmlOutputSkipsTheWholeInstruction) {
  Context().SetValue("ZOLT_OutputFormat", "XML");
  const IXMLCursor::Ref output =
      Draw(Series("BAR") + "<Probe Name=\"Child\" Write=\"Ran\" Text=\"1\"/>");
  EXPECT_EQ(response->SendCount(), 0);
  EXPECT_TRUE(ProbeRuns.empty());
  EXPECT_EQ(output->GetValue("Ran"), "");
  // Otherwise the children run after the image went out.
  Context().SetValue("ZOLT_OutputFormat", "");
  Draw(Series("BAR") + "<Probe Name=\"Child\"/>");
  // The response is the same one as before, so a count of 1 also confirms that the XML run sent
  // nothing.
  EXPECT_EQ(response->SendCount(), 1);
  EXPECT_EQ(ProbeRuns, std::vector<std::string>({"Child"}));
}

TEST_F(ChartTest, DiskOutputStaysInsideTheApplicationFolder) {
  Context().SetValue("ZOLT_OutputDestination", "disk");
  Context().SetValue("ZOLT_OutputFileName", "charts/{$Id}.jpg");
  Context().SetValue("Id", "7");
  Draw(Series("AREA"));
  EXPECT_EQ(response->SendCount(), 0);
  EXPECT_EQ(Decode(ReadFile(folder / "charts/7.jpg")).Width, 400);
  // Both settings are used up by a successful save, so they have to be set again before each
  // further draw to disk.
  EXPECT_EQ(Context().GetValue("ZOLT_OutputDestination"), "");
  EXPECT_EQ(Context().GetValue("ZOLT_OutputFileName"), "");

  // An absolute name inside the folder is used as it is.
  Context().SetValue("ZOLT_OutputDestination", "DISK");
  Context().SetValue("ZOLT_OutputFileName", folder / "direct.jpg");
  Draw(Series("FASTLINE"));
  EXPECT_TRUE(std::filesystem::exists(folder / "direct.jpg"));

  // Three ways out of the folder: a relative climb, an absolute path, and a climb that appears
  // only once {$Up} is replaced. The last one shows that the check looks at the expanded name.
  for (const std::string& name : {std::string("../escape.jpg"), std::string("/tmp/escape.jpg"),
                                  std::string("charts/{$Up}/escape.jpg")}) {
    SCOPED_TRACE(name);
    Context().SetValue("Up", "../..");
    Context().SetValue("ZOLT_OutputDestination", "DISK");
    Context().SetValue("ZOLT_OutputFileName", name);
    // The message quotes the name after replacement, so only the third case differs from what was
    // set.
    const std::string shown = name == "charts/{$Up}/escape.jpg" ? "charts/../../escape.jpg" : name;
    EXPECT_EQ(FailureOf([&] { Draw(Series("BAR")); }),
              "TChart.DoProcess - File name outside the application folder: " + shown);
  }
  // Both relative names would have ended up at this path.
  EXPECT_FALSE(std::filesystem::exists(folder / "../escape.jpg"));

  // DISK without a file name answers the browser.
  Context().SetValue("ZOLT_OutputFileName", "");
  Draw(Series("HORIZONTALBAR"));
  // One send in total: none of the earlier draws of this test, saved or refused, reached the
  // browser.
  EXPECT_EQ(response->SendCount(), 1);
}

TEST_F(ChartTest, FailuresCarryTheirTexts) {
  TraceCapture trace;
  EXPECT_EQ(FailureOf([&] { Draw(Series("DONUT")); }), "Unknown SeriesType - DONUT");
  // The error is traced at each level it passes on its way out, first by FillSeries and then by
  // DoProcess, with its text unchanged.
  EXPECT_TRUE(trace.Has("TChart.DoProcess.FillSeries - Exception: Unknown SeriesType - DONUT"));
  EXPECT_TRUE(trace.Has("TChart.DoProcess - Exception: Unknown SeriesType - DONUT"));
  const auto errors = ErrorTrace();
  EXPECT_NE(std::find(errors.begin(), errors.end(), "TChart.Process - Name=Chart"), errors.end());

  // Only the width is set to 0; the height keeps its default of 250, which gives the 0x250 in the
  // message.
  const std::string drawing = FailureOf([&] { Draw("<Width>0</Width>" + Series("BAR")); });
  EXPECT_EQ(drawing,
            "CreateJpgFromChart - Must be a TeeChart bug. You have only one data and no Label for "
            "this data - Exception: Invalid bitmap size 0x250");
  // The trace repeats the message that was thrown, so the prefix appears twice in it.
  EXPECT_TRUE(trace.Has("CreateJpgFromChart - Exception: " + drawing));
  // Both draws so far have failed, so these steps must be traced even when no image results.
  for (const char* detail :
       {"begin LoadProperties", "end LoadProperties", "begin CreateJpgFromChart", "BITMAP Created"})
    EXPECT_TRUE(trace.Has(detail)) << detail;
  Draw(Series("POINT"));
  // Checked after the first draw that succeeds, since this entry marks the completed image.
  EXPECT_TRUE(trace.Has("end CreateJpgFromChart"));
}

// Leaves out kPlain, so the legend and the 3D view keep their defaults. Each chart gets two series
// of one kind: the first has point indexes 0 to 3 as X, the second has dates.
TEST_F(ChartTest, EveryKindDrawsWithMarksLegendAndThreeDimensions) {
  for (const char* kind : {"AREA", "BAR", "FASTLINE", "HORIZONTALBAR", "LINE", "PIE", "POINT"}) {
    SCOPED_TRACE(kind);
    // A fresh response for each kind, so that an image left by the previous kind cannot satisfy
    // the check.
    response = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
    request = platform::automation::MakeRef<TXMLRequest>(nullptr, response);
    collection->Request = request;
    Draw(
        "<Title.Text>Sales</Title.Text><LeftAxis.Title.Caption>EUR</LeftAxis.Title.Caption>" +
        Series(kind, "<Marks.Visible>True</Marks.Visible><Pointer.Visible>True</Pointer.Visible>") +
        "<Series><Name>Days</Name><Kind>" + kind +
        "</Kind><Select>/Output/Sales/Row</Select><XField>Day</XField><XFieldType>DATE"
        "</XFieldType><YField>Amount</YField></Series>");
    const TImage image = Decode(response->SentBody());
    EXPECT_EQ(image.Width, 400);
  }
}

}  // namespace
}  // namespace zolt::testsupport
