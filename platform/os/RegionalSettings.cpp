/*
 * Builds date, time and number settings from the C library's locale data and keeps one shared copy
 * for the process. RegionalSettingsOfLocale starts from the struct's defaults and overwrites only
 * what an opened locale supplies, translating strftime patterns through FormatFromStrftime and
 * deriving the separators and the short time format from the result. CurrentRegionalSettings does
 * this on first use, under settingsLock, with locale names taken from the environment.
 * SetSystemRegionalSettings swaps in a new immutable object instead of changing the old one, so
 * pointers already handed out stay valid and unchanged.
 */
#include "platform/os/RegionalSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <mutex>
#include <type_traits>

#include "platform/automation/HandlePtr.h"
#include "platform/os/CodePage.h"
#include "platform/os/Environment.h"

namespace platform::os {
namespace {

using LocalePtr = automation::HandlePtr<std::remove_pointer_t<locale_t>, freelocale>;

// Covers variants such as C.UTF-8 too; these names keep the defaults of RegionalSettings instead
// of the C library's own texts.
bool IsCLocale(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.");
}

// Null both for the C locales and when newlocale fails, so callers have a single condition to
// test.
LocalePtr OpenLocale(int mask, std::string_view name) {
  if (IsCLocale(name)) return nullptr;
  return LocalePtr(newlocale(mask, std::string(name).c_str(), static_cast<locale_t>(0)));
}

// The locale name that setlocale(category, "") would choose.
std::string LocaleNameFor(const char* category) {
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    std::string value = GetEnvironmentVariable(variable);
    if (!value.empty()) return value;
  }
  return "C";
}

// Quotes literal text that contains letters, so that it is not read as format tokens.
void AppendLiteral(std::string& out, char c) {
  // The cast is needed: isalpha is undefined for negative values, which bytes from 0x80 up become
  // where char is signed.
  if (std::isalpha(static_cast<unsigned char>(c)))
    out.append("\"").append(1, c).append("\"");
  else
    out += c;
}

// A text of the locale in UTF-8; its codeset when it has another one.
std::string LocaleText(locale_t locale, nl_item item) {
  const std::string text = nl_langinfo_l(item, locale);
  const std::string codeset = nl_langinfo_l(CODESET, locale);
  // ANSI_X3.4-1968 is glibc's name for plain ASCII, which is already valid UTF-8.
  if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968") return text;
  try {
    return ToUtf8(text, codeset.c_str());
  } catch (const std::exception&) {
    return text;
  }
}

// The first character of a format that is neither a letter nor quoted text; empty for none.
std::string SeparatorOf(std::string_view format) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '"' || c == '\'') {
      // Jumps to the matching quote; an unclosed one ends the search with no separator.
      const size_t close = format.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (!std::isalpha(static_cast<unsigned char>(c))) {
      return std::string(1, c);
    }
  }
  return {};
}

// The long time format without its seconds (and the separator before them).
std::string WithoutSeconds(std::string format) {
  const size_t seconds = format.find("ss");
  if (seconds == std::string::npos) return format;
  size_t from = seconds;
  // Takes one preceding character along unless it is a letter: hh:nn:ss loses the three characters
  // from index 5 and becomes hh:nn.
  if (from > 0 && !std::isalpha(static_cast<unsigned char>(format[from - 1]))) --from;
  format.erase(from, seconds + 2 - from);
  return format;
}

bool IsFarEastLocale(std::string_view name) {
  return name.starts_with("ja") || name.starts_with("ko") || name.starts_with("zh");
}

