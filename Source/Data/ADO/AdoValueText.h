#pragma once
// Values of the ADO driver as text, by the platform's variant rules and the system's regional
// settings: field values read into text, and parameter values read from text by the
// parameter's ADO type. Pure functions, safe on any thread.

#include <string>

#include "platform/ado/Provider.h"
#include "platform/os/RegionalSettings.h"

namespace zolt::Ado {

// A value as text: empty for null, numbers with the decimal separator, dates in the short date
// format followed by the long time unless the time is midnight, booleans True and False.
std::string VariantText(const platform::ado::Variant& value,
                        const platform::os::RegionalSettings& settings);

// The text of a field's value in the current row of an open record set, or at its end (eof):
// a numeric field without a value reads "0", a date field holding the zero date reads empty.
std::string FieldText(const platform::ado::DataTypeEnum type, const platform::ado::Variant* value,
                      const platform::os::RegionalSettings& settings);

// Whether a parameter of the type takes the text as it is (the types ParamValue reads are
// whole and floating numbers, currency and dates).
bool TakesText(platform::ado::DataTypeEnum type);

// The value a parameter of `type` takes from `text`: whole and floating numbers, currency and
// dates read from the text (numbers 0 and dates null from empty text), every other type the
// text itself. A text that does not read raises "Param[<name>] value [<text>] is not a valid
// <what>", which shows the text unless the parameter `name` is a secret.
platform::ado::Variant ParamValue(platform::ado::DataTypeEnum type, const std::string& name,
                                  const std::string& text,
                                  const platform::os::RegionalSettings& settings);

// A whole number of seconds or settings given as text; fallback when the text is none.
int IntegerOr(const std::string& text, int fallback);

}  // namespace zolt::Ado
