#pragma once
// Reading the culture and language documents: shared by the culture-aware formatting and
// parsing routines (XMLUtilsCulture.h).
//
// The documents (CultureDoc, LanguageDoc) are read once into immutable tables: every culture's
// values by element name, every language's month and day names. The tables of the current pair
// of documents are built on the first look-up after the documents are set (under a lock), then
// read by any number of threads at once without a lock; a look-up never evaluates a path, so a
// name from outside never changes what is read. Tables of a replaced pair stay valid for the
// process's life, so a reader holding them is never left with freed memory.

#include <array>
#include <string>
#include <string_view>

#include "platform/os/DateTime.h"

namespace zolt::XMLUtils {

// The month and day names of one language; an entry the document lacks is empty.
struct TLanguageNames {
  std::array<std::string, 12> ShortMonths, LongMonths;  // [0] is January
  std::array<std::string, 7> ShortDays, LongDays;       // [0] is Sunday

  // Name of month (1 to 12) or day of week (1 = Sunday to 7); empty out of range.
  const std::string& Month(int month, bool longName) const;
  const std::string& Day(int dayOfWeek, bool longName) const;
};

// The value Culture[Name="culture"]/element of CultureDoc (which must exist), as the first such
// element in document order holds it; empty when missing.
const std::string& CultureValue(std::string_view culture, std::string_view element);

// The names of the language's element of LanguageDoc (which must exist); names that are all
// empty when the document has no such element.
const TLanguageNames& LanguageNames(std::string_view language);

// The Culture child that holds a named format: ShortDate, LongDate, ShortTime or LongTime.
std::string_view NamedFormatElement(platform::os::DateTimeTexts::Format which);

}  // namespace zolt::XMLUtils
