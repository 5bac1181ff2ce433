/*
 * Turns date, time and number values into text in the style of a request's culture, falling back
 * to the process settings where the culture has nothing to offer. A date call first settles on a
 * pattern, then FormatDateTimeCulture hands it to the platform's pattern engine together with a
 * CultureTexts, which the engine asks for names, separators and named formats. Numbers take a
 * shorter path: only the two separators are chosen before the platform formats the value. Nothing
 * here keeps state between calls; the regional settings are fetched anew in each function that
 * needs them.
 */
#include "Source/Core/XMLUtilsCulture.h"

#include <cmath>

#include "Source/Core/WideText.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsCultureDocs.h"
#include "platform/os/CodePage.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"
#include "platform/os/Unicode.h"

namespace zolt::XMLUtils {
namespace {

using platform::os::RegionalSettings;
using platform::os::SameUnicodeText;

// trunc rounds toward zero, so this also holds before the epoch: -1.25 leaves -0.25, which is not
// 0.
bool HasTimeOfDay(TDateTime value) { return value - std::trunc(value) != 0; }

// The texts of the pattern engine for one culture and language.
class CultureTexts : public platform::os::DateTimeTexts {
 public:
  CultureTexts(std::string_view culture, const TLanguageNames* names,
               const RegionalSettings& process)
      : culture_(culture), names_(names), process_(process) {}

  std::string NamedFormat(Format which) const override {
    return CulturePattern(culture_, NamedFormatElement(which));
  }
  // Only a null names_ falls back to the process names; a language that lacks the entry gives an
  // empty name.
  std::string MonthName(int month, bool longName) const override {
    return names_ ? names_->Month(month, longName) : process_.MonthName(month, longName);
  }
  std::string DayName(int dayOfWeek, bool longName) const override {
    return names_ ? names_->Day(dayOfWeek, longName) : process_.DayName(dayOfWeek, longName);
  }
  std::string DateSeparator() const override { return process_.DateSeparator(); }
  std::string TimeSeparator() const override { return process_.TimeSeparator(); }
  std::string TimeAMString() const override { return process_.TimeAMString(); }
  std::string TimePMString() const override { return process_.TimePMString(); }

