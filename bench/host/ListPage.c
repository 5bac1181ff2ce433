/* The list page's floor: GET /list?start=N served by a bare epoll server, libpq and libxslt.
 * Each thread holds its own database connection with the statement prepared once, and blocks on
 * it while the other threads take the requests of any other client connection; the fifty rows
 * become /document/Vehicles/Vehicle/<COLUMN> as the bench application's DBExtract writes them,
 * rendered by the style sheet parsed once at start.
 *
 *   ListPage <port> <style sheet> <libpq connection string> [threads]
 *                                  (threads: default 12; HostPageBench.py runs 4 to 16 and takes
 *                                   the fastest at each load)
 *
 * Runs until SIGINT or SIGTERM. */
/* First: it sets the feature macros before any system header. */
#include "PageServer.h"

#include <libpq-fe.h>

static const char* const kStatement =
    "SELECT id, make, model, version, price, km, first_reg FROM vehicles WHERE id > $1 "
    "ORDER BY id LIMIT 50";

static const char* conninfo;
static __thread PGconn* connection;

/* This thread's connection, opened and prepared on its first request; none when that fails. */
static PGconn* Connection(void) {
  if (connection && PQstatus(connection) == CONNECTION_OK) return connection;
  if (connection) PQfinish(connection);
  connection = PQconnectdb(conninfo);
  if (PQstatus(connection) != CONNECTION_OK) {
    fprintf(stderr, "ListPage: %s", PQerrorMessage(connection));
    PQfinish(connection);
    return connection = NULL;
  }
  PGresult* prepared = PQprepare(connection, "list", kStatement, 1, NULL);
  const int ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
  if (!ok) fprintf(stderr, "ListPage: %s", PQerrorMessage(connection));
  PQclear(prepared);
  if (!ok) {
    PQfinish(connection);
    connection = NULL;
  }
  return connection;
}

static xmlDocPtr BuildDocument(PGresult* rows) {
  static const char* const kColumns[] = {"ID",    "MAKE", "MODEL",    "VERSION",
                                         "PRICE", "KM",   "FIRST_REG"};
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr root = xmlNewDocNode(doc, NULL, BAD_CAST "document", NULL);
  xmlDocSetRootElement(doc, root);
  xmlNodePtr vehicles = xmlNewChild(root, NULL, BAD_CAST "Vehicles", NULL);
  const int count = PQntuples(rows);
  for (int r = 0; r < count; ++r) {
    xmlNodePtr vehicle = xmlNewChild(vehicles, NULL, BAD_CAST "Vehicle", NULL);
    for (int c = 0; c < 7; ++c)
      xmlNewTextChild(vehicle, NULL, BAD_CAST kColumns[c], BAD_CAST PQgetvalue(rows, r, c));
  }
  return doc;
}

/* The number of the query's parameter name (0 without it). */
static long QueryNumber(const char* query, const char* name) {
  const size_t length = strlen(name);
  for (const char* field = query; field; field = strchr(field, '&')) {
    if (*field == '&') ++field;
    if (strncmp(field, name, length) == 0 && field[length] == '=')
      return strtol(field + length + 1, NULL, 10);
  }
  return 0;
}

/* The document of the fifty rows after ?start=N; NULL when the database fails. */
static xmlDocPtr Page(const char* query) {
  char number[24];
  snprintf(number, sizeof number, "%ld", QueryNumber(query, "start"));
  PGconn* database = Connection();
  if (!database) return NULL;
  const char* values[1] = {number};
  PGresult* rows = PQexecPrepared(database, "list", 1, values, NULL, NULL, 0);
  if (PQresultStatus(rows) != PGRES_TUPLES_OK) {
    fprintf(stderr, "ListPage: %s", PQerrorMessage(database));
    PQclear(rows);
    return NULL;
  }
  xmlDocPtr doc = BuildDocument(rows);
  PQclear(rows);
  return doc;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <port> <style sheet> <connection string> [threads]\n", argv[0]);
    return 2;
  }
  conninfo = argv[3];
  const unsigned threads = argc > 4 ? (unsigned)atoi(argv[4]) : 12;
  return Serve("ListPage", argv[1], argv[2], threads, "/list", Page);
}
