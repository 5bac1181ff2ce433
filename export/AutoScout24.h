#pragma once
// The AutoScout24 CSV line: 92 fields of one vehicle record, each followed by a semicolon, then
// CR LF; equipment lists become 1/0 columns. Stateless and thread-safe.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fennix::AutoScout24 {

inline constexpr int kCsvFieldCount = 92;

// The text of a vehicle record's field, by element name (empty when the record has none).
using TFieldReader = std::function<std::string(std::string_view name)>;

// Empty for an empty list, "1" when `list` holds `abbreviation` enclosed in semicolons (letter
// case counts), else "0".
std::string EquipmentFlag(std::string_view list, std::string_view abbreviation);

// The text read as a whole number: leading blanks skipped, an optional sign, decimal digits (or
// hexadecimal ones after "$" or "0x"), up to the first other character; 0 when no digit leads.
// Digits that would take it past the 32-bit range are not read.
int64_t WholeNumber(std::string_view text);

// The names of the fields that CsvLine reads, each once.
const std::vector<std::string_view>& CsvFieldNames();

// The line of one vehicle, in UTF-8 (the file is written in the system code page).
// `hasPhotos` tells whether the vehicle has at least one photo link.
std::string CsvLine(const TFieldReader& field, std::string_view clientNumber, bool hasPhotos);

}  // namespace fennix::AutoScout24
