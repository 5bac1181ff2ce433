/*
 * Runs a gram holding one Progress element again and again and compares what reached the in-memory
 * client with the expected HTML and script, character by character. Each Run counts one row;
 * Written hands back just the text added since its previous call, so a test sees what a single run
 * or a group of runs sent. Time comes from the shared variable now, which the set-up ties to a
 * calendar date and Advance moves, so elapsed and remaining times are exact. Header, Line and
 * LastLine build the expected pieces. The last tests cover template lookup, escaping and the
 * errors that stop a run.
 */
#include "Source/Instructions/Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/MemoryWebObjects.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Server/InstructionFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;

// Header repeats this text with its macros filled in, so a change here needs the same change
// there. Title stands in the body so that a test can see how the template escapes a context value.
constexpr const char* kHeader =
    "<html><body class=\"{$ZOLT_ProgressBodyClass}\" data-skin=\"{$ZOLT_SkinPath}\">{$Title}\n";
constexpr const char* kFooter = "</body></html>\n";

// A gram of one Progress in a folder that holds the two templates, run on a request whose
// client is kept in memory, on 1 March 2024 from 10:00:00 (the framework clock moves only when
// told), with the default regional settings.
class ProgressTest : public InstructionTest {
 protected:
  void SetUp() override {
    InstructionTest::SetUp();
    // Pairs the present value of now with the calendar date, so the text of a time depends on how
    // far Advance has moved since set-up and not on the machine's clock.
    XMLUtils::SetClockReference({now, platform::os::EncodeDateTime({2024, 3, 1, 10, 0, 0, 0})});
    // The regional settings belong to the whole process. They are kept here and put back in
    // TearDown, or later tests would format dates with the defaults set on the next line.
    savedSettings_ = platform::os::SystemRegionalSettings();
    platform::os::SetSystemRegionalSettings(platform::os::RegionalSettings{});
    webRequest = MakeRef<platform::host::TMemoryWebRequest>(
        "GET", std::vector<std::pair<std::string, std::string>>{});
    webResponse = MakeRef<platform::host::TMemoryWebResponse>();
    request = MakeRef<TXMLRequest>(webRequest, webResponse);
    collection->Request = request;
    application.app.RootPath = root.Path() + "/";
    application.app.InitParams->SetValue("ZOLT_Portal", "shop");
    grams.Write("ZOLT_Progress.Header.html", kHeader);
    grams.Write("ZOLT_Progress.Footer.html", kFooter);
    gram->SetXMLPath(grams.Path() + "/");
  }
  void TearDown() override {
    platform::os::SetSystemRegionalSettings(savedSettings_);
    InstructionTest::TearDown();
  }

