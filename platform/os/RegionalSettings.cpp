#include "platform/os/RegionalSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/os/Environment.h"

namespace platform::os {
namespace {

struct LocaleFree {
  void operator()(locale_t l) const { freelocale(l); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

bool IsCLocale(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.");
}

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
  if (std::isalpha(static_cast<unsigned char>(c)))
    out.append("\"").append(1, c).append("\"");
  else
    out += c;
}

std::mutex settingsLock;
std::optional<RegionalSettings> settings;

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
        return {};
    }
  }
  return out;
}

RegionalSettings RegionalSettingsOfLocale(std::string_view timeLocale,
                                          std::string_view numericLocale) {
  RegionalSettings result;
  if (LocalePtr time = OpenLocale(LC_TIME_MASK, timeLocale)) {
    const std::string date = FormatFromStrftime(nl_langinfo_l(D_FMT, time.get()));
    const std::string clock = FormatFromStrftime(nl_langinfo_l(T_FMT, time.get()));
    if (!date.empty()) result.ShortDateFormat = date;
    if (!clock.empty()) result.LongTimeFormat = clock;
  }
  if (LocalePtr numeric = OpenLocale(LC_NUMERIC_MASK, numericLocale)) {
    const std::string decimal = nl_langinfo_l(RADIXCHAR, numeric.get());
    const std::string thousands = nl_langinfo_l(THOUSEP, numeric.get());
    if (!decimal.empty()) result.DecimalSeparator = decimal;
    if (!thousands.empty()) result.ThousandSeparator = thousands;
  }
  return result;
}

RegionalSettings SystemRegionalSettings() {
  std::lock_guard lock(settingsLock);
  if (!settings)
    settings = RegionalSettingsOfLocale(LocaleNameFor("LC_TIME"), LocaleNameFor("LC_NUMERIC"));
  return *settings;
}

void SetSystemRegionalSettings(RegionalSettings value) {
  std::lock_guard lock(settingsLock);
  settings = std::move(value);
}

}  // namespace platform::os
