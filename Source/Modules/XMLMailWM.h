#pragma once
// TXMLMailWM: the built-in module that lets a user mail a page of the application.
// ZOLT_FormEmailPage lists the users of the security file as recipients; ZOLT_EmailPage renders
// the page that PageURL names inside the current request (after that page's own authorization
// check), adds the sender's comments and leaves the HTML (ZOLT_Document) and the sender
// (FromEmail, FromName) in the context for its gram, which mails it; ZOLT_InnerRedirect then
// returns to the page. The page's values live in the context only while it renders.
//
// Each collection holds its own instance and serves one request at a time through it.

#include <string>
#include <string_view>

#include "Source/Core/XMLContext.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"

namespace zolt {

class TXMLMailWM : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  // Appends Users (one User with Name and Email per user of the security file).
  void ZOLT_FormEmailPageBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                       bool& Skip);
  // Raises "ZOLT_MISSING_PAGEURL", "ZOLT_MISSING_RECIPIENT", "ZOLT_INVALID_RECIPIENT",
  // "ZOLT_MISSING_ACTION" and "ZOLT_COMPONENT_NOT_FOUND"; the page's authorization and
  // rendering errors pass unchanged. After a failure the context is the one before the call.
  void ZOLT_EmailPageBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                   bool& Skip);

  // page with the context's Comments inserted, see InsertComments below.
  std::string InsertComments(const std::string& page);
};

// page with comments (escaped: '<', '>' and each CR LF as "<br>" CR LF) in a framed block right
// after the first '>' at or after the marker "<!--ZOLT_INSERT_COMMENTS-->", else after the
// start tag "<body"; page unchanged when comments are blank or neither occurs.
std::string InsertComments(const std::string& page, const std::string& comments);

// Registers TXMLMailWM with the application's module classes (once).
void RegisterXMLMailWM();

}  // namespace zolt
