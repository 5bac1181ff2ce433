#pragma once
// Internal to platform/xmldom: parses a file or a text into a new libxml2 document whose names
// live in `dict`, leaving out most text made only of white space (Document drops the rest).

#include <string>
#include <string_view>

#include "platform/xmldom/LibXml.h"
#include "platform/xmldom/ParseError.h"

namespace platform::xmldom::detail {

struct ParseResult {
  DocPtr doc;  // null when the parse failed
  ParseError error;
};

ParseResult ParseFile(const std::string& path, xmlDict* dict);
ParseResult ParseText(std::string_view text, xmlDict* dict);

}  // namespace platform::xmldom::detail
