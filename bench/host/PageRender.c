#define _GNU_SOURCE /* memmem */
#include "PageRender.h"

#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

struct PageSettings page;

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

int LoadPage(const char* program, const char* styleSheet, const char* path, PageBuilder build) {
  xmlInitParser();
  page.sheet = xsltParseStylesheetFile(BAD_CAST styleSheet);
  if (!page.sheet) {
    fprintf(stderr, "%s: the style sheet %s cannot be read\n", program, styleSheet);
    return 1;
  }
  page.path = path;
  page.build = build;
  return 0;
}

void UnloadPage(void) {
  xsltFreeStylesheet(page.sheet);
  page.sheet = NULL;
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

xmlChar* RenderPage(const char* query, int* length) {
  xmlDocPtr doc = page.build(query);
  *length = 0;
  if (!doc) return NULL;
  xmlDocPtr result = xsltApplyStylesheet(page.sheet, doc, NULL);
  xmlChar* text = NULL;
  if (result) xsltSaveResultToString(&text, length, result, page.sheet);
  if (text) DropCharsetMeta((char*)text, length);
  FreeDocument(result);
  FreeDocument(doc);
  return text;
}
