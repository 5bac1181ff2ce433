/* How the host benchmark's servers run until SIGINT or SIGTERM: the signals are blocked before
 * any thread starts, so that every thread inherits the mask and the main thread alone takes
 * them. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks SIGINT and SIGTERM in the calling thread (and the threads it starts from now on) and
   ignores SIGPIPE, so that a client gone while answered fails its write instead. */
void BlockStopSignals(void);
/* Waits for SIGINT or SIGTERM. */
void WaitForStop(void);

#ifdef __cplusplus
}
#endif
