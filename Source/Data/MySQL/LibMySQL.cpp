/*
 * Builds the table of client library functions through which the driver makes its calls. Load
 * opens the shared object, fills a local table one entry point at a time, then runs the library's
 * global initialisation through that table. Get hands Load to LoadOnce and gives callers a
 * reference to the result.
 */
#include "Source/Data/MySQL/LibMySQL.h"

#include "platform/os/LoadedLibrary.h"

namespace zolt::MySQL {
namespace {

constexpr const char* kLibraryName = "libmariadb.so.3";

LibMySQL Load() {
  void* library = platform::os::LoadedLibrary::Open(kLibraryName);
  // Starts with null pointers, so a member added to the struct without its own ZOLT_BIND line
  // below would stay null and crash when called.
  LibMySQL lib{};
// One token gives both the member and, through #name, the symbol looked up, so the two cannot
// differ.
#define ZOLT_BIND(name) platform::os::LoadedLibrary::Bind(library, kLibraryName, lib.name, #name)
  ZOLT_BIND(mysql_server_init);
  ZOLT_BIND(mysql_init);
  ZOLT_BIND(mysql_options);
  ZOLT_BIND(mysql_real_connect);
  ZOLT_BIND(mysql_close);
  ZOLT_BIND(mysql_error);
  ZOLT_BIND(mysql_get_client_info);
  ZOLT_BIND(mysql_get_server_info);
  ZOLT_BIND(mysql_autocommit);
  ZOLT_BIND(mysql_commit);
  ZOLT_BIND(mysql_rollback);
  ZOLT_BIND(mysql_list_tables);
  ZOLT_BIND(mysql_list_fields);
  ZOLT_BIND(mysql_field_count);
  ZOLT_BIND(mysql_num_fields);
  ZOLT_BIND(mysql_fetch_field_direct);
  ZOLT_BIND(mysql_real_query);
  ZOLT_BIND(mysql_use_result);
  ZOLT_BIND(mysql_store_result);
  ZOLT_BIND(mysql_next_result);
  ZOLT_BIND(mysql_fetch_row);
  ZOLT_BIND(mysql_fetch_lengths);
  ZOLT_BIND(mysql_free_result);
  ZOLT_BIND(mysql_real_escape_string);
  ZOLT_BIND(mysql_stmt_init);
  ZOLT_BIND(mysql_stmt_prepare);
  ZOLT_BIND(mysql_stmt_close);
  ZOLT_BIND(mysql_stmt_error);
  ZOLT_BIND(mysql_stmt_field_count);
  ZOLT_BIND(mysql_stmt_param_count);
  ZOLT_BIND(mysql_stmt_result_metadata);
  ZOLT_BIND(mysql_stmt_bind_param);
  ZOLT_BIND(mysql_stmt_bind_result);
  ZOLT_BIND(mysql_stmt_execute);
  ZOLT_BIND(mysql_stmt_store_result);
  ZOLT_BIND(mysql_stmt_fetch);
  ZOLT_BIND(mysql_stmt_fetch_column);
  ZOLT_BIND(mysql_stmt_free_result);
  ZOLT_BIND(mysql_stmt_next_result);
  // An extension of MariaDB Connector/C, which MySQL's own libmysqlclient does not export.
  ZOLT_BIND(mariadb_get_charset_by_nr);
#undef ZOLT_BIND
  // The library's global state is set up here, once, rather than by the first mysql_init,
  // which is not safe when two threads connect first at once.
  if (lib.mysql_server_init(0, nullptr, nullptr) != 0)
    throw Exception(std::string("Error loading library ") + kLibraryName +
                    " mysql_library_init failed");
  // Reached only after initialisation succeeded.
  return lib;
}

}  // namespace

const LibMySQL& LibMySQL::Get() { return platform::os::LoadedLibrary::LoadOnce(&Load); }

}  // namespace zolt::MySQL
