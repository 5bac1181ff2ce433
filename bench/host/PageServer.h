/* What the host benchmark's C programs share: answering a document rendered by a style sheet
 * parsed once, as XMLServer answers its pages, over HTTP/1.1 on loopback from a pool of threads
 * around one epoll set, until SIGINT or SIGTERM.
 *
 * Every connection is armed one-shot, so the next free thread takes whichever connection has a
 * request ready, and only that thread touches the connection until it arms it again: a thread
 * that blocks (on its own database connection) holds up no other connection, and no connection
 * waits on a busy thread while another idles. Header-only; each program includes it once. */
#pragma once
#define _GNU_SOURCE /* memmem, strcasestr, accept4 */
#include <arpa/inet.h>
#include <errno.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

/* The document of the page for the request's query (after '?'; "" without one), freed by the
   server; NULL answers 500. */
typedef xmlDocPtr (*PageBuilder)(const char* query);

static struct {
  xsltStylesheetPtr sheet;
  const char* path; /* the page's path; any other answers 404 */
  PageBuilder build;
  int poll, listener, stopper;
} server;

enum { kRequestLimit = 8192 };

/* One client connection, owned by the thread that took its event until it is armed again. */
typedef struct {
  int socket;
  int closeAfterAnswer;
  size_t received; /* bytes of `request` read and not answered yet */
  char request[kRequestLimit];
  char head[192];
  struct iovec unsent[2]; /* what is left of the answer: its head, then its body */
  xmlChar* body;
} Client;

/* libxml2 (2.9) seeds every new dictionary and hash table (a dozen a page) from one generator
   under its global dictionary lock, on which threads rendering at once would queue; as XMLServer
   does, this definition takes the library's place: the same kind of seed, from a generator per
   thread (splitmix64). */
int __xmlRandom(void) {
  static __thread uint64_t state;
  if (!state && getrandom(&state, sizeof state, 0) != sizeof state) state = (uintptr_t)&state;
  uint64_t z = (state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return (int)((z ^ (z >> 31)) >> 33);
}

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

/* Frees doc as XMLServer does: the nodes first, then the rest, whose dictionary references
   libxml2 counts under one lock of a mutex and a condition on which threads put one another to
   sleep, behind a plain mutex so that lock seldom has two takers at once. */
static void FreeDocument(xmlDocPtr doc) {
  static pthread_mutex_t references = PTHREAD_MUTEX_INITIALIZER;
  if (!doc) return;
  xmlFreeNodeList(doc->children);
  doc->children = doc->last = NULL;
  pthread_mutex_lock(&references);
  xmlFreeDoc(doc);
  pthread_mutex_unlock(&references);
}

/* The HTML of doc (freed here), NULL when it cannot be rendered. */
static xmlChar* Render(xmlDocPtr doc, int* length) {
  xmlDocPtr result = xsltApplyStylesheet(server.sheet, doc, NULL);
  xmlChar* text = NULL;
  *length = 0;
  if (result) xsltSaveResultToString(&text, length, result, server.sheet);
  if (text) DropCharsetMeta((char*)text, length);
  FreeDocument(result);
  FreeDocument(doc);
  return text;
}

/* Queues the answer; body (NULL for none) is freed once sent. */
static void Queue(Client* client, const char* status, xmlChar* body, int length, int closing) {
  const int headLength = snprintf(client->head, sizeof client->head,
                                  "HTTP/1.1 %s\r\nContent-Type: text/html; charset=UTF-8\r\n"
                                  "Content-Length: %d\r\n%s\r\n",
                                  status, length, closing ? "Connection: close\r\n" : "");
  client->body = body;
  client->closeAfterAnswer = closing;
  client->unsent[0] = (struct iovec){client->head, (size_t)headLength};
  client->unsent[1] = (struct iovec){body, body ? (size_t)length : 0};
}

/* Sends what is left of the answer: 1 when all is sent, 0 when the socket is full, -1 when the
   connection has failed. */
static int Flush(Client* client) {
  while (client->unsent[0].iov_len + client->unsent[1].iov_len > 0) {
    ssize_t sent = writev(client->socket, client->unsent, 2);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return errno == EAGAIN ? 0 : -1;
    for (int i = 0; i < 2; ++i) {
      const size_t step = (size_t)sent < client->unsent[i].iov_len ? (size_t)sent
                                                                   : client->unsent[i].iov_len;
      client->unsent[i].iov_base = (char*)client->unsent[i].iov_base + step;
      client->unsent[i].iov_len -= step;
      sent -= (ssize_t)step;
    }
  }
  xmlFree(client->body);
  client->body = NULL;
  return 1;
}

/* True when a header line of head (lines ended by CR LF) asks to close the connection. */
static int AsksToClose(char* headers) {
  for (char* line = headers; line && *line;) {
    char* end = strstr(line, "\r\n");
    if (end) *end = '\0';
    if (strncasecmp(line, "Connection:", 11) == 0 && strcasestr(line + 11, "close")) return 1;
    line = end ? end + 2 : NULL;
  }
  return 0;
}

/* Answers the request whose head, without its closing blank line, is head (NUL-ended). HTTP/1.0
   clients are answered and closed. */
static void Answer(Client* client, char* head) {
  char* headers = strstr(head, "\r\n");
  if (headers) *headers = '\0', headers += 2;
  char* rest = NULL;
  char* method = strtok_r(head, " ", &rest);
  char* target = strtok_r(NULL, " ", &rest);
  char* version = strtok_r(NULL, " ", &rest);
  if (!method || !target || !version) return Queue(client, "400 Bad Request", NULL, 0, 1);
  const int closing = strcmp(version, "HTTP/1.1") != 0 || AsksToClose(headers);
  if (strcmp(method, "GET") != 0) return Queue(client, "405 Method Not Allowed", NULL, 0, 1);
  char* query = strchr(target, '?');
  if (query) *query++ = '\0';
  if (strcmp(target, server.path) != 0) return Queue(client, "404 Not Found", NULL, 0, closing);
  xmlDocPtr doc = server.build(query ? query : "");
  int length = 0;
  xmlChar* body = doc ? Render(doc, &length) : NULL;
  if (!body) return Queue(client, "500 Internal Server Error", NULL, 0, 1);
  Queue(client, "200 OK", body, length, closing);
}

/* Sends the pending answer, then answers the complete requests received, in order; what to wait
   for next: EPOLLIN for more, EPOLLOUT while an answer waits to go, 0 to close. */
static uint32_t Continue(Client* client) {
  for (;;) {
    const int flushed = Flush(client);
    if (flushed <= 0) return flushed == 0 ? EPOLLOUT : 0;
    if (client->closeAfterAnswer) return 0;
    char* end = memmem(client->request, client->received, "\r\n\r\n", 4);
    if (!end && client->received < kRequestLimit) return EPOLLIN;
    if (!end) {
      Queue(client, "431 Request Header Fields Too Large", NULL, 0, 1);
      continue;
    }
    *end = '\0';
    const size_t used = (size_t)(end + 4 - client->request);
    Answer(client, client->request);
    memmove(client->request, client->request + used, client->received - used);
    client->received -= used;
  }
}

static void Close(Client* client) {
  close(client->socket);
  xmlFree(client->body);
  free(client);
}

/* Reads what has come (one read: the connection is woken again while more waits); 0 when the
   client has closed or the connection has failed. */
static int Receive(Client* client) {
  const ssize_t got = read(client->socket, client->request + client->received,
                           kRequestLimit - client->received);
  if (got > 0) client->received += (size_t)got;
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
}

static int Arm(int socket, uint32_t events, void* owner, int operation) {
  struct epoll_event event = {.events = events | EPOLLONESHOT, .data.ptr = owner};
  return epoll_ctl(server.poll, operation, socket, &event);
}

/* Serves the connection whose event this thread took, then arms it again or closes it. */
static void Take(Client* client) {
  const int answerWaits = client->unsent[0].iov_len + client->unsent[1].iov_len > 0;
  const uint32_t next = answerWaits || Receive(client) ? Continue(client) : 0;
  if (!next || Arm(client->socket, next, client, EPOLL_CTL_MOD) != 0) Close(client);
}

/* Takes the connections waiting to be accepted; the listener is armed again after them. */
static void Accept(void) {
  for (;;) {
    const int socket = accept4(server.listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) break; /* none left, or no descriptor free: those left wait in the backlog */
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Client* client = calloc(1, sizeof *client);
    if (client) client->socket = socket;
    if (!client || Arm(socket, EPOLLIN, client, EPOLL_CTL_ADD) != 0) {
      close(socket);
      free(client);
    }
  }
  Arm(server.listener, EPOLLIN, &server.listener, EPOLL_CTL_MOD);
}

static void* Work(void* unused) {
  (void)unused;
  struct epoll_event event;
  for (;;) {
    if (epoll_wait(server.poll, &event, 1, -1) < 1) continue; /* interrupted */
    if (event.data.ptr == &server.stopper) return NULL;
    if (event.data.ptr == &server.listener)
      Accept();
    else
      Take(event.data.ptr);
  }
}

/* A non-blocking socket listening on 127.0.0.1:port, -1 when it cannot be had. */
static int Listen(const char* port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  struct sockaddr_in loopback = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(port))};
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(listener, (struct sockaddr*)&loopback, sizeof loopback) != 0 ||
      listen(listener, 4096) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  return listener;
}

