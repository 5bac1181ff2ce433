/* The bench application's page (bench/HostPage/Page.xmlgram) built in C: the same twenty rows
 * under /document/Rows, for the bare servers that answer it beside XMLServer. */
#pragma once
#include <libxml/tree.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The page's document; it reads no query. */
xmlDocPtr BuildBarePage(const char* query);

#ifdef __cplusplus
}
#endif
