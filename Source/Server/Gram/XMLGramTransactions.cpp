// The transactions of a gram run: one level started on each data source (opened when needed)
// before the instructions, committed after a successful run, rolled back after a failed one.
// The gram records the levels it started, so a failed run gives back exactly those and commits
// nothing: the level of an enclosing gram stays open for that gram to end. Once a commit has
// failed, the data sources not yet committed are rolled back, and the failure is reported; a
// failed rollback is logged and traced, and the run's own exception stays the one the caller
// sees.

#include "Source/Data/DacDatabase.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

using platform::automation::Ref;

void TXMLGram::StartTransactions() {
  const Ref<IXMLRequest2> request = CurrentRequest();
  XMLInstruction::TStackLine line(request.get(),
                                  [] { return "TXMLGram.Process.StartTransactions"; });
  std::string name;
  try {
    for (int i = 0; i < DataSources.Count(); ++i) {
      name = DataSources.Strings(i);
      TDacDatabase* database = Collection->GetDacDatabase(name);
      if (database == nullptr) continue;
      if (!database->GetConnected()) {
        XMLInstruction::TStackLine open(request.get(),
                                        [&] { return "Before Database.Open - " + name; });
        try {
          database->Open();
        } catch (const std::exception&) {
          if (request)
            request->LogError("TXMLGram.Process.StartTransactions - Open DataSource - DataSource=" +
                              name);
          throw;
        }
      }
      XMLInstruction::TStackLine start(
          request.get(), [&] { return "Before Database.StartTransaction - " + name; });
      database->StartTransaction();
      started_.emplace_back(name, database);
    }
  } catch (const std::exception&) {
    if (request) request->LogError("TXMLGram.Process.StartTransactions - DataSource=" + name);
    throw;
  }
}

std::exception_ptr TXMLGram::EndTransactions(const char* operation, void (TDacDatabase::*end)()) {
  const Ref<IXMLRequest2> request = CurrentRequest();
  const std::string line = std::string("TXMLGram.Process.") + operation;
  const auto started = std::move(started_);
  started_.clear();
  std::exception_ptr first;
  for (const auto& [name, database] : started) {
    try {
      (database->*(first ? &TDacDatabase::Rollback : end))();
    } catch (const std::exception& e) {
      if (request) request->LogError(line + " - DataSource=" + name);
      if (TraceErrorOn)
        TraceError(TraceLog.load(), XMLInstruction::Traced(request.get()), "TXMLGram",
                   Name + " " + operation + " - DataSource=" + name + " Exception: " + e.what());
      if (!first) first = std::current_exception();
    }
  }
  return first;
}

void TXMLGram::CommitTransactions() {
  const Ref<IXMLRequest2> request = CurrentRequest();
  XMLInstruction::TStackLine stacked(request.get(),
                                     [] { return "TXMLGram.Process.CommitTransactions"; });
  if (const std::exception_ptr first = EndTransactions("CommitTransactions", &TDacDatabase::Commit))
    std::rethrow_exception(first);
}

void TXMLGram::RollbackTransactions() {
  const Ref<IXMLRequest2> request = CurrentRequest();
  XMLInstruction::TStackLine stacked(request.get(),
                                     [] { return "TXMLGram.Process.RollbackTransactions"; });
  // The run's own failure is the one the caller sees; a failed rollback is logged only.
  EndTransactions("RollbackTransactions", &TDacDatabase::Rollback);
  HandleCompensate();
}

}  // namespace zolt
