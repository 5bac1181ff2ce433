/* The host benchmark's floor: the bench application's page GET /page served by a bare epoll
 * server and libxslt. The same twenty rows as bench/HostPage/Page.xmlgram are built with libxml2
 * (BarePageDocument.c), rendered by the style sheet parsed once at start, and answered by the
 * thread that read the request (nothing here waits, so no hand-off).
 *
 *   BarePage <port> <style sheet> [threads]     (threads: default 8; HostPageBench.py runs 4 to 16
 *                                                and takes the fastest at each load)
 *
 * Runs until SIGINT or SIGTERM. */
#include "PageServer.h" /* first: it sets the feature macros */

#include "BarePageDocument.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <port> <style sheet> [threads]\n", argv[0]);
    return 2;
  }
  const unsigned threads = argc > 3 ? (unsigned)atoi(argv[3]) : 8;
  return Serve("BarePage", argv[1], argv[2], threads, "/page", BuildBarePage);
}
