#pragma once
// The file names of the file instructions, resolved so that a value from a request never leads
// outside the folder the gram's author chose.
//
// Resolve expands each {$Name} macro of a FileName property from the context, else InitParams,
// else Aliases. A value from the configuration (InitParams, Aliases) may be a path; a value from
// the context must be a plain name: no '/', '\', ':' or control character, not "." or "..".
// The result ('\' read as '/') is joined to the gram's folder when relative. With a hash level
// above 0 one hashed folder goes in before the last part: that part without its extension read
// as a decimal number N (other than -1) puts it into the folder N mod HashMod beside it, so
// 123.xml in /data/ becomes /data/23/123.xml with HashMod 100. A name with a context macro must
// then stay, with the links of its existing part resolved, inside the folder written before the
// first such macro (joined to the gram's folder when relative); a name without one is used as
// written. Otherwise Resolve raises outsideMessage. A name that expands to nothing stays empty. A
// hash modulus of 0 raises EDivByZero "Division by zero".
//
// Pure except for reading the context, the configuration and the file system's links.

#include <string>
#include <string_view>

#include "platform/automation/Exceptions.h"

namespace zolt {

class IXMLContext;

// An integer division or modulus by zero.
ZOLT_EXCEPTION_CLASS(EDivByZero, Exception);

namespace FilePaths {

struct THashing {
  int Level = 0;  // above 0: one hashed folder
  int Mod = 100;
};

std::string Resolve(std::string_view fileName, IXMLContext* context, std::string_view gramFolder,
                    const THashing& hashing, const std::string& outsideMessage);

// Whether a context value may stand in a file name: a plain name, or empty.
bool IsPlainName(std::string_view value);

// name with its hashed folder (see above); unchanged when its last part is no number.
std::string Hashed(const std::string& name, int hashMod);

}  // namespace FilePaths
}  // namespace zolt
