/*
 * Keeps the interface descriptions in one compile-time array and serves it whole or one entry at a
 * time. Both functions hand out views of or pointers into that same static array, so a result
 * stays valid for the whole program and the caller frees nothing. A plain extension's first slot
 * is one past its base's last: IXMLContext ends at 26, IXMLContext2 takes 27 to 36 and
 * IXMLContext3 starts at 37. Adding a method to a base therefore means renumbering its extensions.
 */
#include "Source/Core/InterfaceTable.h"

#include <array>

#include "platform/os/AsciiCase.h"

namespace zolt {
namespace {

using enum TInterfaceKind;

// clang-format off
constexpr std::array<TInterfaceInfo, 16> kInterfaces{{
    {"IXMLContext",       "DidUVA_TLB",  "{18537E02-2B5A-11D5-88C0-0060087D03E0}",  "IDispatch",       Dual,  7, 26},
    {"IXMLCursor",        "DidUVA_TLB",  "{18537E03-2B5A-11D5-88C0-0060087D03E0}",  "IDispatch",       Dual,  7, 38},
    {"IXSLProc",          "DidUVA_TLB",  "{18537E04-2B5A-11D5-88C0-0060087D03E0}",  "IDispatch",       Dual,  7, 10},
    {"IXMLRequest",       "DidUVA_TLB",  "{18537E07-2B5A-11D5-88C0-0060087D03E0}",  "IDispatch",       Dual,  7, 41},
    {"IXMLCollection",    "DidUVA_TLB",  "{18537E08-2B5A-11D5-88C0-0060087D03E0}",  "IDispatch",       Dual,  7, 34},
    {"IXMLService",       "DidUVA_TLB",  "{18537E0B-2B5A-11D5-88C0-0060087D03E0}",  "IDispatch",       Dual,  7, 13},
    {"IXMLGram",          "DidUVA_TLB",  "{18537E0C-2B5A-11D5-88C0-0060087D03E0}",  "IDispatch",       Dual,  7, 15},
    {"IXMLInstruction",   "DidUVA_TLB",  "{18537E0D-2B5A-11D5-88C0-0060087D03E0}",  "IDispatch",       Dual,  7, 14},
    {"ISoapOperation",    "DidUVA_TLB",  "{A7F39C60-5F85-11D5-88CF-0060087D03E0}",  "IDispatch",       Dual,  7, 43},
    {"IXMLContext2",      "StdZOLT",     "{1FBF2D9C-F88C-4AF7-9935-1F02AEF02CA4}",  "IXMLContext",     Plain, 27, 36},
    {"IXMLContext3",      "StdZOLT",     "{A1B19C95-04BA-4DC7-B68A-B64ECEE6CED5}",  "IXMLContext2",    Plain, 37, 40},
    {"IXMLRequest2",      "StdZOLT",     "{4202FC25-C5A6-4876-A669-D1C3011B6884}",  "IXMLRequest",     Plain, 42, 113},
    {"IDispatchAdapter",  "StdZOLT",     "{7648EB37-4CFA-11D5-88CD-0060087D03E0}",  "IUnknown",        Plain, 3, 6},
    {"IXMLCollection2",   "StdZOLT",     "{5B326E51-4EB3-11D5-88CE-0060087D03E0}",  "IXMLCollection",  Plain, 35, 79},
    {"IXMLGram2",         "StdZOLT",     "{5B326E52-4EB3-11D5-88CE-0060087D03E0}",  "IXMLGram",        Plain, 16, 29},
    {"IBuffer",           "XMLClasses",  "{3226CCA5-EF5D-4BE1-9982-15ED20D67EF6}",  "IUnknown",        Plain, 3, 26},
}};
// clang-format on

}  // namespace

std::span<const TInterfaceInfo> InterfaceTable() { return kInterfaces; }

// The scan is linear over sixteen entries and returns the first match. A name must match exactly,
// case included, while an identifier is compared with its braces but without regard to ASCII case,
// so "{3226cca5-ef5d-4be1-9982-15ed20d67ef6}" finds IBuffer and "ibuffer" gives null.
const TInterfaceInfo* FindInterface(std::string_view key) {
  for (const TInterfaceInfo& info : kInterfaces)
    if (info.Name == key || platform::os::SameAsciiText(info.Identifier, key)) return &info;
  return nullptr;
}

}  // namespace zolt
