// The dispatch side of the driver contract: what scripts call by name on a connection and a
// query, in slot order.

#include "Source/Core/XMLDispatch.h"
#include "Source/Data/DAC_TLB.h"

namespace zolt {

namespace {

using XMLDispatch::Bind;
using XMLDispatch::TDispatchTable;

// Taking the method pointer and its script name from one token keeps the two from drifting apart;
// renaming a method in the interface therefore renames it for scripts too.
#define ZOLT_METHOD(Intf, Name) Bind<&Intf::Name>(#Name)

// The position in the list is the slot, so counting from zero Close is 0 and ForceCommit 11; an
// entry put in the middle would move those after it. New methods go at the end.
const TDispatchTable<IDacDatabase>& DatabaseTable() {
// M is meant for this function alone: it is undefined below so that QueryTable can define it again
// for another interface.
#define M(Name) ZOLT_METHOD(IDacDatabase, Name)
  // Built once, on the first call, and kept until the program ends, so the returned reference can
  // be held.
  static const TDispatchTable<IDacDatabase> table(
      "IDacDatabase", {M(Close), M(Commit), M(GetConnected), M(Open), M(Rollback), M(SetParams),
                       M(StartTransaction), M(GetTableNames), M(GetIndexDefs), M(GetFieldDefs),
                       M(GetProcedureNames), M(ForceCommit)});
#undef M
  return table;
}

// TDacQuery also calls SetRowsWanted, SetRowsSkipped and MoveBy on its driver query; they have no
// entry here, so this table gives scripts no name for them.
const TDispatchTable<IDacQuery>& QueryTable() {
#define M(Name) ZOLT_METHOD(IDacQuery, Name)
  static const TDispatchTable<IDacQuery> table("IDacQuery", {M(Close),
                                                             M(ExecSQL),
                                                             M(GetEOF),
                                                             M(GetFieldCount),
                                                             M(GetActive),
                                                             M(GetFieldAsString),
                                                             M(GetFieldName),
                                                             M(GetFieldNoAsString),
                                                             M(GetParamName),
                                                             M(GetParamAsString),
                                                             M(GetParamNoAsString),
                                                             M(Next),
                                                             M(Open),
                                                             M(GetParamCount),
                                                             M(Prepare),
                                                             M(GetPrepared),
                                                             M(SetDatabase),
                                                             M(SetFieldAsString),
                                                             M(SetFieldNoAsString),
                                                             M(SetParamAsString),
                                                             M(SetParamNoAsString),
                                                             M(SetSQL),
                                                             M(SetParamType),
                                                             M(SetOption),
                                                             M(GetFieldTypeNo),
                                                             M(GetFieldType),
                                                             M(GetParamTypeNo),
                                                             M(GetParamType),
                                                             M(GetCommandType),
                                                             M(SetCommandType)});
#undef M
  return table;
}

#undef ZOLT_METHOD

}  // namespace

// These stand outside the unnamed namespace, so what they expand to belongs to zolt, but in the
// same source file, because the table functions have internal linkage and cannot be named from
// elsewhere.
ZOLT_DISPATCH_DEFINE(IDacDatabase, DatabaseTable)
ZOLT_DISPATCH_DEFINE(IDacQuery, QueryTable)

}  // namespace zolt
