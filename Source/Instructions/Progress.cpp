// The progress page: its templates, its steps and their script lines.

#include "Source/Instructions/Progress.h"

#include "Source/Core/WideText.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGramSupport.h"
#include "platform/os/CodePage.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

namespace {

constexpr const char* kHeaderTemplate = "ZOLT_Progress.Header.html";
constexpr const char* kFooterTemplate = "ZOLT_Progress.Footer.html";
// Times here are doubles counted in days: 24 * 60 * 60 * 1000 milliseconds make one.
constexpr double kMillisecondsPerDay = 86400000.0;
// What a remaining time that cannot be estimated, or exceeds a day, is shown as.
constexpr double kLongRemainder = 0.99;

// text with each {$Name} macro replaced by its value (the rules of XMLApp::ExpandParams)
// passed through escape; the text around the macros stays as written.
template <class Escape>
std::string ExpandEscaped(std::string_view text, IXMLContext* context, Escape&& escape) {
  // For "a{$X}b", start is 1 and end is 4, so "{$X}" is expanded and escaped and the scan resumes
  // at 5. An expanded value is not scanned again by this loop. A "{$" without a closing brace ends
  // the loop, and the rest is copied as it stands.
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t start = text.find("{$", pos);
    if (start == std::string_view::npos) break;
    const size_t end = text.find('}', start + 2);
    if (end == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    out.append(escape(XMLApp::ExpandParams(text.substr(start, end - start + 1), context)));
    pos = end + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// The whole text as a decimal integer, or fallback.
int32_t IntegerOr(const std::string& text, int32_t fallback) {
  return XMLUtils::StrToIntDef(text, fallback);
}

// The duration is a fraction of a day shown as a time of day, so 0.5 stands for twelve hours.
std::string TimeText(double days) {
  return platform::os::CurrentRegionalSettings()->FormatLongTime(days);
}

}  // namespace

TProgress::TProgress() : TXMLInstruction("TProgress") {}

void TProgress::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TProgress.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    const auto read = [&](const char* name) {
      return XMLInstruction::GetElementValue(*node, name);
    };
    // Labels and script are kept with their macros, which Step expands when it writes a line.
    // MaxField is the name of a context value, not the maximum itself.
    EndLabel = read("EndLabel");
    EndScript = read("EndScript");
    MaxField = read("MaxField");
    ProgressLabel = read("ProgressLabel");
    // Missing or unreadable numbers become 1000 and 1. An explicit 0 is kept, and Step rejects a
    // StepValue of 0 in VALUE mode.
    StepInterval = IntegerOr(read("StepInterval"), 1000);
    StepValue = IntegerOr(read("StepValue"), 1);
    UpdateMode = WideUpperCase(read("UpdateMode"));
  });
}

void TProgress::DoProcess(IXMLContext* context, const IXMLCursor::Ref& /*input*/,
                          const IXMLCursor::Ref& /*output*/) {
  XMLGram::LogFailure(*this, "TProgress.DoProcess - ", [&] {
    const auto request = GetXMLRequest();
    if (!request) throw Exception("TProgress.DoProcess - no request to write to");
    Step(*request, *context);
  });
}

