/*
 * Turns the bytes gathered in an Exchange into one queued answer at a time. NextAnswer finds the
 * end of a head, Answer cuts it up in place and picks a status, and Queue points unsent at the
 * head and body; the sender then calls AnswerSent before asking for the next answer.
 */
#define _GNU_SOURCE /* memmem, strcasestr */
#include "PageHttp.h"

#include <stdio.h>
#include <string.h>

#include "PageRender.h"

/* Queues the answer; body (NULL for none) is freed once sent. */
static void Queue(Exchange* exchange, const char* status, xmlChar* body, int length, int closing) {
  const int headLength = snprintf(exchange->head, sizeof exchange->head,
                                  "HTTP/1.1 %s\r\nContent-Type: text/html; charset=UTF-8\r\n"
                                  "Content-Length: %d\r\n%s\r\n",
                                  status, length, closing ? "Connection: close\r\n" : "");
  exchange->body = body;
  exchange->closeAfterAnswer = closing;
  exchange->unsent[0].iov_base = exchange->head;
  exchange->unsent[0].iov_len = (size_t)headLength;
  exchange->unsent[1].iov_base = body;
  exchange->unsent[1].iov_len = body ? (size_t)length : 0;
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

/* Answers the request whose head, without its closing blank line, is head (NUL-ended). */
static void Answer(Exchange* exchange, char* head) {
  char* headers = strstr(head, "\r\n");
  /* A request line without header lines leaves headers NULL, which AsksToClose takes as no wish to
     close. */
  if (headers) *headers = '\0', headers += 2;
  char* rest = NULL;
  char* method = strtok_r(head, " ", &rest);
  char* target = strtok_r(NULL, " ", &rest);
  char* version = strtok_r(NULL, " ", &rest);
  if (!method || !target || !version) return Queue(exchange, "400 Bad Request", NULL, 0, 1);
  const int closing = strcmp(version, "HTTP/1.1") != 0 || AsksToClose(headers);
  if (strcmp(method, "GET") != 0) return Queue(exchange, "405 Method Not Allowed", NULL, 0, 1);
  char* query = strchr(target, '?');
  if (query) *query++ = '\0';
  if (strcmp(target, page.path) != 0) return Queue(exchange, "404 Not Found", NULL, 0, closing);
  int length = 0;
  xmlChar* body = RenderPage(query ? query : "", &length);
  if (!body) return Queue(exchange, "500 Internal Server Error", NULL, 0, 1);
  Queue(exchange, "200 OK", body, length, closing);
}

int NextAnswer(Exchange* exchange) {
  char* end = memmem(exchange->request, exchange->received, "\r\n\r\n", 4);
  /* A full buffer without a blank line can never complete, since no room is left to read more. */
  if (!end && exchange->received < kRequestLimit) return 0;
  if (!end) {
    Queue(exchange, "431 Request Header Fields Too Large", NULL, 0, 1);
    return 1;
  }
  *end = '\0';
  const size_t used = (size_t)(end + 4 - exchange->request);
  Answer(exchange, exchange->request);
  /* Answer's method, target and query point into this buffer, so the shift waits until it returns;
     requests already received behind this one move to the front. */
  memmove(exchange->request, exchange->request + used, exchange->received - used);
  exchange->received -= used;
  return 1;
}

void AnswerSent(Exchange* exchange) {
  xmlFree(exchange->body);
  exchange->body = NULL;
  /* Zero lengths tell the sender that nothing is pending, and the NULL body makes a second call
     harmless, as when a connection closes after its last answer. */
  exchange->unsent[0].iov_len = exchange->unsent[1].iov_len = 0;
}
