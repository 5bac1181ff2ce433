#pragma once
// Failures of the XML DOM layer: invalid names, edits the tree does not allow, XPath syntax,
// style sheets that do not compile or transformations that fail, files that cannot be written.
// Parse failures of a load are not raised here: a load returns its ParseError.

#include "platform/automation/Exceptions.h"

namespace platform::xmldom {

ZOLT_EXCEPTION_CLASS(EDOMError, zolt::Exception);

}  // namespace platform::xmldom
