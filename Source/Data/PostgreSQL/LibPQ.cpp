/*
 * Opens the PostgreSQL client library at run time and fills a table of pointers to its functions.
 * Get passes Load to LoadOnce and returns the finished table. Load opens the library first, binds
 * the required entry points by name, then the ones that may be absent.
 */
#include "Source/Data/PostgreSQL/LibPQ.h"

#include "platform/os/LoadedLibrary.h"

namespace zolt::PostgreSQL {
namespace {

constexpr const char* kLibraryName = "libpq.so.5";

LibPQ Load() {
  void* library = platform::os::LoadedLibrary::Open(kLibraryName);
  // Value-initialised, so a member without a bind line below is null rather than indeterminate.
  LibPQ lib{};
// One name gives both the member and the symbol looked up, so the two must be spelled alike.
#define ZOLT_BIND(name) platform::os::LoadedLibrary::Bind(library, kLibraryName, lib.name, #name)
  ZOLT_BIND(PQconnectdb);
  ZOLT_BIND(PQstatus);
  ZOLT_BIND(PQerrorMessage);
  ZOLT_BIND(PQfinish);
  ZOLT_BIND(PQparameterStatus);
  ZOLT_BIND(PQtransactionStatus);
  ZOLT_BIND(PQsetNoticeProcessor);
  ZOLT_BIND(PQexec);
  ZOLT_BIND(PQexecParams);
  ZOLT_BIND(PQprepare);
  ZOLT_BIND(PQexecPrepared);
  ZOLT_BIND(PQresultStatus);
  ZOLT_BIND(PQresultErrorMessage);
  ZOLT_BIND(PQntuples);
  ZOLT_BIND(PQcmdTuples);
  ZOLT_BIND(PQnfields);
  ZOLT_BIND(PQfname);
  ZOLT_BIND(PQftype);
  ZOLT_BIND(PQgetvalue);
  ZOLT_BIND(PQgetlength);
  ZOLT_BIND(PQgetisnull);
  ZOLT_BIND(PQclear);
  ZOLT_BIND(PQsendQueryParams);
  ZOLT_BIND(PQsendPrepare);
  ZOLT_BIND(PQsendQueryPrepared);
  ZOLT_BIND(PQgetResult);
  ZOLT_BIND(PQflush);
  ZOLT_BIND(PQmakeEmptyPGresult);
#undef ZOLT_BIND
// These may stay null, which is why HasPipeline tests all four.
#define ZOLT_BIND_OPTIONAL(name) platform::os::LoadedLibrary::BindOptional(library, lib.name, #name)
  ZOLT_BIND_OPTIONAL(PQenterPipelineMode);
  ZOLT_BIND_OPTIONAL(PQexitPipelineMode);
  ZOLT_BIND_OPTIONAL(PQpipelineSync);
  ZOLT_BIND_OPTIONAL(PQsendFlushRequest);
#undef ZOLT_BIND_OPTIONAL
  return lib;
}

}  // namespace

// Every result access goes through here: once loaded, no lock is taken.
const LibPQ& LibPQ::Get() { return platform::os::LoadedLibrary::LoadOnce(&Load); }

}  // namespace zolt::PostgreSQL
