/* A shared object that the remote-operation tests call through TLibOperation: entry points take
   a zero-terminated Windows-1252 request and return a zero-terminated Windows-1252 reply that
   stays this library's memory. */

#include <stdio.h>
#include <string.h>

static char lastRequest[65536];
static char reply[65536];

/* Keeps the request and answers with an envelope naming a city with an accented letter (octal 351
   is "é" in Windows-1252) and the request's length in bytes. */
const char* Answer(const char* request) {
  snprintf(lastRequest, sizeof lastRequest, "%s", request);
  snprintf(reply, sizeof reply,
           "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body><m:Reply xmlns:m=\"urn:zolt-test\">"
           "<City>Orl\351ans</City><Length>%zu</Length>"
           "</m:Reply></SOAP-ENV:Body></SOAP-ENV:Envelope>",
           strlen(request));
  return reply;
}

/* The request that Answer last received. */
const char* LastRequest(const char* unused) {
  (void)unused;
  return lastRequest;
}

/* No reply at all. */
const char* Nothing(const char* unused) {
  (void)unused;
  return NULL;
}
