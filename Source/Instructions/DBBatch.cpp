// DBBatch.

#include "Source/Instructions/DBBatch.h"

#include "Source/Data/DacQuery.h"

namespace zolt {

// Sets up a statement once and executes it on every run. Preparation reads the data source,
// parameters and statement before it creates the query; DoProcess then expands, binds and
// executes, and hands over to the children last.
void TDBBatch::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  WithErrorLine([&] { return "TDBBatch.PrepareFromDOMElement - Name=" + Name; },
                [&] {
                  TXMLInstruction::PrepareFromDOMElement(node);
                  ReadDataSource(*node, true);
                  ReadParams(node->Select("Params/Param"));
                  SetStatement(node->GetValue("Statement"));
                  QueryName = XMLInstruction::GetElementValue(*node, "Query");
                  CreateQuery();
                });
}

void TDBBatch::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                         const IXMLCursor::Ref& output) {
  WithErrorLine([&] { return RunLine("TDBBatch.DoProcess", Name, Query); },
                [&] {
                  Stats.CountFetches(1);
                  if (!Query) throw Exception("Query not assigned");
                  const SQLMacros::TExpansion macros =
                      ExpandStatement(*Query, Statement, StatementMacros, context);
                  // Tested after the expansion, which may have replaced the SQL; an unchanged
                  // query keeps its preparation.
                  if (!Query->GetPrepared()) Query->Prepare();
                  FillParams(*Query, input, context, &macros);
                  Query->ExecSQL();
                  // Reached only when the statement succeeded, since a failure above throws past
                  // it.
                  TXMLInstruction::DoProcess(context, input, output);
                });
}

}  // namespace zolt
