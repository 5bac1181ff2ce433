#pragma once
// TXMLSearch: one full-text query over the application's search catalogue
// (platform/search), in the shape the CIExtract instruction drives: set Query, Columns,
// CiScope, SortBy and MaxRecords, Execute, walk the hits with EOF, FieldValue and Next, Close.
//
// The catalogue comes from the application's init parameters: ZOLT_SearchCatalog (the file;
// default RootPath + "Search/catalog.db", a relative name counts from RootPath),
// ZOLT_SearchRoots (comma text of "/alias=folder" items, relative folders from RootPath) and
// ZOLT_SearchRescan (seconds, 60 by default or when not a number). The catalogue stays open
// from one search to the next while these settings stay the same.
//
// Errors: every failure of Execute is raised again as "Index Server Error : " + its message.
// FieldValue of a column the query did not ask for raises the catalogue's error. A search
// belongs to one instruction of one collection and serves one request at a time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Source/Core/Objects.h"
#include "Source/Core/WideStrings.h"
#include "platform/search/SearchCatalog.h"

namespace zolt {

class TXMLSearch : public TObject {
 public:
  TXMLSearch();
  ~TXMLSearch() override;

  // Runs the query; the hits stay until Close or the next Execute.
  void Execute();
  // True without hits or past the last. (The system's name EOF is a C macro.)
  bool Eof() const;
  // The value of column name in the current hit as text: empty for none; write in the
  // process's short date and long time format (the time left out at midnight); numbers in
  // decimal.
  std::string FieldValue(std::string_view name) const;
  void Next();
  void Close();

  // The catalogue settings of the application's init parameters (see above).
  static platform::search::TSearchSettings ApplicationSettings();

  TWideStrings Columns;
  int MaxRecords = 0;
  std::string Query;
  std::string SortBy;
  std::string CiScope;

 private:
  std::unique_ptr<platform::search::TSearchCatalog> catalog_;
  std::optional<platform::search::TSearchHits> hits_;
};

}  // namespace zolt
