#pragma once
// TXMLService: the engine behind every action component. Each component owns exactly one
// service for its whole life and forwards its settings and events to it; for one request the
// service checks the caller's scope, raises its events, builds the input document, runs its
// XMLGram and renders the answer.
//
// This half holds what the component and the collection loader set: the settings, the file
// names (stored through their setters), the thirteen event callbacks (the service calls only
// those that are set), the owner module with its handler resolver, the security list and the
// collection. A service belongs to one component of one module of one collection and serves one
// request at a time; the collection is a back reference that the service never frees.

#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Server/App/XMLComponentEvents.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"

namespace zolt {

// Who may invoke a service.
enum class TXMLServiceScope { scPrivate, scProtected, scPublic, scPublished };

// "scPrivate" ... "scPublished"; reading refuses any other text (EComponentError "Invalid
// property value <text>").
std::string XMLServiceScopeToText(TXMLServiceScope scope);
TXMLServiceScope TextToXMLServiceScope(const std::string& text);

class TXMLService {
 public:
  TXMLService();
  TXMLService(const TXMLService&) = delete;
  TXMLService& operator=(const TXMLService&) = delete;
  ~TXMLService();

  // Service name (the component's name): prefix of its global event names, trace text.
  std::string Name;
  // Data source added to the gram at each preparation; empty: none.
  std::string DataSource;
  // Defaults of the context values ExceptionAction and NextAction.
  std::string ExceptionAction;
  std::string NextAction;
  // Folder of the module's files: XMLGram, style sheets, templates, locales.
  std::string XMLPath;
  // Written as ZOLT_XMLModule.
  std::string ModuleName;
  TXMLServiceScope Scope = TXMLServiceScope::scPublic;
  // Switch the request's debugger and profiler on for this service's runs.
  bool Debug = false;
  bool Profiler = false;

  // Names of the context values that form ZOLT_InputParams; SetInputParams copies the list.
  TWideStrings& InputParams() noexcept { return inputParams_; }
  const TWideStrings& InputParams() const noexcept { return inputParams_; }
  void SetInputParams(const TWideStrings& params) { inputParams_.Assign(params); }

  // The upper-cased group ids and user ids allowed to run the service; empty: everybody.
  TWideStrings& Security() noexcept { return security_; }
  const TWideStrings& Security() const noexcept { return security_; }

  // File names, relative to XMLPath unless absolute. A leading '\' (folder-relative) is
  // dropped when stored; a leading '/' is an absolute path and stays.
  const std::string& XMLGram() const noexcept { return xmlGram_; }
  const std::string& XSL() const noexcept { return xsl_; }
  const std::string& PreXSL() const noexcept { return preXsl_; }
  void SetXMLGram(std::string_view fileName);
  void SetXSL(std::string_view fileName);
  void SetPreXSL(std::string_view fileName);

  // The event callbacks, set by the component's WireServiceEvents.
  TBeforeXMLServiceEvent BeforeXMLService;
  TBeforeXMLGramEvent BeforeXMLGram;
  TBeforeInstructionEvent BeforeInstruction;
  TBeforeInternalInstructionEvent BeforeInternalInstruction;
  TAfterInternalInstructionEvent AfterInternalInstruction;
  TAfterInstructionEvent AfterInstruction;
  TAfterXMLGramEvent AfterXMLGram;
  TXMLAbortEvent OnAbort;
  TXMLCompensateEvent OnCompensate;
  TBeforeXSLEvent BeforeXSL;
  TAfterXSLEvent AfterXSL;
  TAfterXMLServiceEvent AfterXMLService;
  TXMLExceptionEvent OnException;

  // The module that owns the component and its handler resolver; both empty when the component
  // hands none. The resolver binds the gram's method-bound events.
  TXMLModule* Module = nullptr;
  TFindEventHandlerEvent FindEventHandler;

  IXMLCollection2* XMLCollection() const noexcept { return collection_; }
  // Stores the collection (none detaches).
  void SetXMLCollection(IXMLCollection2* collection) noexcept { collection_ = collection; }

 private:
  TWideStrings inputParams_;
  TWideStrings security_;
  std::string xmlGram_;
  std::string xsl_;
  std::string preXsl_;
  IXMLCollection2* collection_ = nullptr;
};

}  // namespace zolt
