#pragma once
// TXMLMessengerWM: the built-in module that lets a user send a link to the page being viewed,
// with a comment, as an instant message. ZOLT_FormIMPage lists the users of the security file
// to choose recipients from; ZOLT_IMPage checks the recipients against that list, takes the
// sender from the caller's identity and leaves the message text in ZOLT_Document for its gram,
// whose Messenger instruction sends it before ZOLT_InnerRedirect returns to the page.
//
// Each collection holds its own instance and serves one request at a time through it.

#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"

namespace zolt {

class TXMLMessengerWM : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  // Appends Users (one User with Name and Email per user of the security file).
  void ZOLT_FormIMPageAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  // Raises "ZOLT_MISSING_RECIPIENT", "ZOLT_MISSING_PAGEURL", "ZOLT_INVALID_RECIPIENT" (an
  // address the form does not offer) and "ZOLT_INVALID_PAGEURL" (an absolute link to another
  // site); else sets FromAddress, FromName, ZOLT_BaseHREF (when empty) and ZOLT_Document.
  void ZOLT_IMPageBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                bool& Skip);
};

// Registers TXMLMessengerWM with the application's module classes (once).
void RegisterXMLMessengerWM();

}  // namespace zolt
