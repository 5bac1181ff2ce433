// The transactions of a gram run: one level started on each data source (opened when needed)
// before the instructions, committed after a successful run, rolled back after a failed one.
// The gram records the levels it started, so a failed run gives back exactly those and commits
// nothing: the level of an enclosing gram stays open for that gram to end. A commit that fails
// is reported after every data source has been committed; a failed rollback is logged and
// traced, and the run's own exception stays the one the caller sees.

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

void TXMLGram::CommitTransactions() {
  const Ref<IXMLRequest2> request = CurrentRequest();
  const auto started = std::move(started_);
  started_.clear();
  XMLInstruction::TStackLine line(request.get(),
                                  [] { return "TXMLGram.Process.CommitTransactions"; });
  std::exception_ptr first;
  for (const auto& [name, database] : started) {
    try {
      database->Commit();
    } catch (const std::exception& e) {
      if (request) request->LogError("TXMLGram.Process.CommitTransactions - DataSource=" + name);
      if (TraceErrorOn)
        TraceError(TraceLog.load(), XMLInstruction::Traced(request.get()), "TXMLGram",
                   Name + " CommitTransactions - DataSource=" + name + " Exception: " + e.what());
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void TXMLGram::RollbackTransactions() {
  const Ref<IXMLRequest2> request = CurrentRequest();
  XMLInstruction::TStackLine line(request.get(),
                                  [] { return "TXMLGram.Process.RollbackTransactions"; });
  const auto started = std::move(started_);
  started_.clear();
  for (const auto& [name, database] : started) {
    try {
      database->Rollback();
    } catch (const std::exception& e) {
      if (request) request->LogError("TXMLGram.Process.RollbackTransactions - DataSource=" + name);
      if (TraceErrorOn)
        TraceError(TraceLog.load(), XMLInstruction::Traced(request.get()), "TXMLGram",
                   Name + " RollbackTransactions - DataSource=" + name + " Exception: " + e.what());
    }
  }
  HandleCompensate();
}

}  // namespace zolt
