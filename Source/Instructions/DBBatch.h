#pragma once
// DBBatch: runs one SQL statement that returns no rows (insert, update, delete, a procedure
// call) with typed, tested parameters, then its child instructions. It writes nothing into the
// output document, and its work joins the transaction the gram keeps on its data source: the
// statement is not committed here.
//
// Properties: DataSource (child element or attribute, upper-cased; registered with the gram),
// Params/Param, Statement (the text of the child element only: an attribute is not read; may
// hold {$Name} macros, expanded per run by SQLMacros.h) and Query (a query component to
// borrow). Without macros the prepared query is reused from run to run; with macros its SQL is
// replaced only when the expansion differs from it.
//
// Errors: a failed preparation adds "TDBBatch.PrepareFromDOMElement - Name=<name>", a failed run
// "TDBBatch.DoProcess - Name=<name>" CR LF and the SQL text (" Query not assigned" without a
// query), to the request's error trace, and the failure passes on unchanged; a failed parameter
// test stops the run before the statement and the children. One request at a time.

#include "Source/Instructions/DataInstruction.h"

namespace zolt {

class TDBBatch : public TDataInstruction {
 public:
  TDBBatch() : TDataInstruction("TDBBatch") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

 protected:
  ~TDBBatch() override = default;
};

}  // namespace zolt
