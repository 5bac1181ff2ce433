#pragma once
// Reading the culture and language documents: shared by the culture-aware formatting and
// parsing routines (XMLUtilsCulture.h). Names from outside (culture codes, language names,
// format names) reach the paths only as escaped literals or checked element names, so they
// never change what a path selects.

#include <string>
#include <string_view>

#include "Source/Core/XMLCursor.h"
#include "platform/os/DateTime.h"

namespace zolt::XMLUtils {

// The value Culture[Name="culture"]/element of CultureDoc (which must exist); empty when
// missing, also for an element that is no XML name (no element can carry it).
std::string CultureValue(std::string_view culture, std::string_view element);

// The language's element of LanguageDoc (which must exist); a cursor that selects nothing
// when there is none.
IXMLCursor::Ref LanguageElement(std::string_view language);

// The Name of entry id of a list of a language element ("ShortDayNames/Day", ...); empty when
// missing.
std::string LanguageName(const IXMLCursor& language, std::string_view list, int id);

// The Culture child that holds a named format: ShortDate, LongDate, ShortTime or LongTime.
std::string_view NamedFormatElement(platform::os::DateTimeTexts::Format which);

}  // namespace zolt::XMLUtils