void TProgress::Step(IXMLRequest2& request, IXMLContext& context) {
  const auto settings = platform::os::CurrentRegionalSettings();
  const double now = XMLUtils::ClockDateTime();
  // Any value but "0", including a missing one, makes this the first step. The mark is set only
  // after the template was written, so a failed header leaves it unset.
  const bool header = context.GetValue("ZOLT_FirstWrite") != "0";
  if (header) {
    std::string fileName;
    GetTemplateFileName(kHeaderTemplate, Gram ? Gram->GetXMLPath() : std::string(), fileName);
    WriteTemplate(request, context, fileName);
    context.SetValue("ZOLT_FirstWrite", "0");
    Current = 0;
    StartTime = now;
    // The start travels through the context as text, and later runs parse it with their own
    // regional settings. Both runs must therefore use the same date format and separators.
    context.SetValue("ZOLT_Progress.Start",
                     platform::os::FormatDateTime("c", StartTime, *settings));
    // Measured from 0, the time since the last line exceeds any interval, so in time mode the
    // header is followed by a script line in the same run.
    LastTime = 0;
  } else {
    StartTime =
        XMLUtils::ParseDateTime(context.GetValue("ZOLT_Progress.Start"), settings->ShortDateFormat,
                                settings->DateSeparatorText, settings->TimeSeparatorText, now);
  }

  // A missing or non-numeric maximum counts as 100. Zero is refused before the division below; on
  // a first run the header has already been written by then.
  const int32_t max = IntegerOr(context.GetValue(MaxField), 100);
  if (max == 0) request.RaiseError("ERR_MAXFIELD_EQUALS_ZERO", "TProgress.DoProcess");

  // The page was closed by an earlier run when its count had reached the maximum it had then.
  const int32_t previous = IntegerOr(context.GetValue("ZOLT_Progress.Current"), 0);
  // This has to be read before the new maximum is stored under the same name further down.
  const std::string previousMax = context.GetValue("ZOLT_Progress.Max");
  // With a maximum of 3, the third run finds a previous count of 2 and writes the last line; the
  // fourth finds 3 and is closed. An unreadable earlier maximum falls back to previous + 1, which
  // never counts as reached.
  const bool closed =
      !header && !previousMax.empty() && previous >= IntegerOr(previousMax, previous + 1);
  Current = previous + 1;
  // Both values are stored before the early returns, so steps that write nothing still advance the
  // count.
  context.SetValue("ZOLT_Progress.Current", std::to_string(Current));
  context.SetValue("ZOLT_Progress.Max", std::to_string(max));
  if (closed) return;

  // The product is formed in 64 bits, since a count of 30,000,000 times 100 would overflow 32
  // bits. The division truncates: 1 of 3 gives 33.
  const auto percent = static_cast<int32_t>(static_cast<int64_t>(Current) * 100 / max);
  const bool byValue = UpdateMode == "VALUE";
  if (byValue && StepValue == 0) throw Exception("TProgress.DoProcess - StepValue must not be 0");
  // With StepValue 5 and a maximum of 12, lines are due at 5 and 10, and the last condition adds
  // 12. Without it the closing line and the footer could be missed in either mode.
  const bool due = (byValue && Current % StepValue == 0) ||
                   (!byValue && (now - LastTime) * kMillisecondsPerDay > StepInterval) ||
                   Current >= max;
  if (!due) return;

  const double elapsed = now - StartTime;
  // The average time per step so far, times the steps left: 10 minutes for 20 of 50 steps gives 15
  // more minutes. With no measurable elapsed time there is no rate to go by, so the substitute of
  // 0.99 day (23:45:36) is used.
  double remaining = elapsed / Current * (max - Current);
  if (elapsed == 0 || remaining > 1) remaining = kLongRemainder;
  const std::string label =
      XMLUtils::EscapeScriptString(XMLApp::ExpandParams(ProgressLabel, &context));
  // The text stops inside the SPBW call; each branch below supplies the percentage and closes it.
  const std::string counter =
      "<script>SPC(" + std::to_string(Current) + "," + std::to_string(max) + ");SPBW(";
  if (Current < max) {
    const std::string info =
        "Elapsed: " + TimeText(elapsed) + " - Remaining: " + TimeText(remaining);
    request.WriteString(counter + std::to_string(percent) + ");SPL('" + label + "');STI('" +
                        XMLUtils::EscapeScriptString(info) + "');</script>");
  } else {
    const std::string info = "Elapsed: " + TimeText(elapsed) + " - Remaining: 00:00:00";
    // EndScript is code, so only the macro values in it are escaped. The labels are string
    // contents and are escaped whole, after expansion.
    const std::string script = ExpandEscaped(EndScript, &context, XMLUtils::EscapeScriptString);
    const std::string endLabel =
        XMLUtils::EscapeScriptString(XMLApp::ExpandParams(EndLabel, &context));
    // The bar is set to a fixed 100 because the count can exceed a maximum that has shrunk: 12 of
    // 10 would compute as 120.
    request.WriteString(counter + "100);SPL('" + label + "');STI('" +
                        XMLUtils::EscapeScriptString(info) + "');STE('" + endLabel + "'); " +
                        script + "</script>");
    std::string fileName;
    GetTemplateFileName(kFooterTemplate, Gram ? Gram->GetXMLPath() : std::string(), fileName);
    WriteTemplate(request, context, fileName);
  }
  // Updated only when a line was written, so StepInterval is measured between lines, not between
  // runs.
  LastTime = now;
}

void TProgress::GetTemplateFileName(std::string_view fileName, std::string_view folder,
                                    std::string& fullName) {
  fullName = XMLUtils::CombinePath(folder, fileName);
  // A template in the gram's own folder takes precedence over the shared one. The fallback path is
  // returned even if no such file exists, and WriteTemplate then raises the error.
  if (XMLUtils::FileExists(fullName)) return;
  const std::string root = XMLApplication ? XMLApplication->GetRootPath() : std::string();
  fullName = XMLUtils::CombinePaths({root, "XML", fileName});
}

void TProgress::WriteTemplate(IXMLRequest2& request, IXMLContext& context,
                              const std::string& fileName) {
  // Gzip must be switched off before the response is started on the next line.
  context.SetValue("ZOLT_GZIP", "0");
  request.SendResponse();
  // Taken from the application's parameters, because the context value of the same name set below
  // already carries the slashes. A portal "app" with skin "blue" gives "/app/Skins/blue/".
  const std::string portal =
      "/" + (XMLApplication ? XMLApplication->GetInitParams()->GetValue("ZOLT_Portal") : "") + "/";
  const std::string skin = portal + "Skins/" + context.GetValue("ZOLT_Skin") + "/";
  const std::string pictos = portal + "Pictos/" + context.GetValue("ZOLT_Pictos") + "/";
  if (!XMLUtils::FileExists(fileName))
    throw Exception("TProgress.DoProcess - File not found: " + fileName);
  const std::string text = platform::os::AnsiToUtf8(XMLUtils::ReadAnsiStringFromFile(fileName));
  // These values must be in the context before the text is expanded, so that the template's macros
  // can refer to them.
  context.SetValue("ZOLT_Portal", portal);
  context.SetValue("ZOLT_SkinPath", skin);
  context.SetValue("ZOLT_PictosPath", pictos);
  context.SetValue("ZOLT_ProgressBodyClass", context.GetValue("ZOLT_DisplayTabControl") == "1"
                                                 ? "ProgressBodyTabControl"
                                                 : "ProgressBody");
  // Only macro values are escaped; the template's own markup is written unchanged.
  request.WriteString(ExpandEscaped(text, &context, XMLUtils::XMLAttributeValue));
}

}  // namespace zolt
