#pragma once
// The table of the framework's automation interfaces: each interface's identifier, its base,
// whether it is dual (a status-code method table answered by name through dispatch) or plain,
// and the slots of its own methods. The dispatch side uses it to answer an interface by
// identifier and to lay out a method table; the C++ declarations are abstract classes beside
// their implementations (IBuffer in XMLClassesBuffer.h, ...).
//
// Slots 0 to 2 are the reference-counting methods of IUnknown; a dispatch interface adds the four
// dispatch methods in slots 3 to 6. A plain extension continues the slots of its base. The table
// is constant data, safe to read from any thread.

#include <span>
#include <string_view>

namespace zolt {

enum class TInterfaceKind { Dual, Plain };

struct TInterfaceInfo {
  std::string_view Name;        // IXMLCursor
  std::string_view Unit;        // the declaring unit: DidUVA_TLB, StdZOLT or XMLClasses
  std::string_view Identifier;  // {18537E03-2B5A-11D5-88C0-0060087D03E0}
  std::string_view Base;        // IUnknown, IDispatch or the extended interface
  TInterfaceKind Kind;
  int FirstSlot, LastSlot;  // the interface's own methods
};

// Every interface, in declaration order.
std::span<const TInterfaceInfo> InterfaceTable();

// The entry whose Name, or whose Identifier (compared without regard to case), is key; null
// when there is none.
const TInterfaceInfo* FindInterface(std::string_view key);

}  // namespace zolt
