#pragma once
// TDacAdoQuery: the built-in driver query for the middleware ADO. It works over one ADO
// Command on its database's connection and the Recordset that the command opens: named
// parameters become question marks, values are set from text by each parameter's ADO type,
// and field values are read as text by the platform's variant rules (AdoValueText.h). Values
// of parameters whose name holds "password" never appear in its errors. Not thread-safe.

#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Data/ADO/DacAdoDatabase.h"
#include "Source/Data/DAC_TLB.h"
#include "platform/ado/Command.h"

namespace zolt {

class TDacAdoQuery : public platform::automation::TInterfacedObject<IDacQuery> {
 public:
  TDacAdoQuery();
  ~TDacAdoQuery() override;

  void Close() override;
  void ExecSQL() override;
  bool GetEOF() override;
  int GetFieldCount() override;
  bool GetActive() override { return recordset_ != nullptr; }
  std::string GetFieldAsString(const std::string& fieldName) override;
  std::string GetFieldName(int index) override;
  std::string GetFieldNoAsString(int index) override;
  std::string GetParamName(int index) override;
  std::string GetParamAsString(const std::string& name) override;
  std::string GetParamNoAsString(int index) override;
  void Next() override;
  // The rows passed are not read.
  int MoveBy(int count) override;
  void Open() override;
  int GetParamCount() override { return command_->GetParameters().Count(); }
  void Prepare() override;
  bool GetPrepared() override { return prepared_; }
  void SetDatabase(const Ref<IDacDatabase>& database) override;
  void SetFieldAsString(const std::string& fieldName, const std::string& value) override;
  void SetFieldNoAsString(int index, const std::string& value) override;
  void SetParamAsString(const std::string& name, const std::string& value) override;
  void SetParamNoAsString(int index, const std::string& value) override;
  void SetSQL(const std::string& sql) override;
  void SetParamType(int index, const std::string& typeWord) override;
  void SetOption(const std::string& name, const std::string& value) override;
  std::string GetFieldTypeNo(int index) override;
  std::string GetFieldType(const std::string& fieldName) override;
  std::string GetParamTypeNo(int index) override;
  std::string GetParamType(const std::string& name) override;
  std::string GetCommandType() override { return commandType_; }
  void SetCommandType(const std::string& commandType) override;

  // For tests: the command and its settings.
  const Ref<platform::ado::Command>& Command() const noexcept { return command_; }
  const std::string& CursorLocation() const noexcept { return cursorLocation_; }
  int LockType() const noexcept { return lockType_; }
  bool ShowPlan() const noexcept { return showPlan_; }

 private:
  // The index of a named parameter; raises "Unknown parameter " and the name.
  int KnownParam(const std::string& name) const;
  // The record set, or ADO's message when there is none.
  platform::ado::Recordset& Rows() const;
  std::string FieldText(platform::ado::Field& field) const;
  // The message with the values of secret parameters masked.
  std::string Masked(std::string message) const;

  std::string commandType_ = "QUERY";
  Ref<platform::ado::Command> command_;
  std::string cursorLocation_;
  Ref<TDacAdoDatabase> database_;
  int lockType_ = -1;
  TWideStrings paramNames_;
  std::vector<std::string> given_;  // parameter values as set, by index
  bool prepared_ = false;
  std::string providerWord_;
  Ref<platform::ado::Recordset> recordset_;
  bool showPlan_ = false;
};

}  // namespace zolt
