/*
 * Lets scripts call the methods of six C++ interfaces by name. A function for each interface owns
 * one table of entries, and the definitions at the end route that interface's FindMember, Members
 * and Invoke to it. A call travels from Invoke through a lower-cased lookup to the entry, whose
 * function pointer converts the arguments, runs the C++ method on the given object and wraps the
 * result. The tables are the only state: the first use of an interface builds its table, which is
 * const from then on.
 */
#include "Source/Core/XMLDispatch.h"

#include <cstdint>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLInstructionIntf.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsSoap.h"

namespace zolt {

using platform::automation::TDispatchMember;
using platform::automation::TInvokeKind;
using platform::automation::TVariant;
using XMLDispatch::Bind;
using XMLDispatch::TDispatchTable;

namespace {

// Uses the method's name twice, as the member pointer that Bind compiles against and as the text
// scripts look up, so renaming the C++ method renames it for scripts too. Bind takes the argument
// count from the signature; default arguments are no part of that type, so a script has to pass
// every parameter. An overloaded name does not compile here, since nothing tells which overload is
// meant.
#define ZOLT_METHOD(Intf, Name) Bind<&Intf::Name>(#Name)

const TDispatchTable<IXMLContext>& ContextTable() {
// Each table function binds M to its own interface, so the #undef after the table has to stay or
// the next #define M would clash with this one.
#define M(Name) ZOLT_METHOD(IXMLContext, Name)
  // A local static is built on the first call, so it does not depend on the initialization order
  // of other units, and threads that arrive together wait for one construction. Reading and
  // writing are separate entries because Invoke refuses a property put: assigning to Text raises
  // "IXMLContext.Text - a method cannot be assigned", so a script calls SetText.
  static const TDispatchTable<IXMLContext> table(
      "IXMLContext",
      {M(Assign),
       M(Merge),
       M(Clear),
       M(Clone),
       M(GetName),
       // The address of the map object, for framework code that needs the object.
       {"HashMap", 0,
        [](IXMLContext& self, const std::vector<TVariant>&) -> TVariant {
          // Written by hand because a bound entry would pass the pointer itself to TVariant. A
          // double holds whole numbers exactly up to 2 to the 53rd, so an address below that
          // converts back unchanged. The number holds no reference and keeps nothing alive. The
          // entry's literal 0 is its argument count: one argument gives "IXMLContext.HashMap -
          // Invalid number of parameters: 0 expected, 1 given".
          return static_cast<double>(reinterpret_cast<std::uintptr_t>(self.HashMap()));
        }},
       M(GetValue),
       M(GetValueFromIndex),
       M(AsXML),
       M(IndexOf),
       M(SetValue),
       M(CommaText),
       M(SetCommaText),
       M(Count),
       M(Text),
       M(SetText),
       M(GetValues),
       M(SetValues),
       M(GetCursor),
       M(SetCursor)});
#undef M
  return table;
}

const TDispatchTable<IXMLCursor>& CursorTable() {
#define M(Name) ZOLT_METHOD(IXMLCursor, Name)
  // Eof is bound by hand so that it is listed as EOF, a spelling that C's standard headers define
  // as a macro. Lookup lower-cases both "Eof" and "EOF" to "eof", so the literal decides only how
  // the member appears in listings and error texts.
  static const TDispatchTable<IXMLCursor> table("IXMLCursor", {M(AppendChild),
                                                               M(AppendXMLCursor),
                                                               M(ParentXML),
                                                               M(Count),
                                                               M(Delete),
                                                               M(RootCursor),
                                                               Bind<&IXMLCursor::Eof>("EOF"),
                                                               M(First),
                                                               M(NodeName),
                                                               M(GetValue),
                                                               M(InsertBefore),
                                                               M(InsertAfter),
                                                               M(Last),
                                                               M(Load),
                                                               M(LoadXML),
                                                               M(MoveTo),
                                                               M(Next),
                                                               M(RecNo),
                                                               M(ReplaceWithXMLCursor),
                                                               M(Save),
                                                               M(Select),
                                                               M(SetAttribute),
                                                               M(SetValue),
                                                               M(SetCDATA),
                                                               M(XML),
                                                               M(GetValues),
                                                               M(SetValues),
                                                               M(PrettyXML),
                                                               M(PrependChild),
                                                               M(AddChild)});
#undef M
  return table;
}

const TDispatchTable<IXMLRequest>& RequestTable() {
#define M(Name) ZOLT_METHOD(IXMLRequest, Name)
  // A method can stand here only if TArg knows each of its decayed parameter types: std::string,
  // std::string_view, int, bool, double, a pointer or a Ref. Another type fails to compile, as the
  // general TArg is only declared. A method that returns nothing answers with an empty TVariant.
  static const TDispatchTable<IXMLRequest> table("IXMLRequest", {M(SetCookie),
                                                                 M(CheckSupervisor),
                                                                 M(CallStack),
                                                                 M(GetCookie),
                                                                 M(LogXML),
                                                                 M(GetUploadedFile),
                                                                 M(UploadedFileCount),
                                                                 M(GetUploadedFileName),
                                                                 M(InsertLogError),
                                                                 M(Killed),
                                                                 M(Kill),
                                                                 M(LogError),
                                                                 M(RestoreContext),
                                                                 M(SaveContext),
                                                                 M(Redirect),
                                                                 M(SetContent),
                                                                 M(SetContentType),
                                                                 M(SetCookieValue),
                                                                 M(SetCustomHeader),
                                                                 M(SetDate),
                                                                 M(SetExpires),
                                                                 M(SendResponse),
                                                                 M(Stack),
                                                                 M(Unstack),
                                                                 M(WriteString),
                                                                 M(Context),
                                                                 M(RaiseError),
                                                                 M(ErrorCode),
                                                                 M(ClearErrors),
                                                                 M(OutputDoc),
                                                                 M(Session),
                                                                 M(ProfileDoc),
                                                                 M(SaveUploadedFile),
                                                                 M(ClearUploadedFiles),
                                                                 M(StreamFile),
                                                                 M(ProfileDoc)});
#undef M
  return table;
}

const TDispatchTable<IXMLInstruction>& InstructionTable() {
#define M(Name) ZOLT_METHOD(IXMLInstruction, Name)
  // Through this table a script can change only the skip setting; the other values have a Get
  // entry and no Set entry.
  static const TDispatchTable<IXMLInstruction> table(
      "IXMLInstruction",
      {M(GetName), M(GetOperation), M(GetPreserveContext), M(GetSkip), M(SetSkip)});
#undef M
  return table;
}

const TDispatchTable<IXSLProc>& XSLProcTable() {
#define M(Name) ZOLT_METHOD(IXSLProc, Name)
  // The quoted interface name serves only the error texts, as in "IXSLProc.Load - ", and the
  // compiler does not check it against the class.
  static const TDispatchTable<IXSLProc> table("IXSLProc",
                                              {M(IsUpToDate), M(Load), M(Process), M(LoadXML)});
#undef M
  return table;
}

const TDispatchTable<ISoapOperation>& SoapOperationTable() {
#define M(Name) ZOLT_METHOD(ISoapOperation, Name)
  // An entry's position shows only in the order of Members; calls go through the index, so moving
  // an entry does not affect them. An object passed for an interface pointer is held in a Ref
  // until the method returns, and an empty or null value arrives as a null pointer.
  static const TDispatchTable<ISoapOperation> table("ISoapOperation",
                                                    {M(Close),
                                                     M(Execute),
                                                     M(FieldCount),
                                                     M(First),
                                                     M(GetFieldName),
                                                     M(GetFieldValue),
                                                     M(GetParamName),
                                                     M(GetValue),
                                                     M(Next),
                                                     M(Open),
                                                     M(ParamCount),
                                                     M(Prepare),
                                                     M(Prepared),
                                                     M(SetParamAsString),
                                                     M(Unprepare),
                                                     M(GetInputMessage),
                                                     M(GetKeepNamespaces),
                                                     M(SetKeepNamespaces),
                                                     M(GetMessageName),
                                                     M(SetMessageName),
                                                     M(GetOutputMessage),
                                                     M(GetPassword),
                                                     M(SetPassword),
                                                     M(GetResponse),
                                                     M(GetSoapAction),
                                                     M(SetSoapAction),
                                                     M(GetTimeout),
                                                     M(SetTimeout),
                                                     M(GetURL),
                                                     M(SetURL),
                                                     M(GetUserName),
                                                     M(SetUserName),
                                                     M(GetValues),
                                                     M(SetValues),
                                                     M(GetWSDL),
                                                     M(SetWSDL),
                                                     Bind<&ISoapOperation::Eof>("EOF")});
#undef M
  return table;
}

#undef ZOLT_METHOD

}  // namespace

// Each line defines the three overrides that ZOLT_DISPATCH_FROM_TABLE declares inside the
// interface, and does not compile without that declaration. The lines have to stay in this unit
// because the table functions have internal linkage. A new interface needs a table function above,
// a line here and the declaring macro in its class.
ZOLT_DISPATCH_DEFINE(IXMLContext, ContextTable)
ZOLT_DISPATCH_DEFINE(IXMLCursor, CursorTable)
ZOLT_DISPATCH_DEFINE(IXMLRequest, RequestTable)
ZOLT_DISPATCH_DEFINE(IXMLInstruction, InstructionTable)
ZOLT_DISPATCH_DEFINE(IXSLProc, XSLProcTable)
ZOLT_DISPATCH_DEFINE(ISoapOperation, SoapOperationTable)

}  // namespace zolt
