/*
 * Fills a libxml2 tree with twenty rows computed from the row number alone, so each call yields
 * the same content. BuildBarePage attaches each node to its parent as it goes and hands the whole
 * tree to its caller to free.
 */
#include "BarePageDocument.h"

#include <stdio.h>

/* The rows of Page.xmlgram: the same formulas made that file. */
static const char* const kMakes[5][3] = {{"Renault", "Clio", "1.5 dCi Zen"},
                                         {"Peugeot", "308", "1.2 PureTech Allure"},
                                         {"Citroen", "C3", "1.2 Feel"},
                                         {"Volkswagen", "Golf", "2.0 TDI Style"},
                                         {"Toyota", "Yaris", "1.5 Hybrid Dynamic"}};

static void AddNumber(xmlNodePtr row, const char* name, long value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  xmlNewTextChild(row, NULL, BAD_CAST name, BAD_CAST text);
}

xmlDocPtr BuildBarePage(const char* query) {
  (void)query;
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr root = xmlNewDocNode(doc, NULL, BAD_CAST "document", NULL);
  xmlDocSetRootElement(doc, root);
  xmlNodePtr rows = xmlNewChild(root, NULL, BAD_CAST "Rows", NULL);
  for (int i = 1; i <= 20; ++i) {
    /* Numbering starts at 1, so row 1 takes Peugeot and row 5 wraps to Renault at index 0. */
    const char* const* make = kMakes[i % 5];
    xmlNodePtr row = xmlNewChild(rows, NULL, BAD_CAST "Row", NULL);
    AddNumber(row, "Id", i);
    xmlNewTextChild(row, NULL, BAD_CAST "Make", BAD_CAST make[0]);
    xmlNewTextChild(row, NULL, BAD_CAST "Model", BAD_CAST make[1]);
    xmlNewTextChild(row, NULL, BAD_CAST "Version", BAD_CAST make[2]);
    /* Prices stay within 8000 to 19999: row 16 gives 12368 % 12000 = 368, hence 8368. */
    AddNumber(row, "Price", 8000 + (i * 773) % 12000);
    AddNumber(row, "Km", (i * 12347L) % 150000);
  }
  return doc;
}
