/*
 * Defines three module classes whose declared components, event bindings and handlers give tests
 * something to observe. Each StaticClass builds its descriptor once, on first call, from a parent
 * class, a factory, an optional component tree and a table of published methods. The tree names
 * handlers as text, and the published table pairs such names with member functions. Handlers leave
 * their traces in the module's own vectors.
 */
#include "tests/Server/TestModules.h"

#include <gtest/gtest.h>

#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"

namespace zolt::testsupport {

using ModuleTables::Publish;

const TXMLModuleClass& TOrdersModule::StaticClass() {
  static const TXMLModuleClass moduleClass(
      "TOrdersModule", &TXMLModule::StaticClass(),
      [](TComponent* o) { return new TOrdersModule(o); },
      TComponentTree{
          {{"Params", "Mode=base\r\n"}},
          {{"OnCreate", "ModuleCreate"}, {"OnInitialize", "ModuleInitialize"}},
          {
              // The query names its database before the database is declared.
              {&TDacQuery::StaticClass(), "Rows", {{"Database", "Main"}, {"SQL", "SELECT 1"}}, {}},
              {&TDacDatabase::StaticClass(), "Main", {{"Middleware", "POSTGRESQL"}}, {}},
              {&TXMLComponent::StaticClass(),
               "Orders",
               {{"XMLGram", "\\orders.xml"}, {"Scope", "scPrivate"}, {"DataSource", "Main"}},
               {{"BeforeXMLService", "OrdersBefore"}, {"BeforeXMLGram", "ordersgram"}}},
          }},
      {Publish<&TOrdersModule::ModuleCreate>("ModuleCreate"),
       Publish<&TOrdersModule::ModuleInitialize>("ModuleInitialize"),
       Publish<&TOrdersModule::OrdersBefore>("OrdersBefore"),
       Publish<&TOrdersModule::OrdersGram>("OrdersGram")});
  return moduleClass;
}

void TOrdersModule::ModuleCreate(TObject* Sender) {
  const auto* orders = FindComponent("Orders");
  // A missing Orders also logs as loading, so "create self loaded" proves that it exists and has
  // finished loading.
  log.push_back(std::string("create ") + (Sender == this ? "self" : "other") +
                (orders && !orders->Loading() ? " loaded" : " loading"));
}

void TOrdersModule::ModuleInitialize(TObject*) {
  log.push_back("initialize");
  // The log entry comes first, so a failing initialisation still leaves its trace.
  if (!failInitialize.empty()) throw Exception(failInitialize);
}

void TOrdersModule::OrdersBefore(IXMLService*, bool& Handled) {
  // Logs the incoming value before overwriting it: false gives "before open".
  log.push_back(std::string("before ") + (Handled ? "handled" : "open"));
  Handled = true;
}

// The tree spells this handler ordersgram, so that binding reaches it only through a lookup that
// ignores case.
void TOrdersModule::OrdersGram(IXMLGram*, TDocument, TDocument, bool& Skip) { Skip = true; }

const TXMLModuleClass& TShopModule::StaticClass() {
  // Orders has no class here because the parent's tree already declares it; the entry only gives
  // another XMLGram.
  static const TXMLModuleClass moduleClass(
      "TShopModule", &TOrdersModule::StaticClass(),
      [](TComponent* o) { return new TShopModule(o); },
      TComponentTree{{},
                     {},
                     {
                         {nullptr, "Orders", {{"XMLGram", "shop.xml"}}, {}},
                         {&BusinessService::StaticClass(),
                          "Invoices",
                          {{"XMLGram", "invoices.xml"}},
                          {{"BeforeXMLGram", "InvoiceGram"}}},
                     }},
      {Publish<&TShopModule::InvoiceGram>("InvoiceGram"),
       Publish<&TShopModule::LongNamed>(kLongName)});
  return moduleClass;
}

void TShopModule::InvoiceGram(IXMLGram*, TBeforeXMLGramEventArgs* e) {
  // Skip is recorded before skipTo replaces it. The argument pointers are stored without
  // ownership, so use them for identity only.
  skipsSeen.push_back(e->Skip);
  argsSeen.push_back(e);
  EXPECT_TRUE(e->InputDoc);  // the documents are there during the call
  e->Skip = skipTo;
}

void TShopModule::LongNamed(TObject*) {}

const TXMLModuleClass& TBareModule::StaticClass() {
  // nullopt means no tree at all, unlike a tree with empty lists.
  static const TXMLModuleClass moduleClass("TBareModule", &TXMLModule::StaticClass(),
                                           [](TComponent* o) { return new TBareModule(o); },
                                           std::nullopt, {});
  return moduleClass;
}

}  // namespace zolt::testsupport