/* Parses the style sheet, serves the page at path on 127.0.0.1:port from threads threads until
   SIGINT or SIGTERM; the exit status of the program. */
static int Serve(const char* program, const char* port, const char* styleSheet, unsigned threads,
                 const char* path, PageBuilder build) {
  xmlInitParser();
  server.sheet = xsltParseStylesheetFile(BAD_CAST styleSheet);
  if (!server.sheet) {
    fprintf(stderr, "%s: the style sheet %s cannot be read\n", program, styleSheet);
    return 1;
  }
  server.path = path;
  server.build = build;
  server.listener = Listen(port);
  server.poll = epoll_create1(EPOLL_CLOEXEC);
  server.stopper = eventfd(0, EFD_CLOEXEC);
  /* The stopper stays ready once written, so that every thread sees it. */
  struct epoll_event stopped = {.events = EPOLLIN, .data.ptr = &server.stopper};
  if (server.listener < 0 || server.poll < 0 || server.stopper < 0 ||
      Arm(server.listener, EPOLLIN, &server.listener, EPOLL_CTL_ADD) != 0 ||
      epoll_ctl(server.poll, EPOLL_CTL_ADD, server.stopper, &stopped) != 0) {
    fprintf(stderr, "%s: cannot listen on port %s\n", program, port);
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, NULL);
  signal(SIGPIPE, SIG_IGN); /* a client gone while answered fails its write instead */
  pthread_t* pool = calloc(threads, sizeof *pool);
  unsigned started = 0;
  while (pool && started < threads && pthread_create(&pool[started], NULL, Work, NULL) == 0)
    ++started;
  if (started < threads) fprintf(stderr, "%s: %u threads of %u started\n", program, started, threads);
  int received = 0;
  if (started > 0) sigwait(&stop, &received);
  eventfd_write(server.stopper, 1);
  for (unsigned i = 0; i < started; ++i) pthread_join(pool[i], NULL);
  free(pool);
  xsltFreeStylesheet(server.sheet);
  return started == threads ? 0 : 1;
}
