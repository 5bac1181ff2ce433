#pragma once
// The full-text index of a document tree: a catalogue in one SQLite file with an FTS5 index,
// standing in for the system's index server.
//
// A catalogue indexes the folders of its virtual roots: every .htm, .html and .txt file below a
// root's folder (links are not followed), under the virtual path alias + "/" + the path inside
// the folder. Per file it keeps path, vpath, filename, write (the modification time, local),
// size, DocTitle, DocSubject, DocAuthor, DocKeywords, Characterization and the contents. HTML
// files are read through libxml2's HTML parser: DocTitle from <title>, DocSubject, DocAuthor,
// DocKeywords and Characterization from the meta elements subject, author, keywords and
// description (Characterization falls back to the first 256 characters of the text), the
// contents from the text outside script and style elements. Text files are UTF-8 (else
// Windows-1252); their first line is DocTitle and Characterization. Words are indexed by FTS5's
// unicode61 tokenizer with diacritics removed, so "ÉTÉ" and "ete" match.
//
// A search first refreshes the catalogue when its last scan is older than RescanSeconds (or the
// roots changed): files whose modification time or size changed are read again, new ones
// added, vanished ones dropped, in one transaction. Several processes and threads may use the
// same file at once: the file is in WAL mode, a scan takes the write lock and checks the stamp
// again under it, so two workers never scan one after the other for nothing.
//
// Errors raise ESearchError with SQLite's message or the query's fault. A TSearchCatalog holds
// one connection and is used by one thread at a time; it may be handed from one thread to
// another. Hits are copied out of the connection and live on their own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/HandlePtr.h"
#include "platform/os/Clock.h"
#include "platform/search/Restriction.h"

struct sqlite3;

namespace platform::search {

namespace detail {
void CloseDatabase(sqlite3* db) noexcept;
}  // namespace detail

struct TSearchRoot {
  std::string Alias;   // the virtual path, "/docs" ("/" or empty: the top)
  std::string Folder;  // an absolute folder
};

struct TSearchSettings {
  std::string CatalogFile;  // absolute; its folder is made when missing
  std::vector<TSearchRoot> Roots;
  int RescanSeconds = 60;
};

// One value of a hit.
struct TSearchValue {
  enum class TType { Null, Text, Integer, Date };
  TType Type = TType::Null;
  std::string Text;
  int64_t Integer = 0;
  os::TDateTime Date = 0;
};

// What a search asks for.
struct TSearchQuery {
  // In the restriction language (Restriction.h).
  std::string Restriction;
  // Any of filename, path, vpath, write, size, rank, DocTitle, DocSubject, DocAuthor,
  // DocKeywords, Characterization (any case); another name raises "Unknown column: <name>".
  // rank is 0 to 1000: 1000 times the hit's bm25 score over the best score of the query.
  std::vector<std::string> Columns;
  // A virtual path: only documents at or below it ('\' read as '/'; empty or "/" is every
  // root). A scope holding ".." or a control character selects nothing.
  std::string Scope;
  // "column[a|d]" items separated by commas ("[a]", ascending, by default); empty is
  // "rank[d]". Another column or direction raises "Unsupported sort order: <item>".
  std::string SortBy;
  int MaxRecords = 0;  // at most this many hits; 0 or less: no limit
};

// The hits of one search, a cursor over rows of the requested columns.
class TSearchHits {
 public:
  bool Eof() const { return row_ >= rows_.size(); }
  void Next() {
    if (row_ < rows_.size()) ++row_;
  }
  size_t Count() const { return rows_.size(); }
  // The value of column (any case) in the current row. ESearchError "Column not in the query:
  // <name>" for a column that the search did not ask for, "No current hit" at the end.
  const TSearchValue& Value(std::string_view column) const;

 private:
  friend class TSearchCatalog;
  std::vector<std::string> columns_;  // lower-cased
  std::vector<std::vector<TSearchValue>> rows_;
  size_t row_ = 0;
};

class TSearchCatalog {
 public:
  // Opens (creating when needed) settings.CatalogFile. clock gives the scan stamps.
  explicit TSearchCatalog(TSearchSettings settings, const os::Clock& clock = os::SystemClock());

  const TSearchSettings& Settings() const { return settings_; }

  // Scans when the last scan is older than RescanSeconds or the roots changed.
  void Refresh();
  // Scans now.
  void Rescan();
  // Refresh, then the hits of query. ESearchError for an untranslatable restriction
  // ("Unsupported restriction at column N"), an unknown column or sort order, or SQLite's
  // failure.
  TSearchHits Search(const TSearchQuery& query);

 private:
  void Scan(bool onlyWhenStale);
  bool IsStale();
  std::string RootsSignature() const;

  TSearchSettings settings_;
  const os::Clock& clock_;
  automation::HandlePtr<sqlite3, detail::CloseDatabase> db_;
};

}  // namespace platform::search
