// The catalogue file: its schema, the scan of the roots and the search statement.

#include "platform/search/SearchCatalog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/os/AsciiCase.h"
#include "platform/search/SearchDocument.h"

namespace platform::search {

namespace detail {
// sqlite3_close_v2 accepts a null handle and puts off the close until the last statement is
// finalised.
void CloseDatabase(sqlite3* db) noexcept { sqlite3_close_v2(db); }
}  // namespace detail

namespace {

namespace fs = std::filesystem;

// How long a connection waits for another's lock before SQLite reports it as busy. A scan holds
// the write lock from start to end.
constexpr int kBusyTimeoutMs = 10000;

using StatementPtr = automation::HandlePtr<sqlite3_stmt, sqlite3_finalize>;

// fts is an external-content table: it holds the index only and reads column text from files by
// id. Both tables must therefore change together, which Scan does with paired statements. IF NOT
// EXISTS leaves the tables of an existing catalogue as they are, so a changed definition here does
// not reach them.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value);"
    "CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL,"
    " vpath TEXT NOT NULL, filename TEXT NOT NULL, write REAL NOT NULL, size INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL, DocTitle TEXT, DocSubject TEXT, DocAuthor TEXT, DocKeywords TEXT,"
    " Characterization TEXT, contents TEXT);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(contents, DocTitle, DocSubject,"
    " DocAuthor, DocKeywords, Characterization, filename, content='files',"
    " content_rowid='id', tokenize='unicode61 remove_diacritics 2');";

const char* const kIndexedColumns =
    "contents, DocTitle, DocSubject, DocAuthor, DocKeywords, Characterization, filename";

// The columns a search may return, with their SQL and type.
struct TColumn {
  const char* Name;  // lower-cased
  const char* Sql;
  TSearchValue::TType Type;
};
// Columns and SortBy accept only these names. A bm25 score is better the lower it is, and best is
// the lowest, so rank is their ratio: a score of -2 against a best of -4 gives 500. The test on
// best avoids a division by zero.
const TColumn kColumns[] = {
    {"filename", "f.filename", TSearchValue::TType::Text},
    {"path", "f.path", TSearchValue::TType::Text},
    {"vpath", "f.vpath", TSearchValue::TType::Text},
    {"write", "f.write", TSearchValue::TType::Date},
    {"size", "f.size", TSearchValue::TType::Integer},
    {"rank", "CASE WHEN best < 0 THEN CAST(round(1000.0 * score / best) AS INTEGER) ELSE 1000 END",
     TSearchValue::TType::Integer},
    {"doctitle", "f.DocTitle", TSearchValue::TType::Text},
    {"docsubject", "f.DocSubject", TSearchValue::TType::Text},
    {"docauthor", "f.DocAuthor", TSearchValue::TType::Text},
    {"dockeywords", "f.DocKeywords", TSearchValue::TType::Text},
    {"characterization", "f.Characterization", TSearchValue::TType::Text},
};

const TColumn* FindColumn(std::string_view name) {
  const std::string lower = os::AsciiLowerCase(std::string(name));
  for (const TColumn& column : kColumns)
    if (lower == column.Name) return &column;
  return nullptr;
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The ORDER BY list of a SortBy text.
std::string OrderBy(std::string_view sortBy) {
  if (Trim(sortBy).empty()) return "score ASC, f.path";
  std::string order;
  size_t start = 0;
  for (;;) {
    const size_t comma = sortBy.find(',', start);
    const std::string item = Trim(sortBy.substr(start, comma - start));
    std::string name = item;
    bool descending = false;
    // "write[d], filename" gives f.write DESC, f.filename COLLATE NOCASE ASC, f.path. An empty
    // item, as after a trailing comma, names no column and raises the error below.
    if (const size_t bracket = item.find('['); bracket != std::string::npos) {
      const std::string direction = os::AsciiLowerCase(item.substr(bracket));
      if (direction != "[a]" && direction != "[d]")
        throw ESearchError("Unsupported sort order: " + item);
      descending = direction == "[d]";
      name = Trim(item.substr(0, bracket));
    }
    const TColumn* column = FindColumn(name);
    if (column == nullptr) throw ESearchError("Unsupported sort order: " + item);
    if (!order.empty()) order += ", ";
    // The best rank is the lowest score, so the direction is turned round.
    if (std::string_view(column->Name) == "rank")
      order += descending ? "score ASC" : "score DESC";
    else
      order += std::string(column->Sql) +
               (column->Type == TSearchValue::TType::Text ? " COLLATE NOCASE" : "") +
               (descending ? " DESC" : " ASC");
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Paths are unique, so ending on the path gives equal hits a fixed order and settles which of
  // them a LIMIT keeps.
  return order + ", f.path";
}

// The vpath prefix of a scope ("/docs/"); none for a scope that must select nothing.
bool ScopePrefix(std::string_view scope, std::string& prefix) {
  if (scope.find("..") != std::string_view::npos) return false;
  for (char c : scope)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  prefix.assign(scope);
  for (char& c : prefix)
    if (c == '\\') c = '/';
  if (!prefix.starts_with('/')) prefix.insert(0, "/");
  while (prefix.size() > 1 && prefix.ends_with("//")) prefix.pop_back();
  // The closing slash keeps /docs from also selecting /docs2. docs\guide becomes /docs/guide/, and
  // an empty scope becomes /, with which every vpath begins.
  if (!prefix.ends_with('/')) prefix += '/';
  return true;
}

// The number of characters of UTF-8 text.
int CharacterCount(std::string_view text) {
  // SQL's substr counts characters, so the length of the prefix must too: /é/ is four bytes but
  // three characters.
  int count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The root's virtual path without its trailing '/' ("" for the top).
std::string AliasPath(std::string alias) {
  for (char& c : alias)
    if (c == '\\') c = '/';
  while (!alias.empty() && alias.back() == '/') alias.pop_back();
  if (!alias.empty() && alias.front() != '/') alias.insert(0, "/");
  return alias;
}

class TConnection {
 public:
  explicit TConnection(sqlite3* db) : db_(db) {}

  [[noreturn]] void Fail() const { throw ESearchError(sqlite3_errmsg(db_)); }
  void Exec(const char* sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return;
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw ESearchError(message);
  }
  StatementPtr Prepare(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail();
    return StatementPtr(statement);
  }
  void BindText(sqlite3_stmt* statement, int index, std::string_view text) const {
    // SQLITE_TRANSIENT makes SQLite copy the text, which lets callers pass temporaries such as the
    // result of RootsSignature.
    if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      Fail();
  }
  void BindInt(sqlite3_stmt* statement, int index, int64_t value) const {
    if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK) Fail();
  }
  void BindDouble(sqlite3_stmt* statement, int index, double value) const {
    if (sqlite3_bind_double(statement, index, value) != SQLITE_OK) Fail();
  }
  // Steps a statement; true while it gives a row.
  bool Step(sqlite3_stmt* statement) const {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) Fail();
    return false;
  }
  // For statements that return no rows. The reset lets the statement be bound again, and clearing
  // the bindings drops SQLite's copies of long texts. When Step throws, neither is done, and the
  // exception ends the scan that owns the statement.
  void Run(sqlite3_stmt* statement) const {
    Step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }

 private:
  sqlite3* db_;
};

std::string ColumnText(sqlite3_stmt* statement, int index) {
  // Called before the byte count is asked for, as it may convert the value and change its length.
  // The count keeps text that follows an embedded NUL.
  const auto* text = sqlite3_column_text(statement, index);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(statement, index)))
              : std::string();
}

// Ends a transaction that an exception leaves open.
class TTransaction {
 public:
  explicit TTransaction(const TConnection& connection) : connection_(connection) {
    // IMMEDIATE takes the write lock at once, waiting up to kBusyTimeoutMs, so no other writer can
    // change what is read from here to the commit. If it throws, the object was not constructed
    // and no rollback is tried.
    connection_.Exec("BEGIN IMMEDIATE");
  }
  ~TTransaction() {
    if (open_) Rollback();
  }
  void Commit() {
    connection_.Exec("COMMIT");
    open_ = false;
  }