void ReadTimeTexts(locale_t time, RegionalSettings& result) {
  const std::string date = FormatFromStrftime(nl_langinfo_l(D_FMT, time));
  const std::string clock = FormatFromStrftime(nl_langinfo_l(T_FMT, time));
  // An empty translation means the pattern has no equivalent, so the default stays. The derived
  // texts below must come after these two assignments, as they read the final formats.
  if (!date.empty()) result.ShortDateFormat = date;
  if (!clock.empty()) result.LongTimeFormat = clock;
  result.ShortTimeFormat = WithoutSeconds(result.LongTimeFormat);
  result.DateSeparatorText = SeparatorOf(result.ShortDateFormat);
  result.TimeSeparatorText = SeparatorOf(result.LongTimeFormat);
  result.TimeAMText = LocaleText(time, AM_STR);
  result.TimePMText = LocaleText(time, PM_STR);
  // Relies on the month items being consecutive constants, as the day items below are, with
  // ABDAY_1 for Sunday.
  for (int i = 0; i < 12; ++i) {
    result.ShortMonthNames[i] = LocaleText(time, ABMON_1 + i);
    result.LongMonthNames[i] = LocaleText(time, MON_1 + i);
  }
  for (int i = 0; i < 7; ++i) {
    result.ShortDayNames[i] = LocaleText(time, ABDAY_1 + i);
    result.LongDayNames[i] = LocaleText(time, DAY_1 + i);
  }
}

// Guards the pointer only; the object behind it is const and is read without the lock.
std::mutex settingsLock;
std::shared_ptr<const RegionalSettings> settings;

}  // namespace

std::string FormatFromStrftime(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      AppendLiteral(out, pattern[i]);
      continue;
    }
    if (++i == pattern.size()) return {};
    switch (pattern[i]) {
      case 'd':
        out += "dd";
        break;
      case 'e':
        out += "d";
        break;
      case 'm':
        out += "mm";
        break;
      case 'y':
        out += "yy";
        break;
      case 'Y':
        out += "yyyy";
        break;
      case 'H':
        out += "hh";
        break;
      case 'M':
        // Minutes are nn because mm already stands for the month.
        out += "nn";
        break;
      case 'S':
        out += "ss";
        break;
      case 'D':
        out += "mm/dd/yy";
        break;
      case 'T':
        out += "hh:nn:ss";
        break;
      case 'F':
        out += "yyyy-mm-dd";
        break;
      case 'R':
        out += "hh:nn";
        break;
      case '%':
        out += '%';
        break;
      default:
        // One unknown conversion discards the whole pattern, so ReadTimeTexts falls back to a
        // complete default format and never to a partial one.
        return {};
    }
  }
  return out;
}

RegionalSettings RegionalSettingsOfLocale(std::string_view timeLocale,
                                          std::string_view numericLocale) {
  RegionalSettings result;
  if (LocalePtr time = OpenLocale(LC_TIME_MASK, timeLocale)) {
    ReadTimeTexts(time.get(), result);
    result.FarEast = IsFarEastLocale(timeLocale);
  }
  if (LocalePtr numeric = OpenLocale(LC_NUMERIC_MASK, numericLocale)) {
    const std::string decimal = nl_langinfo_l(RADIXCHAR, numeric.get());
    const std::string thousands = nl_langinfo_l(THOUSEP, numeric.get());
    if (!decimal.empty()) result.DecimalSeparator = decimal;
    if (!thousands.empty()) result.ThousandSeparator = thousands;
  }
  return result;
}

std::string RegionalSettings::NamedFormat(Format which) const {
  switch (which) {
    case Format::ShortDate:
      return ShortDateFormat;
    case Format::LongDate:
      return LongDateFormat;
    case Format::ShortTime:
      return ShortTimeFormat;
    case Format::LongTime:
      return LongTimeFormat;
  }
  return {};
}

std::shared_ptr<const RegionalSettings> CurrentRegionalSettings() {
  std::lock_guard lock(settingsLock);
  // The locale is read while the lock is held, so concurrent first callers get the same object.
  // After an earlier SetSystemRegionalSettings the environment is not consulted.
  if (!settings)
    settings = std::make_shared<const RegionalSettings>(
        RegionalSettingsOfLocale(LocaleNameFor("LC_TIME"), LocaleNameFor("LC_NUMERIC")));
  return settings;
}

RegionalSettings SystemRegionalSettings() { return *CurrentRegionalSettings(); }

void SetSystemRegionalSettings(RegionalSettings value) {
  auto pinned = std::make_shared<const RegionalSettings>(std::move(value));
  std::lock_guard lock(settingsLock);
  settings = std::move(pinned);
}

}  // namespace platform::os
