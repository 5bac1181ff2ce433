/* The host benchmark's bare epoll server: the page (PageRender.h) answered over HTTP/1.1
 * (PageHttp.h) on loopback from a pool of threads around one epoll set, until SIGINT or SIGTERM.
 *
 * Every connection is armed one-shot, so the next free thread takes whichever connection has a
 * request ready, and only that thread touches the connection until it arms it again: a thread
 * that blocks (on its own database connection) holds up no other connection, and no connection
 * waits on a busy thread while another idles. Header-only; each program includes it once. */
#pragma once
#define _GNU_SOURCE /* accept4 */
#include <arpa/inet.h>
#include <errno.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "PageHttp.h"
#include "PageRender.h"
#include "StopSignals.h"

static struct { int poll, listener, stopper; } server;

/* One client connection, owned by the thread that took its event until it is armed again. */
typedef struct {
  int socket;
  Exchange exchange;
} Client;

/* Sends what is left of the answer: 1 when all is sent, 0 when the socket is full, -1 when the
   connection has failed. */
static int Flush(Client* client) {
  struct iovec* unsent = client->exchange.unsent;
  while (unsent[0].iov_len + unsent[1].iov_len > 0) {
    ssize_t sent = writev(client->socket, unsent, 2);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return errno == EAGAIN ? 0 : -1;
    for (int i = 0; i < 2; ++i) {
      const size_t step = (size_t)sent < unsent[i].iov_len ? (size_t)sent : unsent[i].iov_len;
      unsent[i].iov_base = (char*)unsent[i].iov_base + step;
      unsent[i].iov_len -= step;
      sent -= (ssize_t)step;
    }
  }
  AnswerSent(&client->exchange);
  return 1;
}

/* Sends the pending answer, then answers the complete requests received, in order; what to wait
   for next: EPOLLIN for more, EPOLLOUT while an answer waits to go, 0 to close. */
static uint32_t Continue(Client* client) {
  for (;;) {
    const int flushed = Flush(client);
    if (flushed <= 0) return flushed == 0 ? EPOLLOUT : 0;
    if (client->exchange.closeAfterAnswer) return 0;
    if (!NextAnswer(&client->exchange)) return EPOLLIN;
  }
}

static void Close(Client* client) {
  close(client->socket);
  AnswerSent(&client->exchange);
  free(client);
}

/* Reads what has come (one read: the connection is woken again while more waits); 0 when the
   client has closed or the connection has failed. */
static int Receive(Client* client) {
  Exchange* exchange = &client->exchange;
  const ssize_t got = read(client->socket, exchange->request + exchange->received,
                           kRequestLimit - exchange->received);
  if (got > 0) exchange->received += (size_t)got;
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
}

static int Arm(int socket, uint32_t events, void* owner, int operation) {
  struct epoll_event event = {.events = events | EPOLLONESHOT, .data.ptr = owner};
  return epoll_ctl(server.poll, operation, socket, &event);
}

/* Serves the connection whose event this thread took, then arms it again or closes it. */
static void Take(Client* client) {
  const struct iovec* unsent = client->exchange.unsent;
  const int answerWaits = unsent[0].iov_len + unsent[1].iov_len > 0;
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
  if (LoadPage(program, styleSheet, path, build) != 0) return 1;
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
  BlockStopSignals();
  pthread_t* pool = calloc(threads, sizeof *pool);
  unsigned started = 0;
  while (pool && started < threads && pthread_create(&pool[started], NULL, Work, NULL) == 0)
    ++started;
  if (started < threads)
    fprintf(stderr, "%s: %u threads of %u started\n", program, started, threads);
  if (started > 0) WaitForStop();
  eventfd_write(server.stopper, 1);
  for (unsigned i = 0; i < started; ++i) pthread_join(pool[i], NULL);
  free(pool);
  UnloadPage();
  return started == threads ? 0 : 1;
}
