/* The bench application's page GET /page (BarePageDocument.c, rendered as the bare floor renders
 * it) served by libmicrohttpd's own thread pool, each pool thread with its epoll set building
 * and answering the page in the access handler of the connection it read: no hand-over to
 * another thread, the front end of XMLServer without its queue.
 *
 *   MHDInPlacePage <port> <style sheet> [threads]     (threads: the pool's, default 8)
 *
 * Runs until SIGINT or SIGTERM. */
#include <arpa/inet.h>
#include <microhttpd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "BarePageDocument.h"
#include "PageRender.h"
#include "StopSignals.h"

/* Above any connection count of the benchmark, which the library divides among its threads. */
enum { kConnectionLimit = 4096 };

static enum MHD_Result Queue(struct MHD_Connection* connection, unsigned status, xmlChar* body,
                             int length) {
  struct MHD_Response* response =
      MHD_create_response_from_buffer_with_free_callback((size_t)length, body, xmlFree);
  if (!response) {
    xmlFree(body);
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=UTF-8");
  const enum MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

/* Answers at the second call, once the request is whole: the library closes a connection
   answered at the first, from the head alone, as it cannot know what of a body is left. Both
   calls come on the pool thread that reads the connection. */
static enum MHD_Result Answer(void* unused, struct MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* data,
                              size_t* size, void** context) {
  static int headRead;
  (void)unused, (void)version, (void)data;
  if (!*context) {
    *context = &headRead;
    return MHD_YES;
  }
  if (*size > 0) {
    *size = 0; /* a body is read and dropped */
    return MHD_YES;
  }
  if (strcmp(method, MHD_HTTP_METHOD_GET) != 0)
    return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, NULL, 0);
  if (strcmp(url, page.path) != 0) return Queue(connection, MHD_HTTP_NOT_FOUND, NULL, 0);
  int length = 0;
  xmlChar* body = RenderPage("", &length);
  return Queue(connection, body ? MHD_HTTP_OK : MHD_HTTP_INTERNAL_SERVER_ERROR, body, length);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <port> <style sheet> [threads]\n", argv[0]);
    return 2;
  }
  const unsigned threads = argc > 3 ? (unsigned)atoi(argv[3]) : 8;
  if (LoadPage("MHDInPlacePage", argv[2], "/page", BuildBarePage) != 0) return 1;
  BlockStopSignals();
  const uint16_t port = (uint16_t)atoi(argv[1]);
  struct sockaddr_in loopback = {.sin_family = AF_INET, .sin_port = htons(port)};
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct MHD_Daemon* daemon =
      MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, port, NULL, NULL, Answer,
                       NULL, MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_THREAD_POOL_SIZE, threads,
                       MHD_OPTION_CONNECTION_LIMIT, (unsigned)kConnectionLimit,
                       MHD_OPTION_LISTEN_BACKLOG_SIZE, 4096u, MHD_OPTION_END);
  if (!daemon) {
    fprintf(stderr, "MHDInPlacePage: cannot listen on port %s\n", argv[1]);
    return 1;
  }
  WaitForStop();
  MHD_stop_daemon(daemon);
  UnloadPage();
  return 0;
}
