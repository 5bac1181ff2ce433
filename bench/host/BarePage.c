/* The host benchmark's floor: the bench application's page served by bare libmicrohttpd and
 * libxslt. The same twenty rows as bench/HostPage/Page.xmlgram are built with libxml2 under
 * /document/Rows, rendered by the style sheet parsed once at start, and answered from the I/O
 * threads of libmicrohttpd's internal epoll pool (nothing here waits, so no hand-off).
 *
 *   BarePage <port> <style sheet> [threads]     (threads: default the processor count)
 *
 * Runs until SIGINT or SIGTERM. */
#define _GNU_SOURCE /* memmem */
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <arpa/inet.h>
#include <microhttpd.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static xsltStylesheetPtr sheet;

/* The rows of Page.xmlgram: the same formulas made that file. */
static const char* const kMakes[5][3] = {{"Renault", "Clio", "1.5 dCi Zen"},
                                         {"Peugeot", "308", "1.2 PureTech Allure"},
                                         {"Citroen", "C3", "1.2 Feel"},
                                         {"Volkswagen", "Golf", "2.0 TDI Style"},
                                         {"Toyota", "Yaris", "1.5 Hybrid Dynamic"}};

static void AddNumber(xmlNodePtr row, const char* name, long value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  xmlNewTextChild(row, NULL, BAD_CAST name, BAD_CAST text);
}

static xmlDocPtr BuildDocument(void) {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr root = xmlNewDocNode(doc, NULL, BAD_CAST "document", NULL);
  xmlDocSetRootElement(doc, root);
  xmlNodePtr rows = xmlNewChild(root, NULL, BAD_CAST "Rows", NULL);
  for (int i = 1; i <= 20; ++i) {
    const char* const* make = kMakes[i % 5];
    xmlNodePtr row = xmlNewChild(rows, NULL, BAD_CAST "Row", NULL);
    AddNumber(row, "Id", i);
    xmlNewTextChild(row, NULL, BAD_CAST "Make", BAD_CAST make[0]);
    xmlNewTextChild(row, NULL, BAD_CAST "Model", BAD_CAST make[1]);
    xmlNewTextChild(row, NULL, BAD_CAST "Version", BAD_CAST make[2]);
    AddNumber(row, "Price", 8000 + (i * 773) % 12000);
    AddNumber(row, "Km", (i * 12347L) % 150000);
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

static enum MHD_Result Answer(void* cls, struct MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload,
                              size_t* uploadSize, void** state) {
  (void)cls, (void)url, (void)version, (void)upload, (void)uploadSize;
  /* Answering on the first call, before the library has read the whole request, makes it
     close the connection after the answer: the first call only marks the request. */
  static int seen;
  if (!*state) {
    *state = &seen;
    return MHD_YES;
  }
  if (strcmp(method, "GET") != 0) return MHD_NO;
  xmlDocPtr doc = BuildDocument();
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
  enum MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <port> <style sheet> [threads]\n", argv[0]);
    return 2;
  }
  unsigned threads = argc > 3 ? (unsigned)atoi(argv[3]) : (unsigned)sysconf(_SC_NPROCESSORS_ONLN);
  xmlInitParser();
  sheet = xsltParseStylesheetFile(BAD_CAST argv[2]);
  if (!sheet) {
    fprintf(stderr, "BarePage: the style sheet %s cannot be read\n", argv[2]);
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
      Answer, NULL, MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, 1024,
      MHD_OPTION_CONNECTION_TIMEOUT, 30, MHD_OPTION_END);
  if (!daemon) {
    fprintf(stderr, "BarePage: cannot listen on port %s\n", argv[1]);
    return 1;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  MHD_stop_daemon(daemon);
  xsltFreeStylesheet(sheet);
  return 0;
}
