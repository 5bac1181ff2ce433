#pragma once
// ADO's enumerations with ADO's own numbers, so that code written against ADO keeps its
// constants: data types, cursor and lock settings, command types, object states, isolation
// levels, schema rowsets and parameter directions, and which data types hold numbers. Constant
// data, safe on any thread.

namespace platform::ado {

// DataTypeEnum: the type of a field or a parameter.
enum DataTypeEnum : int {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBSTR = 8,
  adIDispatch = 9,
  adError = 10,
  adBoolean = 11,
  adVariant = 12,
  adIUnknown = 13,
  adDecimal = 14,
  adTinyInt = 16,
  adUnsignedTinyInt = 17,
  adUnsignedSmallInt = 18,
  adUnsignedInt = 19,
  adBigInt = 20,
  adUnsignedBigInt = 21,
  adFileTime = 64,
  adGUID = 72,
  adBinary = 128,
  adChar = 129,
  adWChar = 130,
  adNumeric = 131,
  adUserDefined = 132,
  adDBDate = 133,
  adDBTime = 134,
  adDBTimeStamp = 135,
  adChapter = 136,
  adDBFileTime = 137,
  adPropVariant = 138,
  adVarNumeric = 139,
  adVarChar = 200,
  adLongVarChar = 201,
  adVarWChar = 202,
  adLongVarWChar = 203,
  adVarBinary = 204,
  adLongVarBinary = 205,
};

// Whether values of the type are numbers: the whole, floating-point, currency and decimal types.
constexpr bool IsNumericType(DataTypeEnum type) {
  switch (type) {
    case adTinyInt:
    case adUnsignedTinyInt:
    case adSmallInt:
    case adUnsignedSmallInt:
    case adInteger:
    case adUnsignedInt:
    case adBigInt:
    case adUnsignedBigInt:
    case adSingle:
    case adDouble:
    case adCurrency:
    case adNumeric:
    case adDecimal:
      return true;
    default:
      return false;
  }
}

// CursorLocationEnum.
enum CursorLocationEnum : int { adUseServer = 2, adUseClient = 3 };

// CursorTypeEnum.
enum CursorTypeEnum : int {
  adOpenUnspecified = -1,
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3,
};

// LockTypeEnum.
enum LockTypeEnum : int {
  adLockUnspecified = -1,
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4,
};

// CommandTypeEnum.
enum CommandTypeEnum : int {
  adCmdUnspecified = -1,
  adCmdUnknown = 8,
  adCmdText = 1,
  adCmdTable = 2,
  adCmdStoredProc = 4,
};

// ObjectStateEnum (bits).
enum ObjectStateEnum : int { adStateClosed = 0, adStateOpen = 1 };

// IsolationLevelEnum.
enum IsolationLevelEnum : int {
  adXactUnspecified = -1,
  adXactChaos = 16,
  adXactReadUncommitted = 256,
  adXactBrowse = 256,
  adXactReadCommitted = 4096,
  adXactCursorStability = 4096,
  adXactRepeatableRead = 65536,
  adXactSerializable = 1048576,
  adXactIsolated = 1048576,
};

// SchemaEnum: the schema rowsets of Connection.OpenSchema that this layer answers.
enum SchemaEnum : int {
  adSchemaIndexes = 12,
  adSchemaProcedures = 16,
  adSchemaTables = 20,
};

// ParameterDirectionEnum.
enum ParameterDirectionEnum : int {
  adParamUnknown = 0,
  adParamInput = 1,
  adParamOutput = 2,
  adParamInputOutput = 3,
  adParamReturnValue = 4,
};

}  // namespace platform::ado
