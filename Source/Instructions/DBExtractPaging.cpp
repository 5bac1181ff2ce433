// DBExtract paging: the container, skipped rows, page size, paging attributes, the page list
// and the count statement.

#include <algorithm>
#include <limits>
#include <optional>

#include "Source/Core/XMLUtilsClock.h"
#include "Source/Data/DacQuery.h"
#include "Source/Data/DacValueText.h"
#include "Source/Instructions/DBExtract.h"
#include "platform/os/NumberFormat.h"

namespace zolt {

namespace {

// Page sizes from the context above this fall back to the property MaxRows.
constexpr int kMaxPageSize = 10000;

// The first of the context values names that is set.
std::string FirstSet(IXMLContext& context, std::initializer_list<std::string> names) {
  for (const std::string& name : names)
    if (std::string value = context.GetValue(name); !value.empty()) return value;
  return {};
}

// The divisor of the paging figures: the page size, 1 for 0; none without a limit.
std::optional<int> PageLength(int pageSize) {
  if (pageSize < 0) return std::nullopt;
  return pageSize == 0 ? 1 : pageSize;
}

}  // namespace

std::string TDBExtract::MakeCountStatement(std::string_view statement) {
  const size_t select = SQLMacros::FindKeyword(statement, "SELECT");
  if (select == std::string_view::npos) return std::string(statement);
  const size_t list = select + 6;
  const size_t from = SQLMacros::FindKeyword(statement, "FROM", list);
  if (from == std::string_view::npos) return std::string(statement);
  return std::string(statement.substr(0, list)) + " COUNT(*) AS RECORDCOUNT " +
         std::string(statement.substr(from));
}

std::string TDBExtract::CutOrderBy(std::string_view statement) {
  return std::string(statement.substr(0, SQLMacros::FindKeyword(statement, "ORDER BY")));
}

int TDBExtract::CurrentPage(int startingRow, int pageSize) {
  const std::optional<int> length = PageLength(pageSize);
  return length ? std::max(startingRow, 0) / *length + 1 : 1;
}

int TDBExtract::PageCount(int rowCount, int pageSize) {
  const std::optional<int> length = PageLength(pageSize);
  if (!length || rowCount <= 0) return 1;
  return std::max(1, (rowCount + *length - 1) / *length);
}

std::vector<int> TDBExtract::PageList(int pageCount, int currentPage, bool fishEye) {
  std::vector<int> pages;
  const auto add = [&](int first, int last) {
    for (int page = first; page <= last; ++page) pages.push_back(page);
  };
  if (!fishEye || pageCount < 6) {
    add(1, pageCount);
    return pages;
  }
  const int start = std::max(currentPage - 3, 1);
  const int end = std::min(currentPage + 3, pageCount);
  add(1, std::min(3, start - 1));
  add(start, end);
  if (pageCount - 3 > end)
    add(pageCount - 3, pageCount);
  else
    add(end + 1, pageCount);
  return pages;
}

void TDBExtract::CountRows(TRun& run) {
  if (CountMacros && CountMacros->Count() > 0) {
    SQLMacros::TExpansion expansion = SQLMacros::Expand(ExactPagingStatement, run.Context);
    expansion.SQL = CutOrderBy(expansion.SQL);
    TWideStrings lines;
    lines.SetText(expansion.SQL);
    if (lines.Text() != CountQuery->SQL().Text()) CountQuery->SQL().SetText(expansion.SQL);
    if (!CountQuery->GetPrepared()) CountQuery->Prepare();
    FillParams(*CountQuery, run.Input, run.Context, &expansion);
  } else {
    if (!CountQuery->GetPrepared()) CountQuery->Prepare();
    FillParams(*CountQuery, run.Input, run.Context);
  }
  CountQuery->Open();
  CountQuery->ReadAndClose([&] {
    std::string count;
    // Servers that fold names give the column in their own case.
    for (int i = 0; i < CountQuery->GetFieldCount(); ++i)
      if (WideUpperCase(CountQuery->GetFieldName(i)) == "RECORDCOUNT")
        count = CountQuery->GetFieldNoAsString(i);
    const auto rows = DacValueText::ReadInteger(count, 32);
    run.RowCount = rows ? static_cast<int>(*rows) : 0;
  });
}

void TDBExtract::CreateDataSetElement(TRun& run) {
  WithErrorLine([] { return std::string("TDBExtract.DoProcess.CreateDataSetElement"); },
                [&] {
                  if (!GenerateOutput || !run.Output) return;
                  if (run.Multiple && CreateContainer)
                    run.Container = run.Output->AppendChild(MultipleContainerName, "");
                  else
                    run.Container = run.Output;
                });
}

void TDBExtract::SkipRows(TRun& run) {
  WithErrorLine(
      [] { return std::string("TDBExtract.DoProcess.SkipRows"); },
      [&] {
        const std::string text = StartingRowText(*run.Context);
        run.StartingRow = 0;
        if (!text.empty()) {
          const auto value = DacValueText::ReadInteger(text, 32);
          if (!value)
            throw platform::os::EConvertError("'" + text + "' is not a valid integer value");
          run.StartingRow = std::max(static_cast<int>(*value), 0);
        }
        const int moved = Query->MoveBy(run.StartingRow);
        Stats.CountFetches(moved);
        // The move onto the end reaches no row.
        run.Position = moved > 0 && Query->GetEOF() ? moved - 1 : moved;
      });
}

std::string TDBExtract::StartingRowText(IXMLContext& context) const {
  return FirstSet(
      context, {RecordName + "S_STARTINGROW", RecordName + "_STARTINGROW", Name + "_STARTINGROW"});
}

// The rows a run skips before its page when it writes every row it reads; none when a row
// filter, SkipFetch or a before-row listener may pass rows over, or when the starting row does
// not read (the run fails on it anyway).
std::optional<int> TDBExtract::RowsBeforePage(const TRun& run) const {
  if ((FilterFields.Count() > 0 && RowFilter) || SkipFetch || SkipFetchMacros.Count() > 0 ||
      ListensBeforeInternal())
    return std::nullopt;
  const std::string start = StartingRowText(*run.Context);
  const auto skipped =
      start.empty() ? std::optional<int64_t>(0) : DacValueText::ReadInteger(start, 32);
  if (!skipped) return std::nullopt;
  return static_cast<int>(std::max<int64_t>(*skipped, 0));
}

// The rows a run reads when it writes every row it reads: those skipped, the page, and the one
// after it that tells whether more follow (even a page of 0 writes one row). -1 when rows may be
// passed over, when the page has no limit, or when exact paging counted no more rows than that
// (there is nothing to spare the server).
int TDBExtract::RowsWanted(const TRun& run) const {
  const std::optional<int> skipped = RowsBeforePage(run);
  const int pageSize = ReadPageSize(*run.Context);
  if (!skipped || pageSize < 0) return -1;
  const int64_t rows = int64_t{*skipped} + std::max(pageSize, 1) + 1;
  if (rows > std::numeric_limits<int>::max() || (ExactPaging && run.RowCount <= rows)) return -1;
  return static_cast<int>(rows);
}

// The rows the server may leave out before the page: 0 when rows may be passed over, or when
// exact paging counted the page past the end (the rows are stepped to tell the last one).
int TDBExtract::RowsSkipped(const TRun& run) const {
  const std::optional<int> skipped = RowsBeforePage(run);
  if (!skipped || (ExactPaging && run.RowCount <= *skipped)) return 0;
  return *skipped;
}

int TDBExtract::ReadPageSize(IXMLContext& context) const {
  const std::string text = FirstSet(context, {Name + "S_MAXROWS", Name + "_MAXROWS"});
  const auto value = DacValueText::ReadInteger(text, 32);
  if (!value || *value < 0 || *value > kMaxPageSize) return MaxRows;
  return static_cast<int>(*value);
}

void TDBExtract::AddDatasetAttributes(TRun& run) {
  WithErrorLine([] { return std::string("TDBExtract.DoProcess.AddDatasetAttributes"); },
                [&] {
                  if (!run.Container || !run.Multiple) return;
                  IXMLCursor& container = *run.Container;
                  container.SetAttribute("EOF", Query->GetEOF() ? "1" : "0");
                  container.SetAttribute("StartingRow", std::to_string(run.StartingRow));
                  container.SetAttribute("LastRow", std::to_string(run.Position));
                  const int currentPage = CurrentPage(run.StartingRow, run.PageSize);
                  if (ExactPaging) {
                    const int pageCount = PageCount(run.RowCount, run.PageSize);
                    const std::string pageID =
                        Name + "_" + std::to_string(XMLUtils::PerformanceCounter());
                    container.SetAttribute("ExactPaging", "1");
                    container.SetAttribute("RowCount", std::to_string(run.RowCount));
                    container.SetAttribute("PageCount", std::to_string(pageCount));
                    container.SetAttribute("PageID", pageID);
                    AddPageItems(pageCount, currentPage, pageID);
                  } else {
                    container.SetAttribute("RowCount", std::to_string(run.Written));
                    container.SetAttribute("ExactPaging", "0");
                  }
                  container.SetAttribute("CurrentPage", std::to_string(currentPage));
                  container.SetAttribute("MaxRows", std::to_string(run.PageSize));
                  container.SetAttribute("RecordName", RecordName);
                });
}

void TDBExtract::AddPageItems(int pageCount, int currentPage, const std::string& pageID) {
  WithErrorLine([] { return std::string("TDBExtract.DoProcess.AddPageItems"); },
                [&] {
                  const IXMLCursor::Ref document = Gram ? Gram->GetOutputDoc() : nullptr;
                  if (!document) return;
                  const IXMLCursor::Ref root = document->Select("/document");
                  if (!root || root->Eof()) return;  // nowhere to put the list
                  const IXMLCursor::Ref items = root->AppendChild("PageItems", "");
                  items->SetAttribute("PageID", pageID);
                  for (const int page : PageList(pageCount, currentPage, ExactPagingFishEye))
                    items->AppendChild("Page", std::to_string(page));
                });
}

}  // namespace zolt
