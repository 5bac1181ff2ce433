#pragma once
// Dates, times and numbers written and read by the culture and language of the request: the
// context values ZOLT_Culture (EN when empty) and ZOLT_Language (ENGLISH when empty) name an
// entry of the process-wide culture and language documents. Without the documents, or without
// a request, the system's regional settings apply.
//
// The culture document's top element holds Culture elements (children Name, ShortDate,
// LongDate, ShortTime, LongTime, DecimalSeparator, ThousandSeparator, DateSeparator,
// TimeSeparator, and any named format); the language document's top element holds one element
// per language with ShortMonthNames/Month, LongMonthNames/Month, ShortDayNames/Day and
// LongDayNames/Day entries (children ID and Name; days from 1 = Sunday).
//
// Any thread may format and parse at the same time: a culture's separators apply to the one
// call and never change the process settings, and the documents (CultureDoc and LanguageDoc,
// XMLGlobals.h; read-only once set) are read through immutable tables (XMLUtilsCultureDocs.h),
// so no look-up takes a lock once they are built.

#include <string>
#include <string_view>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsCultureDocs.h"
#include "platform/automation/Ref.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"

namespace zolt {

class IXMLRequest;

namespace XMLUtils {

using platform::os::TDateTime;

// Formatting.

// Value formatted for the request's culture and language. formatName is a named format of the
// culture (ShortDate, LongDate, ShortTime, LongTime, ShortDateTime, ..., or any element of the
// Culture), or a pattern itself when it holds ':' or '/' or names nothing. ShortDateTime and
// LongDateTime of a value without time of day are ShortDate and LongDate. A value of exactly 0
// gives the empty text. Document failures pass to the caller.
std::string FormatCultureDateTime(IXMLRequest* request, std::string_view formatName,
                                  TDateTime value);

// The pattern engine (platform::os::FormatDateTime) with the day and month names of a
// language (the process names without one; empty names for entries it lacks) and the named
// formats of culture (CulturePattern); the separators and AM/PM texts are the process ones. An
// empty pattern stands for "c". The pattern is read as text of the system code page
// (characters it lacks become '?').
std::string FormatDateTimeCulture(std::string_view pattern, const TLanguageNames* names,
                                  std::string_view culture, TDateTime value);

// The process-default pattern of a named format (compared without regard to case): ShortDate,
// LongDate, ShortTime, LongTime; ShortDateTime (short date and long time, the time only when
// value has one), ShortDateShortTime, ShortDateLongTime, LongDateTime (long date and short
// time, the time only when value has one), LongDateShortTime, LongDateLongTime; any other text
// is the pattern itself.
std::string DefaultDateTimePattern(std::string_view formatName, TDateTime value);

// The culture's ShortDate, LongDate, ShortTime or LongTime pattern (empty when the element is
// missing) while the culture document exists and culture is not empty; otherwise the process
// default of that pattern.
std::string CulturePattern(std::string_view culture, std::string_view element);

// value formatted by a format with one floating-point argument (platform::os::FormatFloat;
// the general conversion for an empty format), with the culture's decimal and thousand
// separators when each is exactly one character (an empty thousand separator is a space),
// else the process ones.
std::string FormatCultureFloat(IXMLRequest* request, std::string_view format, double value);

// Parsing. None of these fails: what cannot be read gives the caller's default.

// Text read with the culture's short date pattern and its date and time separators (the first
// character of each; '/' and ':' when empty). Without a request, the culture document or a
// ZOLT_Culture value: the process short date pattern with '/' and ':'.
TDateTime StrToCultureDateTime(IXMLRequest* request, std::string_view text, TDateTime defaultValue,
                               const platform::os::Clock& wallClock = platform::os::SystemClock());

// The decimal separator that request's numbers are read with: the culture's (when exactly one
// character; else, and without a request, the document or ZOLT_Culture, the process one).
std::string ReadingDecimalSeparator(IXMLRequest* request);

// Text as one decimal number with ReadingDecimalSeparator. Thousand separators are not
// accepted.
double StrToCultureFloat(IXMLRequest* request, std::string_view text, double defaultValue);

// The lenient scanner: a date, then a time, each optional, blanks (spaces) allowed between the
// parts; characters after them are ignored.
// - Date: the order comes from the first D (day-month-year), M (month-day-year), Y or E
//   (year-month-day) of datePattern, month-day-year without one; numbers take at most four
//   digits; without a third number the year is the current one; a year of one or two digits
//   lands in the hundred years from 50 years before the current year. Years 1 to 9999.
// - Time: hour, then minutes, seconds (timeSeparator) and milliseconds (the process decimal
//   separator), with an AM/PM marker (the process texts or the words AM and PM, any case)
//   before or after; with a marker the hour is 1 to 12.
// A text that starts like a date (a number and the date separator) but holds no valid date
// gives the default; one that does not is read from its start for a time alone.
TDateTime ParseDateTime(std::string_view text, std::string_view datePattern,
                        std::string_view dateSeparator, std::string_view timeSeparator,
                        TDateTime defaultValue,
                        const platform::os::Clock& wallClock = platform::os::SystemClock());

// A time alone, with the process time separator, that takes the whole text.
TDateTime StrToTimeW(std::string_view text, TDateTime defaultValue);

// A number with the process decimal separator.
double StrToFloatW(std::string_view text, double defaultValue);

}  // namespace XMLUtils
}  // namespace zolt