 private:
  void Rollback() noexcept {
    // Runs from a destructor, perhaps while another exception unwinds, so nothing may escape.
    // ROLLBACK can itself fail when SQLite has already ended the transaction after an error.
    try {
      connection_.Exec("ROLLBACK");
    } catch (...) {
    }
  }
  const TConnection& connection_;
  bool open_ = true;
};

}  // namespace

const TSearchValue& TSearchHits::Value(std::string_view column) const {
  const std::string lower = os::AsciiLowerCase(std::string(column));
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == lower) {
      if (Eof()) throw ESearchError("No current hit");
      // The reference stays good across Next, which moves only row_, and lasts as long as the
      // hits.
      return rows_[row_][i];
    }
  throw ESearchError("Column not in the query: " + std::string(column));
}

TSearchCatalog::TSearchCatalog(TSearchSettings settings, const os::Clock& clock)
    : settings_(std::move(settings)), clock_(clock) {
  std::error_code ignored;
  const fs::path folder = fs::path(settings_.CatalogFile).parent_path();
  if (!folder.empty()) fs::create_directories(folder, ignored);
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(settings_.CatalogFile.c_str(), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before the result is checked: SQLite usually hands back a handle even when opening
  // fails, and it must be closed after its message is read.
  db_.reset(db);
  if (opened != SQLITE_OK)
    throw ESearchError(db ? sqlite3_errmsg(db)
                          : "Cannot open the catalogue " + settings_.CatalogFile);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  const TConnection connection(db);
  connection.Exec("PRAGMA journal_mode=WAL");
  connection.Exec(kSchema);
}

std::string TSearchCatalog::RootsSignature() const {
  std::string signature;
  // Gives a line such as /docs=/srv/docs for each root. Order counts, as the first of two
  // overlapping roots decides a file's vpath, so swapping roots makes the catalogue stale.
  for (const TSearchRoot& root : settings_.Roots)
    signature += AliasPath(root.Alias) + "=" + root.Folder + "\n";
  return signature;
}

bool TSearchCatalog::IsStale() {
  const TConnection connection(db_.get());
  const StatementPtr select = connection.Prepare(
      "SELECT (SELECT value FROM meta WHERE name = 'scanned'),"
      " (SELECT value FROM meta WHERE name = 'roots')");
  // The two scalar subselects give one row whether or not the names exist. A missing stamp reads
  // as NULL, which marks a catalogue that has not completed a scan.
  connection.Step(select.get());
  if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) return true;
  if (ColumnText(select.get(), 1) != RootsSignature()) return true;
  // Times are in days: a stamp 0.001 behind the clock is 86.4 seconds old, stale when
  // RescanSeconds is 60. A negative age means that the clock went back; it counts as stale, or
  // scans would be held off until the clock caught up.
  const double age = (clock_.Now() - sqlite3_column_double(select.get(), 0)) * 86400.0;
  return age >= settings_.RescanSeconds || age < 0;
}

