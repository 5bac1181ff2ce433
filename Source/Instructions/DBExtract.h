#pragma once
// DBExtract: runs one SQL query and writes its rows into the output document, with paging.
//
// Layout of one run: with Kind MULTIPLE or MULTIPLEWITHATLEASTONEROW and CreateContainer not
// "NO", a container element MultipleContainerName (default Name + "S") is appended to the
// output node; otherwise the output node is the container (GenerateOutput "0" or "FALSE": no
// XML at all). One record element RecordName (default Name) per written row, with one child
// per column in result-set order (DBExtractFields.cpp). With Kind MULTIPLE or
// MULTIPLEWITHATLEASTONEROW the container carries, in this order, EOF, StartingRow, LastRow, then
// ExactPaging, RowCount, PageCount, PageID (or RowCount, ExactPaging without exact paging), then
// CurrentPage, MaxRows and RecordName; with exact paging a page list PageItems (attribute PageID)
// with one Page element per listed page goes under the output document's /document element. Kind
// SINGLE and MULTIPLEWITHATLEASTONEROW write one record of empty values when there is no row.
//
// Paging (DBExtractPaging.cpp): rows to skip come from the context values RecordName +
// "S_STARTINGROW", RecordName + "_STARTINGROW", Name + "_STARTINGROW" (the first that is set;
// a negative one counts as 0, one that is no integer fails the run), the page size from Name +
// "S_MAXROWS", Name + "_MAXROWS" (a negative value, a value above 10000 and one that is no
// integer fall back to the property MaxRows; -1 is no limit). With L the page size (1 for 0),
// page p starts at row (p-1)*L: CurrentPage = StartingRow div L + 1 and PageCount =
// max(1, ceil(RowCount / L)), both 1 without a limit. The fish-eye list (ExactPagingFishEye)
// shows pages 1 to min(3, Start-1), Start to End (C-3 to C+3 within 1..N), then N-3 to N when
// that lies beyond End, else End+1 to N. Exact paging counts the rows with a second query:
// ExactPagingStatement, else the statement with its outer select list replaced by
// " COUNT(*) AS RECORDCOUNT " (SELECT and FROM matched in any case outside quotes and
// parentheses), in both cases cut at the outer ORDER BY. A statement with DISTINCT or GROUP BY
// needs its own ExactPagingStatement: the made one counts the rows before grouping.
//
// Every column value is also copied into the request's context; child instructions run once
// per written row with the record as their output. A killed request stops before the next row
// with EZOLTExit "REQUEST_KILLED". Statement macros expand as SQLMacros.h says.
//
// Errors: each nested operation adds its line to the request's error trace
// ("TDBExtract.DoProcess.OpenStatement", ...), then DoProcess adds "TDBExtract.DoProcess -
// Name=<name>" CR LF and the SQL text (" Query not assigned" without a query); the failure
// passes on unchanged. A bad Kind fails the preparation with "Kind must be set to Single or
// Multiple.". One request at a time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Component.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacQuery.h"
#include "Source/Instructions/DataInstruction.h"

namespace zolt {

// One declared output column ("Fields/Field", read from child elements).
class TDBField : public TObject {
 public:
  ~TDBField() override;

  std::string Format;     // a format, or MULTILINE, SINGLELINE, XML, CDATA in any case
  std::string FieldType;  // upper-cased
  // The nested fields of an XML column (name -> TDBField, owned); none for other columns.
  std::unique_ptr<TWideStrings> Fields;
  std::string Select;       // XML columns: the XPath applied to the column's document
  std::string SourceField;  // nested fields: the path their value is read from
};

// A module's row filter: called once per fetched row; setting Skip drops the row.
using TRowFilterEvent =
    TEvent<void(IXMLContext* Context, TDacQuery* Query, TWideStrings* FilterFields, bool& Skip)>;

class TDBExtract : public TDataInstruction {
 public:
  TDBExtract() : TDataInstruction("TDBExtract") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // Reads every "Field" element of the cursor into list (name -> a new TDBField).
  static void ReadFields(TWideStrings& list, const IXMLCursor::Ref& fieldElements);
  // The declared field of a column name; none when the column is not declared.
  TDBField* FindField(std::string_view name) const;

