#pragma once
// Module classes for the tests: a two-level chain (TOrdersModule <- TShopModule) whose trees
// declare action components, a database and a query, and a module class without a tree.

#include <string>
#include <vector>

#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"

namespace zolt::testsupport {

class TOrdersModule : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  void ModuleCreate(TObject* Sender);
  void ModuleInitialize(TObject* Sender);
  void OrdersBefore(IXMLService* XMLService, bool& Handled);
  void OrdersGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc, bool& Skip);

  std::vector<std::string> log;
  std::string failInitialize;  // OnInitialize raises this when set
};

class TShopModule : public TOrdersModule {
 public:
  using TOrdersModule::TOrdersModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  void InvoiceGram(IXMLGram* Sender, TBeforeXMLGramEventArgs* e);
  void LongNamed(TObject* Sender);

  // What InvoiceGram does: the Skip it saw, the arguments object, then sets Skip to skipTo.
  std::vector<bool> skipsSeen;
  std::vector<TBeforeXMLGramEventArgs*> argsSeen;
  bool skipTo = true;
};

class TBareModule : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }
};

// A published name of 255 characters.
inline const std::string kLongName(255, 'L');

}  // namespace zolt::testsupport