void TSearchCatalog::Refresh() {
  if (IsStale()) Scan(true);
}

void TSearchCatalog::Rescan() { Scan(false); }

void TSearchCatalog::Scan(bool onlyWhenStale) {
  const TConnection connection(db_.get());
  TTransaction transaction(connection);
  // Another worker may have scanned while this one waited for the lock.
  if (onlyWhenStale && !IsStale()) {
    transaction.Commit();
    return;
  }
  struct TKnown {
    int64_t Id, MTime, Size;
    std::string VPath;
    bool Seen = false;
  };
  std::map<std::string, TKnown> known;
  {
    const StatementPtr select =
        connection.Prepare("SELECT path, id, mtime, size, vpath FROM files");
    while (connection.Step(select.get()))
      known[ColumnText(select.get(), 0)] = {
          sqlite3_column_int64(select.get(), 1), sqlite3_column_int64(select.get(), 2),
          sqlite3_column_int64(select.get(), 3), ColumnText(select.get(), 4)};
  }
  const std::string indexed = kIndexedColumns;
  // An external-content index can remove an entry only when given the values it was built from.
  // They are read from the files row, which must still be there.
  const StatementPtr unindex =
      connection.Prepare("INSERT INTO fts(fts, rowid, " + indexed + ") SELECT 'delete', id, " +
                         indexed + " FROM files WHERE id = ?1");
  const StatementPtr remove = connection.Prepare("DELETE FROM files WHERE id = ?1");
  const StatementPtr insert = connection.Prepare(
      "INSERT INTO files (path, vpath, filename, write, size, mtime, DocTitle, DocSubject,"
      " DocAuthor, DocKeywords, Characterization, contents)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  const StatementPtr index =
      connection.Prepare("INSERT INTO fts(rowid, " + indexed + ") SELECT id, " + indexed +
                         " FROM files WHERE id = ?1");
  const auto forget = [&](int64_t id) {
    // The order matters: with the files row gone, the unindex statement would select nothing and
    // leave the old words in the index.
    connection.BindInt(unindex.get(), 1, id);
    connection.Run(unindex.get());
    connection.BindInt(remove.get(), 1, id);
    connection.Run(remove.get());
  };

  for (const TSearchRoot& root : settings_.Roots) {
    std::error_code error;
    const fs::path folder(root.Folder);
    // The files of a root whose folder is missing stay unseen and so are dropped at the end.
    if (!fs::is_directory(folder, error)) continue;
    const std::string alias = AliasPath(root.Alias);
    for (auto it = fs::recursive_directory_iterator(
             folder, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
      const std::string name = it->path().filename().string();
      if (!detail::IsIndexedFile(name)) continue;
      const std::string path = it->path().string();
      struct stat info {};
      if (stat(path.c_str(), &info) != 0) continue;
      const int64_t mtime =
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
      // With alias /docs and folder /srv/docs, the file /srv/docs/a/b.htm gets /docs/a/b.htm.
      const std::string vpath = alias + "/" + it->path().lexically_relative(folder).string();
      const auto found = known.find(path);
      if (found != known.end()) {
        if (found->second.Seen) continue;  // a folder under two roots keeps its first
        found->second.Seen = true;
        // The vpath is compared too, so a changed alias rewrites rows whose files were not
        // touched.
        if (found->second.MTime == mtime && found->second.Size == info.st_size &&
            found->second.VPath == vpath)
          continue;
        // The old row must go before the insert below, as path is unique.
        forget(found->second.Id);
      }
      const detail::TDocument document = detail::ReadDocument(name, ReadFile(it->path()));
      sqlite3_stmt* row = insert.get();
      connection.BindText(row, 1, path);
      connection.BindText(row, 2, vpath);
      connection.BindText(row, 3, name);
      connection.BindDouble(
          row, 4,
          os::LocalDateTime(info.st_mtim.tv_sec, static_cast<int32_t>(info.st_mtim.tv_nsec)));
      connection.BindInt(row, 5, info.st_size);
      connection.BindInt(row, 6, mtime);
      const std::string* texts[] = {&document.DocTitle,         &document.DocSubject,
                                    &document.DocAuthor,        &document.DocKeywords,
                                    &document.Characterization, &document.Contents};
      for (int i = 0; i < 6; ++i) connection.BindText(row, 7 + i, *texts[i]);
      connection.Run(row);
      // Read straight after the insert, before the insert into fts can replace it.
      const int64_t id = sqlite3_last_insert_rowid(db_.get());
      connection.BindInt(index.get(), 1, id);
      connection.Run(index.get());
      known[path] = {id, mtime, info.st_size, vpath, true};
    }
  }
  for (const auto& [path, file] : known)
    if (!file.Seen) forget(file.Id);

  const StatementPtr stamp =
      connection.Prepare("INSERT OR REPLACE INTO meta (name, value) VALUES (?1, ?2)");
  // The stamp belongs to the same transaction as the rows, so a scan that fails does not pass for
  // a finished one.
  connection.BindText(stamp.get(), 1, "scanned");
  connection.BindDouble(stamp.get(), 2, clock_.Now());
  connection.Run(stamp.get());
  connection.BindText(stamp.get(), 1, "roots");
  connection.BindText(stamp.get(), 2, RootsSignature());
  connection.Run(stamp.get());
  transaction.Commit();
}

TSearchHits TSearchCatalog::Search(const TSearchQuery& query) {
  TSearchHits hits;
  std::vector<const TColumn*> columns;
  // Columns, restriction and sort order are all checked before Refresh, so a faulty query raises
  // without the cost of a scan.
  for (const std::string& name : query.Columns) {
    const TColumn* column = FindColumn(name);
    if (column == nullptr) throw ESearchError("Unknown column: " + name);
    columns.push_back(column);
    hits.columns_.push_back(column->Name);
  }
  const std::string match = TranslateRestriction(query.Restriction);
  const std::string order = OrderBy(query.SortBy);
  std::string prefix;
  // These empty hits already carry the column names, so Value reports that there is no current hit
  // and not an unrequested column.
  if (match.empty() || !ScopePrefix(query.Scope, prefix)) return hits;
  Refresh();

  // The scores are kept apart first: FTS5 gives them only to the query of its own table.
  std::string sql =
      "WITH m AS MATERIALIZED (SELECT rowid AS id, bm25(fts) AS score FROM fts"
      " WHERE fts MATCH ?1), h AS (SELECT m.id, m.score, min(m.score) OVER () AS best FROM m"
      " JOIN files f ON f.id = m.id WHERE lower(substr(f.vpath, 1, ?2)) = lower(?3)) SELECT ";
  // best is taken over the rows that pass the scope test, so rank 1000 goes to the best hit inside
  // the scope, not in the whole catalogue. LIMIT applies later and does not alter it.
  for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + std::string(columns[i]->Sql);
  // A SELECT needs at least one expression. Each hit is then a row without values, and Count still
  // works.
  if (columns.empty()) sql += "f.id";
  sql += " FROM h JOIN files f ON f.id = h.id ORDER BY " + order + " LIMIT ?4";
  const TConnection connection(db_.get());
  const StatementPtr select = connection.Prepare(sql);
  connection.BindText(select.get(), 1, match);
  connection.BindInt(select.get(), 2, CharacterCount(prefix));
  connection.BindText(select.get(), 3, prefix);
  // SQLite reads a negative LIMIT as no limit.
  connection.BindInt(select.get(), 4, query.MaxRecords > 0 ? query.MaxRecords : -1);
  while (connection.Step(select.get())) {
    std::vector<TSearchValue>& row = hits.rows_.emplace_back(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      const int at = static_cast<int>(i);
      if (sqlite3_column_type(select.get(), at) == SQLITE_NULL) continue;
      TSearchValue& value = row[i];
      value.Type = columns[i]->Type;
      switch (value.Type) {
        case TSearchValue::TType::Text:
          value.Text = ColumnText(select.get(), at);
          break;
        case TSearchValue::TType::Integer:
          value.Integer = sqlite3_column_int64(select.get(), at);
          break;
        case TSearchValue::TType::Date:
          value.Date = sqlite3_column_double(select.get(), at);
          break;
        case TSearchValue::TType::Null:
          break;
      }
    }
  }
  return hits;
}

}  // namespace platform::search
