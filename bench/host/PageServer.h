/* What the host benchmark's C programs share: answering a document rendered by a style sheet
 * parsed once, as XMLServer answers its pages, and serving on loopback from libmicrohttpd's
 * internal epoll pool until SIGINT or SIGTERM. Header-only; each program includes it once. */
#pragma once
#define _GNU_SOURCE /* memmem */
#include <arpa/inet.h>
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

static xsltStylesheetPtr sheet;

static void FreeText(void* text) { xmlFree(text); }

/* XMLServer answers UTF-8 in its Content-Type and drops the charset META element that the HTML
   output method writes; the same answer does the same. */
static void DropCharsetMeta(char* text, int* length) {
  static const char kMeta[] =
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
  char* meta = memmem(text, (size_t)*length, kMeta, sizeof kMeta - 1);
  if (!meta) return;
  const size_t tail = (size_t)(text + *length - (meta + sizeof kMeta - 1));
  memmove(meta, meta + sizeof kMeta - 1, tail);
  *length -= (int)(sizeof kMeta - 1);
}

/* Answering on the first call, before the library has read the whole request, makes it close
   the connection after the answer: the first call only marks the request. True on that call. */
static int FirstCall(void** state) {
  static int seen;
  if (*state) return 0;
  *state = &seen;
  return 1;
}

/* Renders doc (freed here) and queues the HTML as the answer. */
static enum MHD_Result AnswerRendered(struct MHD_Connection* client, xmlDocPtr doc) {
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

/* Parses the style sheet, serves answer on 127.0.0.1:port with threads I/O threads (0: the
   processor count) until SIGINT or SIGTERM; the exit status of the program. */
static int Serve(const char* program, const char* port, const char* styleSheet, unsigned threads,
                 MHD_AccessHandlerCallback answer) {
  if (threads == 0) threads = (unsigned)sysconf(_SC_NPROCESSORS_ONLN);
  xmlInitParser();
  sheet = xsltParseStylesheetFile(BAD_CAST styleSheet);
  if (!sheet) {
    fprintf(stderr, "%s: the style sheet %s cannot be read\n", program, styleSheet);
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, NULL);
  struct sockaddr_in loopback = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(port))};
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, (uint16_t)atoi(port), NULL, NULL, answer,
      NULL, MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, 1024, MHD_OPTION_CONNECTION_TIMEOUT, 30, MHD_OPTION_END);
  if (!daemon) {
    fprintf(stderr, "%s: cannot listen on port %s\n", program, port);
    return 1;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  MHD_stop_daemon(daemon);
  xsltFreeStylesheet(sheet);
  return 0;
}