  void PrepareProgress(const std::string& attributes) {
    Prepare("<XMLGram><Progress Name=\"Bar\" " + attributes + "/></XMLGram>");
  }
  // Converts seconds to the nanoseconds that now counts in: 0.5 becomes 500000000.
  static void Advance(double seconds) { now += static_cast<int64_t>(seconds * 1e9); }
  // What the client received since the last call.
  std::string Written() {
    // The request gives back all that was written since the test began; seen_ remembers how much
    // of it earlier calls returned. Two calls without a run between them give an empty second
    // result.
    std::string all = webRequest->Written();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  // The header as the templates' macros give it with the default context.
  static std::string Header(const std::string& bodyClass = "ProgressBody",
                            const std::string& title = "") {
    return "<html><body class=\"" + bodyClass + "\" data-skin=\"/shop/Skins//\">" + title + "\n";
  }
  // The percentage and both times are passed in as literals rather than computed, so an error in
  // the arithmetic under test cannot repeat itself in the expectation.
  static std::string Line(int current, int max, int percent, const std::string& label,
                          const std::string& elapsed, const std::string& remaining) {
    return "<script>SPC(" + std::to_string(current) + "," + std::to_string(max) + ");SPBW(" +
           std::to_string(percent) + ");SPL('" + label + "');STI('Elapsed: " + elapsed +
           " - Remaining: " + remaining + "');</script>";
  }
  // The closing line differs from Line in its fixed 100 percent and zero remaining time, and in
  // the end label and end script that follow them.
  static std::string LastLine(int current, int max, const std::string& label,
                              const std::string& elapsed, const std::string& endLabel,
                              const std::string& script) {
    return "<script>SPC(" + std::to_string(current) + "," + std::to_string(max) +
           ");SPBW(100);SPL('" + label + "');STI('Elapsed: " + elapsed +
           " - Remaining: 00:00:00');STE('" + endLabel + "'); " + script + "</script>";
  }

  // The order matters: grams is created inside root and needs its path, so root must be declared
  // first. It is then also destroyed last.
  TempFolder root, grams{root.Path()};
  platform::automation::Ref<platform::host::TMemoryWebRequest> webRequest;
  platform::automation::Ref<platform::host::TMemoryWebResponse> webResponse;

 private:
  platform::os::RegionalSettings savedSettings_;
  size_t seen_ = 0;
};

TEST_F(ProgressTest, TheFirstRunStartsTheResponseWritesTheHeaderAndItsFirstLine) {
  PrepareProgress("ProgressLabel=\"Row {$Row}\"");
  Context().SetValue("Row", "1");
  Context().SetValue("ZOLT_GZIP", "1");
  Run();
  // Nothing elapsed yet: the remaining time cannot be estimated and shows as 0.99 of a day.
  EXPECT_EQ(Written(), Header() + Line(1, 100, 1, "Row 1", "00:00:00", "23:45:36"));
  // The answer starts with its first piece, which names its type and charset.
  EXPECT_EQ(webResponse->ContentType(), "text/html; charset=windows-1252");
  EXPECT_EQ(Context().GetValue("ZOLT_GZIP"), "0");
  EXPECT_EQ(Context().GetValue("ZOLT_FirstWrite"), "0");
  EXPECT_EQ(Context().GetValue("ZOLT_Progress.Start"), "01/03/2024 10:00:00");
  EXPECT_EQ(Context().GetValue("ZOLT_Progress.Current"), "1");
  EXPECT_EQ(Context().GetValue("ZOLT_Progress.Max"), "100");
  EXPECT_EQ(Context().GetValue("ZOLT_Portal"), "/shop/");
  EXPECT_EQ(Context().GetValue("ZOLT_PictosPath"), "/shop/Pictos//");

  // An hour for two rows of a hundred: more than a day remains, shown as 0.99 of a day too.
  Advance(3600);
  Context().SetValue("Row", "2");
  Run();
  // 3600 s for 2 rows leaves 3600 * 98 / 2 = 176400 s, or 49 hours, for the other 98. The limit of
  // 0.99 of a day is 85536 s, which reads 23:45:36. The header is not sent a second time.
  EXPECT_EQ(Written(), Line(2, 100, 2, "Row 2", "01:00:00", "23:45:36"));
}

TEST_F(ProgressTest, ValueModeWritesEveryStepValueAndTheLastLineAndFooterOnce) {
  PrepareProgress(
      "UpdateMode=\"value\" StepValue=\"10\" MaxField=\"Total\" ProgressLabel=\"{$Row} of 25\" "
      "EndLabel=\"Done: {$Row}\" EndScript=\"done({$Row});\"");
  Context().SetValue("Total", "25");
  std::string written;
  // One run more than the maximum of 25, to show what happens after the last line. The clock moves
  // after each run, so row n sees 4 * (n - 1) seconds elapsed.
  for (int row = 1; row <= 26; ++row) {
    Context().SetValue("Row", std::to_string(row));
    Run();
    written += Written();
    Advance(4);
  }
  // Row 10 comes at 36 s, and 36 * 15 / 10 leaves 54 s; row 20 comes at 76 s, and 76 * 5 / 20
  // leaves 19 s. Row 25 is no multiple of 10 but equals the maximum, so it gets the last line.
  EXPECT_EQ(written, Header() + Line(10, 25, 40, "10 of 25", "00:00:36", "00:00:54") +
                         Line(20, 25, 80, "20 of 25", "00:01:16", "00:00:19") +
                         LastLine(25, 25, "25 of 25", "00:01:36", "Done: 25", "done(25);") +
                         kFooter);
  // The run after the last one counts, and writes nothing.
  EXPECT_EQ(Context().GetValue("ZOLT_Progress.Current"), "26");
  EXPECT_EQ(Context().GetValue("ZOLT_Progress.Max"), "25");
}

TEST_F(ProgressTest, TimeModeWritesALineOnlyWhenMoreThanTheIntervalHasPassed) {
  PrepareProgress("StepInterval=\"1000\" MaxField=\"Total\" ProgressLabel=\"x\"");
  Context().SetValue("Total", "not a number");  // the maximum is then 100
  // The interval is 1000 ms and counts from the last line written, not from the last run. The
  // third run comes 0.5 + 0.7 = 1.2 s after the first line and writes; the fifth comes 0.8 + 0.5 =
  // 1.3 s after the third and writes again.
  const struct {
    double after;
    bool written;
  } steps[] = {{0, true}, {0.5, false}, {0.7, true}, {0.8, false}, {0.5, true}};
  int current = 0;
  for (const auto& step : steps) {
    Advance(step.after);
    Run();
    ++current;
    const std::string written = Written();
    EXPECT_EQ(
        written.find("<script>SPC(" + std::to_string(current) + ",100);") != std::string::npos,
        step.written)
        << "step " << current << ": " << written;
  }
}

TEST_F(ProgressTest, TheTabControlClassAndAHeaderOnlyInTheApplicationsXMLFolder) {
  std::filesystem::remove(grams / "ZOLT_Progress.Header.html");
  root.Write("XML/ZOLT_Progress.Header.html", kHeader);
  PrepareProgress("StepValue=\"5\" UpdateMode=\"VALUE\"");
  Context().SetValue("ZOLT_DisplayTabControl", "1");
  Run();
  // The first run counts 1, which is no multiple of the step value 5, so the header goes out
  // without a line.
  EXPECT_EQ(Written(), Header("ProgressBodyTabControl"));
  std::string fullName;
  TProgress::GetTemplateFileName("ZOLT_Progress.Header.html", grams.Path(), fullName);
  // The two templates are looked up separately: the header is found in the application's XML
  // folder while the footer still comes from the gram's own folder.
  EXPECT_EQ(fullName, root.Path() + "/XML/ZOLT_Progress.Header.html");
  TProgress::GetTemplateFileName("ZOLT_Progress.Footer.html", grams.Path(), fullName);
  EXPECT_EQ(fullName, grams / "ZOLT_Progress.Footer.html");
}

TEST_F(ProgressTest, QuotedTextsAndEndScriptValuesCannotLeaveTheirStringOrTheScript) {
  PrepareProgress(
      "MaxField=\"Total\" ProgressLabel=\"{$Title}\" EndLabel=\"'{$Title}'\" "
      "EndScript=\"show('{$Title}');\"");
  // With a maximum of 1 the first run is also the last, so header, last line and footer arrive
  // together.
  Context().SetValue("Total", "1");
  Context().SetValue("Title", "O'Brien \\ \"x\"\r\n</script><b>");
  Run();
  // Inside script strings the quotes and angle brackets become hex escapes, the backslash is
  // doubled and the line break disappears. The quotes typed in EndLabel are escaped as well, while
  // those in EndScript stay as code and just the inserted value is escaped.
  const std::string quoted = "O\\x27Brien \\\\ \\x22x\\x22\\x3C/script\\x3E\\x3Cb\\x3E";
  // In the templates the value is HTML-escaped.
  EXPECT_EQ(Written(),
            Header("ProgressBody", "O'Brien \\ &quot;x&quot;&#13;&#10;&lt;/script&gt;&lt;b&gt;") +
                LastLine(1, 1, quoted, "00:00:00", "\\x27" + quoted + "\\x27",
                         "show('" + quoted + "');") +
                kFooter);
}

// An empty message marks the missing-template case, whose text holds the path of the temporary
// folder and can be built only while the test runs.
struct TFailureCase {
  std::string name, attributes, total, message;
};

class ProgressFailure : public ProgressTest, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(ProgressFailure, FailsTheRunWithItsTextAndTheStepsLine) {
  PrepareProgress(GetParam().attributes);
  Context().SetValue("Total", GetParam().total);
  std::string message = GetParam().message;
  if (message.empty()) {  // no header in the gram's folder nor in the application's
    std::filesystem::remove(grams / "ZOLT_Progress.Header.html");
    message =
        "TProgress.DoProcess - File not found: " + root.Path() + "/XML/ZOLT_Progress.Header.html";
  }
  EXPECT_EQ(FailureOf([&] { Run(); }), message);
  const auto trace = ErrorTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "TProgress.DoProcess - Bar"), trace.end());
}

// A maximum of "0" is a valid number and fails the run, unlike a text that is no number, which
// counts as 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressFailure,
    ::testing::Values(TFailureCase{"MaxZero", "MaxField=\"Total\"", "0",
                                   "ERR_MAXFIELD_EQUALS_ZERO"},
                      TFailureCase{"StepValueZero", "UpdateMode=\"VALUE\" StepValue=\"0\"", "",
                                   "TProgress.DoProcess - StepValue must not be 0"},
                      TFailureCase{"MissingTemplate", "", "", ""}),
    CaseName());

}  // namespace
}  // namespace zolt::testsupport