 private:
  std::string culture_;
  // Not owned; null selects the process names.
  const TLanguageNames* names_;
  // Held by reference, so the settings must outlive this object.
  const RegionalSettings& process_;
};

// The request's culture for formatting: ZOLT_Culture, EN when empty.
std::string FormattingCulture(IXMLRequest& request) {
  std::string culture = request.Context()->GetValue("ZOLT_Culture");
  return culture.empty() ? "EN" : culture;
}

}  // namespace

std::string FormatCultureDateTime(IXMLRequest* request, std::string_view formatName,
                                  TDateTime value) {
  if (value == 0) return {};
  // The null names and empty culture make CultureTexts answer from the process settings
  // throughout.
  if (!CultureDoc || !request)
    return FormatDateTimeCulture(DefaultDateTimePattern(formatName, value), nullptr, {}, value);
  const std::string culture = FormattingCulture(*request);
  std::string language = request->Context()->GetValue("ZOLT_Language");
  if (language.empty()) language = "ENGLISH";
  // LanguageNames needs the document to exist, hence the check.
  const TLanguageNames* names = LanguageDoc ? &LanguageNames(language) : nullptr;

  std::string name(formatName);
  // Done before the look-up, so 45000.0 as ShortDateTime uses the culture's own ShortDate, while
  // 45000.5 keeps looking for ShortDateTime.
  if (!HasTimeOfDay(value)) {
    if (SameUnicodeText(name, "ShortDateTime")) name = "ShortDate";
    if (SameUnicodeText(name, "LongDateTime")) name = "LongDate";
  }
  std::string pattern;
  // "dd/mm/yyyy" is taken as a pattern at once; "yyyy-mm-dd" is first looked up as an element name
  // and, when not found, comes back unchanged from DefaultDateTimePattern.
  if (name.find_first_of(":/") != std::string::npos)
    pattern = name;
  else if (!name.empty())
    pattern = CultureValue(culture, name);
  if (pattern.empty()) pattern = DefaultDateTimePattern(name, value);
  return FormatDateTimeCulture(pattern, names, culture, value);
}

std::string FormatDateTimeCulture(std::string_view pattern, const TLanguageNames* names,
                                  std::string_view culture, TDateTime value) {
  const std::string ansiPattern =
      platform::os::AnsiToUtf8(platform::os::Utf8ToAnsi(pattern.empty() ? "c" : pattern));
  // This local keeps the settings alive while the engine calls back into CultureTexts.
  const auto process = platform::os::CurrentRegionalSettings();
  return platform::os::FormatDateTime(ansiPattern, value, CultureTexts(culture, names, *process));
}

std::string DefaultDateTimePattern(std::string_view formatName, TDateTime value) {
  const auto s = platform::os::CurrentRegionalSettings();
  const bool time = HasTimeOfDay(value);
  // The references and pointers lead into s, which must live as long as the table.
  struct Named {
    std::string_view name;
    const std::string& date;
    const std::string* clock;  // none: the date alone
  };
  const Named table[] = {
      {"ShortDate", s->ShortDateFormat, nullptr},
      {"LongDate", s->LongDateFormat, nullptr},
      {"ShortTime", s->ShortTimeFormat, nullptr},
      {"LongTime", s->LongTimeFormat, nullptr},
      {"ShortDateTime", s->ShortDateFormat, time ? &s->LongTimeFormat : nullptr},
      {"ShortDateShortTime", s->ShortDateFormat, &s->ShortTimeFormat},
      {"ShortDateLongTime", s->ShortDateFormat, &s->LongTimeFormat},
      {"LongDateTime", s->LongDateFormat, time ? &s->ShortTimeFormat : nullptr},
      {"LongDateShortTime", s->LongDateFormat, &s->ShortTimeFormat},
      {"LongDateLongTime", s->LongDateFormat, &s->LongTimeFormat},
  };
  for (const Named& n : table)
    if (SameUnicodeText(formatName, n.name)) return n.clock ? n.date + " " + *n.clock : n.date;
  return std::string(formatName);
}

std::string CulturePattern(std::string_view culture, std::string_view element) {
  // An element missing here gives an empty text, not the process pattern.
  if (CultureDoc && !culture.empty()) return CultureValue(culture, element);
  const auto s = platform::os::CurrentRegionalSettings();
  if (SameUnicodeText(element, "ShortDate")) return s->ShortDateFormat;
  if (SameUnicodeText(element, "LongDate")) return s->LongDateFormat;
  if (SameUnicodeText(element, "ShortTime")) return s->ShortTimeFormat;
  if (SameUnicodeText(element, "LongTime")) return s->LongTimeFormat;
  return {};
}

std::string FormatCultureFloat(IXMLRequest* request, std::string_view format, double value) {
  const auto process = platform::os::CurrentRegionalSettings();
  // Each separator starts as the process one and is replaced on its own.
  platform::os::NumberSeparators separators{process->DecimalSeparator, process->ThousandSeparator};
  if (CultureDoc && request) {
    const std::string culture = FormattingCulture(*request);
    const std::string decimal = CultureValue(culture, "DecimalSeparator");
    std::string thousand = CultureValue(culture, "ThousandSeparator");
    // A culture without this element therefore groups with spaces, even where its decimal
    // separator falls back to the process one.
    if (thousand.empty()) thousand = " ";
    if (WideLength(decimal) == 1) separators.Decimal = decimal;
    if (WideLength(thousand) == 1) separators.Thousand = thousand;
  }
  // Without a format only the decimal separator matters; the thousand separator is not used.
  return format.empty() ? platform::os::FloatToStr(value, separators.Decimal)
                        : platform::os::FormatFloat(format, value, separators);
}

}  // namespace zolt::XMLUtils
