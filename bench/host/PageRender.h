/* The page that each of the host benchmark's servers answers, rendered as XMLServer renders its
 * own: a document built for the request, transformed by a style sheet parsed once, written as
 * HTML without the charset META element. Loaded once before serving; rendered by any thread. */
#pragma once
#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The document of the page for the request's query (after '?'; "" without one), freed by the
   renderer; NULL answers 500. */
typedef xmlDocPtr (*PageBuilder)(const char* query);

/* The page's path (any other answers 404), how its document is built and its style sheet. */
struct PageSettings {
  const char* path;
  PageBuilder build;
  xsltStylesheetPtr sheet;
};
extern struct PageSettings page;

/* Parses the style sheet and sets the page; 0 when it can serve, else 1 with a message on
   standard error naming program. */
int LoadPage(const char* program, const char* styleSheet, const char* path, PageBuilder build);
void UnloadPage(void);

/* The HTML of the page for query (freed with xmlFree) and its length; NULL when it cannot be
   built or rendered. */
xmlChar* RenderPage(const char* query, int* length);

#ifdef __cplusplus
}
#endif
