#include "platform/xmldom/Names.h"

#include "platform/os/Unicode.h"
#include "platform/xmldom/Errors.h"
#include "platform/xmldom/LibXml.h"

namespace platform::xmldom::detail {

namespace {

// libxml2's name check takes an ill-formed byte for the end of the name (and reports it on
// standard error), so such names are refused before it.
bool IsWellFormedUtf8(std::string_view text) {
  bool wellFormed = true;
  platform::os::ForEachCodePoint(text, [&](size_t, size_t, int32_t c) {
    wellFormed = c >= 0;
    return wellFormed;
  });
  return wellFormed;
}

}  // namespace

std::string CheckedName(std::string_view name, const char* what) {
  std::string qname(name);
  if (qname.empty() || qname.find('\0') != std::string::npos || !IsWellFormedUtf8(qname) ||
      xmlValidateQName(Xml(qname), 0) != 0)
    throw EDOMError(std::string("\"") + qname + "\" is not a valid " + what + " name");
  return qname;
}

}  // namespace platform::xmldom::detail
