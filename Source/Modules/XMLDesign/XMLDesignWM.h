#pragma once
// TXMLDesignWM: the module behind an application's design tools. Through ordinary requests a
// designer lists the databases of a middleware (ZOLT_Design_ListDatabases), the tables of a
// data source of the collection (ZOLT_Design_ListTables), the fields of one table
// (ZOLT_Design_ListFields), the parameters of a statement (ZOLT_Design_ListParams), looks at
// sample rows of a statement (ZOLT_Design_TableSample, whose gram's DBExtract SAMPLERECORD the
// handler reconfigures before it runs) and runs a statement (ZOLT_Design_BatchSQL, through the
// module's query qryBatchSQL and IXMLCollection::DBBatch).
//
// Every one of these opens connections, reads catalogues or runs SQL the request hands in, so
// each action's BeforeXMLService stage calls IXMLRequest::CheckSupervisor, also with ZOLT_Design
// on, before the service reads its input or loads its gram; a refused request loads no file,
// changes nothing and fails with ZOLT_ADM_AUTHENTIFICATION_REQUIRED.
//
// Request values (context): DataSource (a data source name of the collection; for
// ListDatabases the middleware name), TableName (ListFields: the table; ListDatabases: the
// connection parameters as URL-encoded comma text of Name=Value items), SQLStatement,
// ParamTypes (TableSample: Name=type word items), ParamValues (TableSample, BatchSQL: Name=Value
// items copied into the context), MaxRows (TableSample: the page size, 10 unless an integer).
//
// Output (under OutputDoc's current node): Databases/Database/Name, Tables/Table/Name,
// Fields/Field/Name+Type, Params/Param/Name; TableSample: what SAMPLERECORD writes; BatchSQL:
// nothing.
//
// Failures are plain exceptions: "DataSource is missing", "Database \"<name>\" not found",
// "TableName is missing", "Middleware is missing", "Cannot find XMLInstruction DBExtract named
// SAMPLERECORD", "Query is nil", a malformed escape of the connection parameters; database
// errors pass unchanged. A data source that is not connected is connected first.
//
// Threads: each collection holds its own instance and serves one request at a time.

#include <string>
#include <string_view>

#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"

namespace zolt {

class TDacDatabase;

class TXMLDesignWM : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  // The supervisor check every action starts with.
  void SupervisorGuardBeforeXMLService(IXMLService* Sender, TBeforeXMLServiceEventArgs* e);
  void ZOLT_Design_ListDatabasesBeforeXMLGram(IXMLGram* Sender, TBeforeXMLGramEventArgs* e);
  void ZOLT_Design_ListTablesAfterXMLGram(IXMLGram* Sender, TAfterXMLGramEventArgs* e);
  void ZOLT_Design_ListFieldsAfterXMLGram(IXMLGram* Sender, TAfterXMLGramEventArgs* e);
  void ZOLT_Design_TableSampleBeforeXMLGram(IXMLGram* Sender, TBeforeXMLGramEventArgs* e);
  void ZOLT_Design_ListParamsBeforeXMLGram(IXMLGram* Sender, TBeforeXMLGramEventArgs* e);
  void ZOLT_Design_BatchSQLBeforeXMLGram(IXMLGram* Sender, TBeforeXMLGramEventArgs* e);

 private:
  // IXMLRequest::CheckSupervisor on the current request.
  void CheckSupervisor() const;
  // The data source named by the context value DataSource, connected.
  TDacDatabase& DataSource() const;
  // Each Name=Value item of the context value name set as a context value.
  void CopyParamValues(std::string_view name) const;
};

namespace XMLDesignWM {

// Form decoding of the connection parameters: "%" and two hexadecimal digits is one byte of
// the system code page, "%%" a percent sign, "+" a blank; any other "%" fails.
std::string DecodeParameters(std::string_view text);

}  // namespace XMLDesignWM

// Registers TXMLDesignWM with the application's module classes (once).
void RegisterXMLDesignWM();

}  // namespace zolt