  // The count statement made from a statement (see above), not yet cut at ORDER BY.
  static std::string MakeCountStatement(std::string_view statement);
  // The statement up to, not including, its outer ORDER BY.
  static std::string CutOrderBy(std::string_view statement);
  // The paging figures (see above).
  static int CurrentPage(int startingRow, int pageSize);
  static int PageCount(int rowCount, int pageSize);
  // The page numbers of the page list of pageCount pages at currentPage.
  static std::vector<int> PageList(int pageCount, int currentPage, bool fishEye);

  bool CreateContainer = true;
  bool ExactPaging = false;
  bool ExactPagingFishEye = false;
  std::string ExactPagingStatement;
  std::unique_ptr<TWideStrings> CountMacros;
  bool ExactPagingStatementGiven = false;
  std::unique_ptr<TDacQuery> CountQuery;
  bool ExceptionMode = false;
  std::string Kind;
  TWideStrings Fields;  // column name -> TDBField, owned
  TWideStrings FilterFields;
  std::string FormatFields;
  bool GenerateOutput = true;
  int MaxRows = -1;
  std::string MultipleContainerName;
  TRowFilterEvent RowFilter;
  std::string RecordName;
  std::string ReplaceBlankValues;
  TBoolExpressionRef SkipFetch;
  TWideStrings SkipFetchMacros;
  std::string SkipFetchText;
  bool TrimFieldValues = false;
  bool UpperCaseElements = false;
  TWideStrings Lines;  // work list of multi-line values

 protected:
  ~TDBExtract() override;

 private:
  // A column of the open statement, worked out once per run from its name.
  struct TColumn {
    std::string Name;  // element and context name: upper-cased with UpperCaseElements
    const TDBField* Field = nullptr;
    std::string FormatU;  // the declared format, upper-cased
    // No element of this name can be in the record before this column writes: the name is a
    // plain one of no other column, and no column before writes an XML document.
    bool Fresh = false;
  };

  // The state of one run.
  struct TRun {
    IXMLContext* Context = nullptr;
    IXMLCursor::Ref Input;
    IXMLCursor::Ref Output;
    IXMLCursor::Ref Container;
    int StartingRow = 0;
    int Position = 0;
    int Written = 0;
    int RowCount = 0;
    int PageSize = -1;
    bool Multiple = false;
    bool AtLeastOne = false;
    bool Exceptional = false;
    DAC::TRowTexts Row;            // the fetched row, decoded once
    std::vector<TColumn> Columns;  // set by the first written record
  };

  void ReadFilterFields(const IXMLCursor::Ref& node);
  // The nested operations of a run (DBExtractPaging.cpp unless noted).
  void OpenStatement(TRun& run);  // DBExtract.cpp
  void CountRows(TRun& run);
  void CreateDataSetElement(TRun& run);
  void SkipRows(TRun& run);
  int ReadPageSize(IXMLContext& context) const;
  std::string StartingRowText(IXMLContext& context) const;
  std::optional<int> RowsBeforePage(const TRun& run) const;
  int RowsWanted(const TRun& run) const;
  int RowsSkipped(const TRun& run) const;
  void FetchRows(TRun& run);  // DBExtract.cpp
  void AddDatasetAttributes(TRun& run);
  void AddPageItems(int pageCount, int currentPage, const std::string& pageID);
  // The column writers (DBExtractFields.cpp).
  void ReadColumns(TRun& run, int count);
  void ProcessRecord(TRun& run, const IXMLCursor::Ref& record);
  void ProcessMultiLine(const IXMLCursor::Ref& node, const std::string& name,
                        const std::string& value);
  static void ProcessSingleLine(const IXMLCursor::Ref& node, const std::string& name,
                                const std::string& value);
  void FormatValue(const IXMLCursor::Ref& node, const std::string& name, const std::string& value,
                   const std::string& type, const std::string& format);
  void ProcessXML(TRun& run, const IXMLCursor::Ref& node, const std::string& name,
                  const std::string& value, const TDBField& field);
};

}  // namespace zolt
