/*
 * Holds SIGINT and SIGTERM pending for sigwait to collect; blocking must come first, or their
 * default action would end the process.
 */
#include "StopSignals.h"

#include <pthread.h>
#include <signal.h>

static sigset_t StopSet(void) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  return stop;
}

void BlockStopSignals(void) {
  const sigset_t stop = StopSet();
  pthread_sigmask(SIG_BLOCK, &stop, NULL);
  signal(SIGPIPE, SIG_IGN);
}

void WaitForStop(void) {
  const sigset_t stop = StopSet();
  int received = 0;
  sigwait(&stop, &received);
}
