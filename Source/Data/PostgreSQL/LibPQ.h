#pragma once
// The PostgreSQL client library, loaded at run time: the entry points the driver uses, looked
// up once, and the guards of its connection and result handles.
//
// The library is loaded by the first call of LibPQ::Get and kept until the program ends; the
// loading is thread-safe. A failure to load raises "Error loading library libpq.so.5 " and the
// loader's message, and is tried again by the next call. The pipeline entry points are null
// when the library is older than version 14, which has none.

#include <libpq-fe.h>

#include "platform/automation/HandlePtr.h"

namespace zolt::PostgreSQL {

struct LibPQ {
  decltype(&::PQconnectdb) PQconnectdb;
  decltype(&::PQstatus) PQstatus;
  decltype(&::PQerrorMessage) PQerrorMessage;
  decltype(&::PQfinish) PQfinish;
  decltype(&::PQparameterStatus) PQparameterStatus;
  decltype(&::PQtransactionStatus) PQtransactionStatus;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
  decltype(&::PQexec) PQexec;
  decltype(&::PQexecParams) PQexecParams;
  decltype(&::PQprepare) PQprepare;
  decltype(&::PQexecPrepared) PQexecPrepared;
  decltype(&::PQresultStatus) PQresultStatus;
  decltype(&::PQresultErrorMessage) PQresultErrorMessage;
  decltype(&::PQntuples) PQntuples;
  decltype(&::PQcmdTuples) PQcmdTuples;
  decltype(&::PQnfields) PQnfields;
  decltype(&::PQfname) PQfname;
  decltype(&::PQftype) PQftype;
  decltype(&::PQgetvalue) PQgetvalue;
  decltype(&::PQgetlength) PQgetlength;
  decltype(&::PQgetisnull) PQgetisnull;
  decltype(&::PQclear) PQclear;
  decltype(&::PQsendQueryParams) PQsendQueryParams;
  decltype(&::PQsendPrepare) PQsendPrepare;
  decltype(&::PQsendQueryPrepared) PQsendQueryPrepared;
  decltype(&::PQgetResult) PQgetResult;
  decltype(&::PQflush) PQflush;
  decltype(&::PQmakeEmptyPGresult) PQmakeEmptyPGresult;
  // Optional: null without pipeline mode.
  decltype(&::PQenterPipelineMode) PQenterPipelineMode;
  decltype(&::PQexitPipelineMode) PQexitPipelineMode;
  decltype(&::PQpipelineSync) PQpipelineSync;
  decltype(&::PQsendFlushRequest) PQsendFlushRequest;

  // The library can send several commands in one round trip.
  bool HasPipeline() const noexcept {
    return PQenterPipelineMode && PQexitPipelineMode && PQpipelineSync && PQsendFlushRequest;
  }

  // The loaded library's entry points.
  static const LibPQ& Get();
};

// A connection handle, finished when the guard goes.
using TPGconnPtr = platform::automation::HandlePtr<PGconn, &LibPQ::PQfinish>;
// A result handle, cleared when the guard goes.
using TPGresultPtr = platform::automation::HandlePtr<PGresult, &LibPQ::PQclear>;

}  // namespace zolt::PostgreSQL
