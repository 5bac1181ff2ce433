#pragma once
// The row routines: moving rows and parameters between a query and a request's name/value
// context. Batch, Extract and DBForEach bind every parameter from the context value of its
// name and run inside one transaction level of the query's database: committed when the work
// succeeds, rolled back when it fails (so the nesting count is back at its level before the
// routine, and a level that belongs to the caller is never committed by the routine). Failures
// keep their class and read as a trace from the routine inwards.

#include <functional>
#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Data/DAC_TLB.h"
#include "platform/automation/Exceptions.h"

namespace zolt {

class TDacDatabase;
class TDacQuery;

namespace DAC {

// Reads the catalogue statements of the SystemTables element (at or below the cursor's current
// node) whose Server is serverName into the database; without such an element the database
// gets none. The macro values come from the database's Params now.
void LoadSystemTables(const IXMLCursor::Ref& systemTables, const std::string& serverName,
                      TDacDatabase& database);

// One row's texts as the fetch copied them into the context: the column names, read once per
// statement (while Names has another count than the result's columns), and the values.
struct TRowTexts {
  std::vector<std::string> Names;
  std::vector<std::string> Values;
};

// Called for every row of DBForEach after the row is copied into the context.
using TRowCallback = std::function<void(TDacQuery& query, IXMLContext& context)>;

// Runs the statement once (ExecSQL).
void Batch(IXMLContext& context, TDacQuery& query);
// Opens the statement, copies its first row into the context and closes it.
void Extract(TDacQuery& query, IXMLContext& context);
// Opens the statement and, for each row, copies it into the context and calls the callback;
// stops after a row whose callback set the context value ZOLT_Break to "1".
void DBForEach(TDacQuery& query, IXMLContext& context, const TRowCallback& callback);
// Copies the current row of a driver query into the context (column name = value); at the end
// of the rows every column gets an empty value.
void FetchQuery(IDacQuery& query, IXMLContext& context);
// FetchQuery on the query's driver query, with the query's name and SQL in the error context.
void Fetch(TDacQuery& query, IXMLContext& context);
// Fetch that also keeps the row's texts, for a caller that writes them again (DBExtract).
void Fetch(TDacQuery& query, IXMLContext& context, TRowTexts& row);
// The framework's re-raise rule: context line, CR LF, the caught message, same class.
[[noreturn]] void DacReraise(const Exception& e, const std::string& context);

}  // namespace DAC
}  // namespace zolt
