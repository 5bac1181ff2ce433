/*
 * Implements a database connection over the MySQL client library. SetParams stores the settings,
 * Open builds a session from the connection settings and reads the server's version, and the
 * catalogue methods open the connection on demand. Commands that use the wire get the handle
 * through Claim or ClaimForRows, which first make another query with rows still coming hold the
 * rest of them. Transaction calls go through the nesting counter, which is handed the step to run
 * against the server.
 */
#include "Source/Data/MySQL/DacMySQLDatabase.h"

#include <charconv>
#include <utility>

#include "Source/Core/WideStrings.h"
#include "Source/Data/SQLDefs.h"

namespace zolt {
namespace {

using MySQL::LibMySQL;
using MySQL::TMySQLPtr;
using MySQL::TMySQLResultPtr;

// Connecting gives up after this long, so that an unreachable server cannot hang a request.
constexpr unsigned int kConnectTimeoutSeconds = 30;
// Rows are read as the server sends them: a gram that works a while on each row must not have
// the server give up writing the next ones after its default minute. A value that a column
// cannot hold as given is refused, in every table, rather than stored cut with a warning.
constexpr const char* kSessionSetup =
    "SET SESSION net_write_timeout = 3600, "
    "sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES')";
constexpr unsigned int kDefaultPort = 3306;

// The whole text must be a decimal number: "3307" gives 3307, while an empty text, "3307x", "
// 3307" or a number too large for an unsigned int gives the default. from_chars skips no leading
// blanks, so a blank before the digits is enough to fall back.
unsigned int PortOf(const std::string& text) {
  unsigned int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? port
                                                                                   : kDefaultPort;
}

// The table name as a MySQL identifier: each part between points in backquotes.
std::string QuotedIdentifier(const std::string& name) {
  std::string quoted = "`";
  for (char c : name) {
    // A point closes one quoted part and opens the next: shop.orders becomes `shop`.`orders`.
    if (c == '.') {
      quoted += "`.`";
    } else {
      quoted += c;
      // A backquote inside the name is doubled, which MySQL reads as a literal one; otherwise it
      // would end the identifier early.
      if (c == '`') quoted += '`';
    }
  }
  return quoted + "`";
}

// Null lets the client library use its own default for the host or user, or select no database.
// The pointer refers into text, so it is valid only while that string lives unchanged.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

TDacMySQLDatabase::TDacMySQLDatabase() : clientVersion_(LibMySQL::Get().mysql_get_client_info()) {
  // The client rule: old libraries neither reach server transactions nor read DECIMAL as money.
  const bool old = MySQL::IsOldVersion(clientVersion_);
  clientTransactions_ = !old;
  fieldTypeReader_ = old ? MySQL::TFieldTypeReader::Old : MySQL::TFieldTypeReader::Current;
}

TDacMySQLDatabase::~TDacMySQLDatabase() = default;

void TDacMySQLDatabase::SetParams(const std::string& commaText) {
  TWideStrings params;
  params.SetCommaText(commaText);
  host_ = params.Values("Host");
  user_ = params.Values("User");
  password_ = params.Values("Password");
  database_ = params.Values("Database");
  port_ = PortOf(params.Values("Port"));
  clientFlags_ = MySQL::ClientFlagsOf(params.Values("ClientFlag"));
  // Only the exact text 0 turns the check off; any other text, an empty one included, leaves it
  // on.
  checkDuplicatedParams_ = params.Values("CheckDuplicatedParams") != "0";
  transactionsEnabled_ = SQLDefs::TransactionSupportOn(params.Values("TransactionSupport"));
}

// The new handle stays in a local owner until the connect succeeds, so a failed Open raises with
// the database closed and the handle freed. The previous session is gone by then, as Close runs
// first.
void TDacMySQLDatabase::Open() {
  const LibMySQL& my = LibMySQL::Get();
  Close();
  TMySQLPtr handle(my.mysql_init(nullptr));
  if (!handle) throw Exception("TDacMySQLDatabase.Open - mysql_init failed");
  // The options are read by mysql_real_connect and so must be set before it. The init command runs
  // as part of the connect, so the session setup is in force before the first statement.
  my.mysql_options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
  my.mysql_options(handle.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  my.mysql_options(handle.get(), MYSQL_INIT_COMMAND, kSessionSetup);
  if (!my.mysql_real_connect(handle.get(), OrNull(host_), OrNull(user_), password_.c_str(),
                             OrNull(database_), port_, nullptr, clientFlags_))
    throw Exception(my.mysql_error(handle.get()));
  connection_ = std::move(handle);
  ++session_;
  // A new session starts with the server's default limit. If an old value such as 100 were kept,
  // ClaimForRows(by, 100) would skip its SET and the server would send all rows.
  selectLimit_ = -1;
  serverVersion_ = my.mysql_get_server_info(connection_.get());
  // The server rule: an old server takes no transactions whatever the library.
  serverTransactions_ = clientTransactions_ && !MySQL::IsOldVersion(serverVersion_);
}

void TDacMySQLDatabase::Close() {
  // Nothing is held for a connection that goes: each query lets its own result go.
  reading_ = nullptr;
  // The loop walks users_ itself, so ConnectionClosing must not add or remove users. On a closed
  // database nobody is told, which makes a repeated Close harmless.
  if (connection_)
    for (IMySQLConnectionUser* user : users_) user->ConnectionClosing();
  connection_.reset();
  serverVersion_.clear();
}

MYSQL* TDacMySQLDatabase::Claim(const IMySQLConnectionUser* by) noexcept {
  // reading_ is cleared before HoldRest runs, so the same result is not held twice. A null `by`
  // matches no reader, so the database's own commands make any reader hold its rows.
  if (reading_ && reading_ != by) std::exchange(reading_, nullptr)->HoldRest();
  return connection_.get();
}

MYSQL* TDacMySQLDatabase::ClaimForRows(const IMySQLConnectionUser* by, int rows) {
  // Claimed before the comparison because the SET below is itself a command and needs the
  // connection free of pending rows. With the limit at -1, a call for 50 rows sends "= 50", a
  // second one sends nothing, and a call for -1 sends "= DEFAULT".
  MYSQL* handle = Claim(by);
  if (!handle || rows == selectLimit_) return handle;
  const std::string statement = "SET SESSION sql_select_limit = " +
                                (rows < 0 ? std::string("DEFAULT") : std::to_string(rows));
  if (LibMySQL::Get().mysql_real_query(handle, statement.data(), statement.size()) != 0)
    Raise("ClaimForRows");
  // Recorded only after the server took it, so a refused SET is tried again at the next call.
  selectLimit_ = rows;
  return handle;
}

void TDacMySQLDatabase::AddUser(IMySQLConnectionUser* user) { users_.push_back(user); }

void TDacMySQLDatabase::RemoveUser(IMySQLConnectionUser* user) noexcept {
  // Removes every entry of the user and its claim as reader, so that neither Close nor Claim calls
  // into a query that no longer exists.
  std::erase(users_, user);
  DoneReading(user);
}

void TDacMySQLDatabase::Raise(const char* operation) const {
  throw Exception(
      std::string("TDacMySQLDatabase.") + operation + " - " +
      (connection_ ? LibMySQL::Get().mysql_error(connection_.get()) : "Database is not connected"));
}

void TDacMySQLDatabase::StartTransaction() {
  if (!transactionsEnabled_) return;
  transactions_.Start([this] {
    // When the version rules keep transactions from the server, the start still passes through the
    // nesting counter but nothing is sent.
    if (!serverTransactions_) return;
    // The test for a connection comes first so that no null handle reaches the library; Raise then
    // reports that the database is not connected.
    if (!connection_ || LibMySQL::Get().mysql_autocommit(Claim(nullptr), 0) != 0)
      Raise("StartTransaction41");
  });
}

// Autocommit is switched on again even when the commit or rollback failed, so the first failure is
// kept as text and thrown only afterwards. A failed ForceCommit reads
// "TDacMySQLDatabase.ForceCommit", a line break, then "TDacMySQLDatabase.Commit41 - " and the
// library's message.
void TDacMySQLDatabase::EndTransaction(bool commit, const char* operation) {
  if (!serverTransactions_) return;
  const LibMySQL& my = LibMySQL::Get();
  const char* step = commit ? "Commit41" : "Rollback41";
  try {
    if (!connection_) Raise(step);
    const bool failed =
        commit ? my.mysql_commit(Claim(nullptr)) != 0 : my.mysql_rollback(Claim(nullptr)) != 0;
    std::string failure;
    if (failed)
      failure =
          std::string("TDacMySQLDatabase.") + step + " - " + my.mysql_error(connection_.get());
    // Statements after the transaction are committed one by one again.
    if (my.mysql_autocommit(connection_.get(), 1) != 0 && failure.empty())
      failure =
          std::string("TDacMySQLDatabase.") + step + " - " + my.mysql_error(connection_.get());
    if (!failure.empty()) throw Exception(failure);
  } catch (const Exception& e) {
    throw Exception(std::string("TDacMySQLDatabase.") + operation + "\r\n" + e.Message());
  }
}

void TDacMySQLDatabase::Commit() {
  transactions_.Commit([this] { EndTransaction(true, "Commit"); });
}

void TDacMySQLDatabase::Rollback() {
  transactions_.Rollback([this] { EndTransaction(false, "Rollback"); });
}

void TDacMySQLDatabase::ForceCommit() {
  transactions_.ForceCommit([this] { EndTransaction(true, "ForceCommit"); });
}

void TDacMySQLDatabase::Connect() {
  if (!connection_) Open();
}

std::string TDacMySQLDatabase::GetTableNames() {
  Connect();
  const LibMySQL& my = LibMySQL::Get();
  // The -1 lifts a row limit that an earlier query may have left on the session, which could cut
  // the list short.
  TMySQLResultPtr result(my.mysql_list_tables(ClaimForRows(nullptr, -1), nullptr));
  if (!result) Raise("GetTableNames");
  if (my.mysql_field_count(connection_.get()) == 0)
    throw Exception("TDacMySQLDatabase.GetTableNames - FieldCount=0");
  TWideStrings list;
  while (MYSQL_ROW row = my.mysql_fetch_row(result.get())) list.Add(row[0] ? row[0] : "");
  return list.CommaText();
}

std::string TDacMySQLDatabase::GetFieldDefs(const std::string& table) {
  Connect();
  const LibMySQL& my = LibMySQL::Get();
  TMySQLResultPtr result(my.mysql_list_fields(ClaimForRows(nullptr, -1), table.c_str(), nullptr));
  if (!result) Raise("GetFieldDefs");
  TWideStrings list;
  const unsigned int count = my.mysql_num_fields(result.get());
  for (unsigned int i = 0; i < count; ++i) {
    // The reference points into the result's memory and is valid only while result lives.
    const MYSQL_FIELD& field = *my.mysql_fetch_field_direct(result.get(), i);
    list.Add(std::string(field.name) + "=" + MySQL::TypeWordOf(field, fieldTypeReader_));
  }
  return list.CommaText();
}

std::string TDacMySQLDatabase::GetIndexDefs(const std::string& table) {
  Connect();
  const LibMySQL& my = LibMySQL::Get();
  const std::string statement = "SHOW INDEX FROM " + QuotedIdentifier(table);
  if (my.mysql_real_query(ClaimForRows(nullptr, -1), statement.data(), statement.size()) != 0)
    Raise("GetIndexDefs");
  // Rows are streamed, so the connection stays busy until the last one is fetched. The result is
  // not announced through Reading because the loop below drains it before another command is sent.
  TMySQLResultPtr result(my.mysql_use_result(connection_.get()));
  if (!result) Raise("GetIndexDefs");
  // One item per key: Key_name=its columns, Data 1 for a unique key.
  TWideStrings keys;
  // SHOW INDEX gives one row per key column, with Non_unique in row[1], Key_name in row[2] and
  // Column_name in row[4]. Rows PRIMARY/id, k/a and k/b gather into the items PRIMARY=id and
  // k=a,b.
  for (MYSQL_ROW row; (row = my.mysql_fetch_row(result.get()));) {
    const std::string key = row[2] ? row[2] : "";
    const std::string column = row[4] ? row[4] : "";
    const int index = keys.IndexOfName(key);
    if (index < 0)
      keys.AddData(key + "=" + column, row[1] && std::string_view(row[1]) == "0" ? 1 : 0);
    else
      keys.SetValueFromIndex(index, keys.ValueFromIndex(index) + "," + column);
  }
  // A row that could not be read ends the rows too.
  if (*my.mysql_error(connection_.get())) Raise("GetIndexDefs");
  TWideStrings list;
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string key = keys.Names(i);
    const int flags = keys.Data(i) ? ixUnique : 0;
    // Each returned item pairs the key's name with a statement that creates the index, not with
    // the bare column list.
    list.Add(key + "=" + SQLDefs::CreateIndexSQL(table, key, keys.ValueFromIndex(i), flags));
  }
  return list.CommaText();
}

std::string TDacMySQLDatabase::GetProcedureNames() {
  throw Exception(
      "TDacMySQLDatabase.GetProcedureNames not implemented. Stored procedure are implemtend only "
      "in MySQL 5.0");
}

}  // namespace zolt
