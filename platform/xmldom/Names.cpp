#include "platform/xmldom/Names.h"

#include "platform/xmldom/Errors.h"
#include "platform/xmldom/LibXml.h"

namespace platform::xmldom::detail {

std::string CheckedName(std::string_view name, const char* what) {
  std::string qname(name);
  if (qname.empty() || qname.find('\0') != std::string::npos ||
      xmlValidateQName(Xml(qname), 0) != 0)
    throw EDOMError(std::string("\"") + qname + "\" is not a valid " + what + " name");
  return qname;
}

}  // namespace platform::xmldom::detail
