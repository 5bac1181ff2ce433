#pragma once
// The MySQL C client library (MariaDB Connector/C, libmariadb.so.3), loaded at run time: the
// entry points the driver uses, looked up once, and the guards of its connection, result
// and statement handles. Field descriptions and bindings are read and written through the
// library's own structures (mysql.h).
//
// The library is loaded, and initialised, by the first call of LibMySQL::Get and kept until
// the program ends; the loading is thread-safe. A failure to load raises "Error loading library
// libmariadb.so.3 " and the loader's message, and is tried again by the next call.

#include <mysql.h>

#include "platform/automation/HandlePtr.h"

namespace zolt::MySQL {

struct LibMySQL {
  decltype(&::mysql_server_init) mysql_server_init;
  decltype(&::mysql_init) mysql_init;
  decltype(&::mysql_options) mysql_options;
  decltype(&::mysql_real_connect) mysql_real_connect;
  decltype(&::mysql_close) mysql_close;
  decltype(&::mysql_error) mysql_error;
  decltype(&::mysql_get_client_info) mysql_get_client_info;
  decltype(&::mysql_get_server_info) mysql_get_server_info;
  decltype(&::mysql_autocommit) mysql_autocommit;
  decltype(&::mysql_commit) mysql_commit;
  decltype(&::mysql_rollback) mysql_rollback;
  decltype(&::mysql_list_tables) mysql_list_tables;
  decltype(&::mysql_list_fields) mysql_list_fields;
  decltype(&::mysql_field_count) mysql_field_count;
  decltype(&::mysql_num_fields) mysql_num_fields;
  decltype(&::mysql_fetch_field_direct) mysql_fetch_field_direct;
  decltype(&::mysql_real_query) mysql_real_query;
  decltype(&::mysql_use_result) mysql_use_result;
  decltype(&::mysql_store_result) mysql_store_result;
  decltype(&::mysql_next_result) mysql_next_result;
  decltype(&::mysql_fetch_row) mysql_fetch_row;
  decltype(&::mysql_fetch_lengths) mysql_fetch_lengths;
  decltype(&::mysql_free_result) mysql_free_result;
  decltype(&::mysql_real_escape_string) mysql_real_escape_string;
  decltype(&::mysql_stmt_init) mysql_stmt_init;
  decltype(&::mysql_stmt_prepare) mysql_stmt_prepare;
  decltype(&::mysql_stmt_close) mysql_stmt_close;
  decltype(&::mysql_stmt_error) mysql_stmt_error;
  decltype(&::mysql_stmt_field_count) mysql_stmt_field_count;
  decltype(&::mysql_stmt_param_count) mysql_stmt_param_count;
  decltype(&::mysql_stmt_result_metadata) mysql_stmt_result_metadata;
  decltype(&::mysql_stmt_bind_param) mysql_stmt_bind_param;
  decltype(&::mysql_stmt_bind_result) mysql_stmt_bind_result;
  decltype(&::mysql_stmt_execute) mysql_stmt_execute;
  decltype(&::mysql_stmt_store_result) mysql_stmt_store_result;
  decltype(&::mysql_stmt_fetch) mysql_stmt_fetch;
  decltype(&::mysql_stmt_fetch_column) mysql_stmt_fetch_column;
  decltype(&::mysql_stmt_free_result) mysql_stmt_free_result;
  decltype(&::mysql_stmt_next_result) mysql_stmt_next_result;
  decltype(&::mariadb_get_charset_by_nr) mariadb_get_charset_by_nr;

  // The loaded library's entry points.
  static const LibMySQL& Get();
};

// A connection handle, closed when the guard goes.
using TMySQLPtr = platform::automation::HandlePtr<MYSQL, &LibMySQL::mysql_close>;
// A result (or result metadata) handle, freed when the guard goes.
using TMySQLResultPtr = platform::automation::HandlePtr<MYSQL_RES, &LibMySQL::mysql_free_result>;
// A prepared statement handle, closed when the guard goes.
using TMySQLStatementPtr = platform::automation::HandlePtr<MYSQL_STMT, &LibMySQL::mysql_stmt_close>;

}  // namespace zolt::MySQL
