#pragma once
// TDacMySQLQuery: the built-in driver query for the middleware MYSQL. It rewrites named
// parameters into question marks and runs in one of two variants, chosen when it is bound to
// a database by the server's version (MySQLQueryVariant.h): text substitution for 3.23 and 4.0
// servers and for a database not yet open, prepared statements for every other server. The
// prepared variant runs a plain SELECT with a page clause (PagedStatement.h), so that the rows
// before a page (SetRowsSkipped) stay on the server.
// Errors name the variant's operation ("TDacMySQLQuery.Open41 - ..."); values of parameters
// whose name holds "password" never appear in them. Not thread-safe.

#include <memory>
#include <string>

#include "Source/Data/DAC_TLB.h"
#include "Source/Data/MySQL/DacMySQLDatabase.h"
#include "Source/Data/MySQL/MySQLQueryVariant.h"

namespace zolt {

class TDacMySQLQuery : public platform::automation::TInterfacedObject<IDacQuery>,
                       private IMySQLConnectionUser {
 public:
  // Loads the client library when the process has not yet; raises when it cannot.
  TDacMySQLQuery();
  ~TDacMySQLQuery() override;

  void Close() override { variant_->Close(); }
  void ExecSQL() override { variant_->ExecSQL(); }
  bool GetEOF() override { return variant_->GetEOF(); }
  int GetFieldCount() override { return variant_->GetFieldCount(); }
  bool GetActive() override { return variant_->GetActive(); }
  std::string GetFieldAsString(const std::string& fieldName) override;
  std::string GetFieldName(int index) override { return state_.Fields.Names(Checked(index)); }
  std::string GetFieldNoAsString(int index) override { return variant_->GetFieldNoAsString(index); }
  std::string GetParamName(int index) override;
  std::string GetParamAsString(const std::string& name) override;
  std::string GetParamNoAsString(int index) override;
  void Next() override { variant_->Next(); }
  int MoveBy(int count) override {
    const std::optional<int> moved = variant_->Skip(count);
    return moved ? *moved : IDacQuery::MoveBy(count);
  }
  void Open() override { variant_->Open(); }
  void SetRowsWanted(int count) override { state_.RowsWanted = count; }
  void SetRowsSkipped(int count) override { state_.RowsSkipped = count; }
  int GetParamCount() override { return state_.Params.Count(); }
  void Prepare() override { variant_->Prepare(); }
  bool GetPrepared() override { return state_.Prepared; }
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
  void SetCommandType(const std::string& commandType) override { commandType_ = commandType; }

  // "323" for the text-substitution variant, "41" for prepared statements.
  const char* Variant() const { return variant_->Suffix(); }
  // The statement after parameter rewriting.
  const std::string& Statement() const noexcept { return state_.Statement; }

 private:
  void ConnectionClosing() noexcept override { variant_->Release(); }
  void HoldRest() noexcept override { variant_->HoldRest(); }
  // The index, raised as the lists raise it when it names no field.
  int Checked(int index) const;
  [[noreturn]] void NotImplemented(const char* operation) const;

  Ref<TDacMySQLDatabase> database_;
  MySQL::TMySQLQueryState state_;
  std::unique_ptr<MySQL::IMySQLQueryVariant> variant_;
  std::string commandType_;
};

}  // namespace zolt
