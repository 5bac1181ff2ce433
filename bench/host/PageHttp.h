/* The HTTP/1.1 side of the host benchmark's own servers: a connection's received bytes parsed
 * into requests, each answered in order with the page (PageRender.h) or an error status, as
 * one head and one body to send. HTTP/1.0 clients and those that ask it are answered and closed.
 * Whatever sends the answer owns the exchange meanwhile; one thread at a time. */
#pragma once
#include <libxml/tree.h>
#include <stddef.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kRequestLimit = 8192 };

/* One connection's requests and its answer under way. Zeroed to start. */
typedef struct {
  int closeAfterAnswer;
  size_t received; /* bytes of `request` read and not answered yet */
  char request[kRequestLimit];
  char head[192];
  struct iovec unsent[2]; /* what is left of the answer: its head, then its body */
  xmlChar* body;
} Exchange;

/* Queues in unsent the answer to the first complete request received and drops that request:
   1 when one is queued, 0 when none is complete yet. A head longer than kRequestLimit is
   answered 431 and the connection closed. */
int NextAnswer(Exchange* exchange);
/* Frees the answer, all of it sent (or failed). */
void AnswerSent(Exchange* exchange);

#ifdef __cplusplus
}
#endif
