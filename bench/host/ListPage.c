/* The list page's floor: GET /list?start=N served by bare libmicrohttpd, libpq and libxslt.
 * Each I/O thread of libmicrohttpd's internal epoll pool holds its own connection with the
 * statement prepared once; the fifty rows become /document/Vehicles/Vehicle/<COLUMN> as the
 * bench application's DBExtract writes them, rendered by the style sheet parsed once at start.
 *
 *   ListPage <port> <style sheet> <libpq connection string> [threads]
 *
 * Runs until SIGINT or SIGTERM. */
#define _GNU_SOURCE /* memmem */
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <microhttpd.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* const kStatement =
    "SELECT id, make, model, version, price, km, first_reg FROM vehicles WHERE id > $1 "
    "ORDER BY id LIMIT 50";

static xsltStylesheetPtr sheet;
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
  static const char* const kColumns[] = {"ID", "MAKE", "MODEL", "VERSION", "PRICE", "KM", "FIRST_REG"};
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

static void FreeText(void* text) { xmlFree(text); }

/* XMLServer answers UTF-8 in its Content-Type and drops the charset META element that the HTML
   output method writes; the same answer does the same. */
static void DropCharsetMeta(char* text, int* length) {
  static const char kMeta[] = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
  char* meta = memmem(text, (size_t)*length, kMeta, sizeof kMeta - 1);
  if (!meta) return;
  const size_t tail = (size_t)(text + *length - (meta + sizeof kMeta - 1));
  memmove(meta, meta + sizeof kMeta - 1, tail);
  *length -= (int)(sizeof kMeta - 1);
}

static enum MHD_Result Answer(void* cls, struct MHD_Connection* client, const char* url,
                              const char* method, const char* version, const char* upload,
                              size_t* uploadSize, void** state) {
  (void)cls, (void)version, (void)upload, (void)uploadSize;
  /* Answering on the first call, before the library has read the whole request, makes it
     close the connection after the answer: the first call only marks the request. */
  static int seen;
  if (!*state) {
    *state = &seen;
    return MHD_YES;
  }
  if (strcmp(method, "GET") != 0 || strcmp(url, "/list") != 0) return MHD_NO;
  const char* start = MHD_lookup_connection_value(client, MHD_GET_ARGUMENT_KIND, "start");
  char number[24];
  snprintf(number, sizeof number, "%ld", start ? strtol(start, NULL, 10) : 0L);
  PGconn* database = Connection();
  if (!database) return MHD_NO;
  const char* values[1] = {number};
  PGresult* rows = PQexecPrepared(database, "list", 1, values, NULL, NULL, 0);
  if (PQresultStatus(rows) != PGRES_TUPLES_OK) {
    fprintf(stderr, "ListPage: %s", PQerrorMessage(database));
    PQclear(rows);
    return MHD_NO;
  }
  xmlDocPtr doc = BuildDocument(rows);
  PQclear(rows);
  xmlDocPtr result = xsltApplyStylesheet(sheet, doc, NULL);
  xmlChar* text = NULL;
  int length = 0;
  if (result) xsltSaveResultToString(&text, &length, result, sheet);
  if (text) DropCharsetMeta((char*)text, &length);
  xmlFreeDoc(result);
  xmlFreeDoc(doc);
  if (!text) return MHD_NO;
  struct MHD_Response* response =
      MHD_create_response_from_buffer_with_free_callback((size_t)length, text, FreeText);
  MHD_add_response_header(response, "Content-Type", "text/html; charset=UTF-8");
  enum MHD_Result queued = MHD_queue_response(client, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <port> <style sheet> <connection string> [threads]\n", argv[0]);
    return 2;
  }
  conninfo = argv[3];
  unsigned threads = argc > 4 ? (unsigned)atoi(argv[4]) : (unsigned)sysconf(_SC_NPROCESSORS_ONLN);
  xmlInitParser();
  sheet = xsltParseStylesheetFile(BAD_CAST argv[2]);
  if (!sheet) {
    fprintf(stderr, "ListPage: the style sheet %s cannot be read\n", argv[2]);
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, NULL);
  struct sockaddr_in loopback = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[1]))};
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, (uint16_t)atoi(argv[1]), NULL, NULL,
      Answer, NULL, MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, 1024, MHD_OPTION_CONNECTION_TIMEOUT, 30, MHD_OPTION_END);
  if (!daemon) {
    fprintf(stderr, "ListPage: cannot listen on port %s\n", argv[1]);
    return 1;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  MHD_stop_daemon(daemon);
  xsltFreeStylesheet(sheet);
  return 0;
}
