#pragma once
// TXMLService: the engine behind every action component. Each component owns exactly one
// service for its whole life and forwards its settings and events to it; for one request the
// service checks the caller's scope, raises its events, builds the input document, prepares and
// runs its XMLGram, adds the standard sections, records the run for session replay and renders
// the answer as XML, SOAP, HTML, plain text or PDF.
//
// The action dispatch reaches a service through IXMLService::Execute; the Invoke instruction,
// hooks and the collection's Execute2 through IXMLService::Execute2 with documents of their
// own; the mail module asks for the rendered text alone through IXMLService2::CreateContent.
// Scripts see the service through the dispatch side of IXMLService.
//
// The component and the collection loader set the settings, the file names (through their
// setters), the thirteen event callbacks (the service calls only those that are set), the
// owner module with its handler resolver, the security list and the collection.
//
// Ownership: the service takes one reference on itself when created, so counted references
// handed to scripts never free it; its component destroys it. It owns its gram (created by the
// first preparation, freed with the service) and its statistics.
//
// Errors: every catching level adds its context line to the request's error trace (LogError)
// and raises the same exception again, so the trace reads from the innermost operation
// outwards. A scope violation is the request error ERR_PRIVATE_INVOCATION_NOT_PERMITTED.
//
// Threads: a service belongs to one component of one module of one collection, and a
// collection serves one request at a time; the service takes no lock. The collection is a back
// reference that the service never frees.
//
// The operations are defined by unit: XMLService.cpp (execution, preparation, scope),
// XMLServiceInput.cpp (input document, pivots, PreXSL), XMLServiceOutput.cpp (output document
// and standard sections), XMLServiceRender.cpp (content, style sheets, HTML templates, PDF),
// XMLServiceLocales.cpp (locales), XMLServiceEvents.cpp (events and exception handling),
// XMLServiceReplay.cpp (session replay files).

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Core/XMLDispatch.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLComponentEvents.h"
#include "Source/Server/App/XMLModule.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/automation/Exceptions.h"
#include "platform/automation/Ref.h"

namespace zolt {

// Who may invoke a service.
enum class TXMLServiceScope { scPrivate, scProtected, scPublic, scPublished };

// "scPrivate" ... "scPublished"; reading refuses any other text (EComponentError "Invalid
// property value <text>").
std::string XMLServiceScopeToText(TXMLServiceScope scope);
TXMLServiceScope TextToXMLServiceScope(const std::string& text);

// The service as scripts, hooks and other services see it. Scripts call its operations by name
// (XMLService.cpp's dispatch table); at that boundary an exception becomes a plain error with
// the same message.
class IXMLService : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // Runs the service for the current request and hands the content to the request.
  virtual void Execute() = 0;
  // Runs the service on the given documents (either may be none) and returns its output
  // document: the caller's container when the caller gave one; none when the run was skipped,
  // answered by BeforeXMLService or ended by a handled exception before its output existed.
  virtual IXMLCursor::Ref Execute2(const IXMLCursor::Ref& inputDoc,
                                   const IXMLCursor::Ref& outputDoc) = 0;
  // Runs one instruction of the gram, found by its dotted path, without the service's events.
  virtual void ExecuteInstruction(const std::string& instructionPath, const IXMLCursor::Ref& input,
                                  const IXMLCursor::Ref& output) = 0;
  // The handled answer of handlers and scripts during BeforeXMLService and OnException.
  virtual bool GetHandled() = 0;
  virtual void SetHandled(bool value) = 0;
  // Queues the service's action as an asynchronous sub-request of the current request.
  virtual void ExecuteAsync() = 0;
  virtual std::string GetName() = 0;
};

// What the framework's own code uses besides; not seen by scripts.
class IXMLService2 : public IXMLService {
 public:
  // Builds the output document for the current request and renders it by the context value
  // ZOLT_OutputFormat of context; content stays as it was when the run gave no document.
  virtual void CreateContent(IXMLContext* context, std::string& content) = 0;
  // The XMLGram file name as stored, and the module's folder.
  virtual std::string GetXMLGram() = 0;
  virtual std::string GetXMLPath() = 0;
};

// The service events in the order of the method bindings (CodeEvents).
enum class TServiceCodeEvent {
  AfterInstruction,
  AfterInternalInstruction,
  AfterXMLService,
  AfterXSL,
  AfterXMLGram,
  BeforeInstruction,
  BeforeInternalInstruction,
  BeforeXMLGram,
  BeforeXMLService,
  BeforeXSL,
  OnAbort,
  OnCompensate,
  OnException,
};
inline constexpr int kServiceCodeEventCount = 13;

// The service events in the order of the script bindings (ScriptEvents).
enum class TServiceScriptEvent {
  AfterXMLService,
  AfterXSL,
  AfterXMLGram,
  BeforeXMLGram,
  BeforeXMLService,
  BeforeXSL,
  OnAbort,
  OnCompensate,
  OnException,
};
inline constexpr int kServiceScriptEventCount = 9;

// Whether the application's event map holds "<service name>.<event>" for the five service
// events that global hooks may listen to.
struct TGlobalHandlerFlags {
  bool BeforeXMLService = false;
  bool AfterXMLService = false;
  bool BeforeXSL = false;
  bool AfterXSL = false;
  bool OnException = false;
};

class TXMLService : public platform::automation::TInterfacedObject<IXMLService2> {
 public:
  // Takes the self reference; not prepared, scope scPublic.
  TXMLService();
  TXMLService(const TXMLService&) = delete;
  TXMLService& operator=(const TXMLService&) = delete;
  // Unprepares and frees the gram; a failure is raised again under
  // "TXMLService.Destroy - Name=<name>". Called by the owning component only.
  ~TXMLService() override;

  // --- IXMLService (XMLService.cpp; GetHandled and SetHandled with the events)

  // Fills the empty context values NextAction and ExceptionAction from the settings, then
  // CreateContent; a non-empty content goes to the request, with the Content-Disposition
  // header of ZOLT_OutputFileName. Errors: "TXMLService.Execute - Name=<name>".
  void Execute() override;
  // CreateDocument, booking XMLServiceStats also when an exception passes. Errors:
  // "TXMLService.Execute2 - Name=<name>".
  IXMLCursor::Ref Execute2(const IXMLCursor::Ref& inputDoc,
                           const IXMLCursor::Ref& outputDoc) override;
  // Prepares when needed; "TXMLService.ExecuteXMLInstruction - Cannot find XMLInstruction
  // <path>" for a path that names none. Errors: "TXMLService.ExecuteInstruction - Name=<name>
  // XMLInstruction=<path>".
  void ExecuteInstruction(const std::string& instructionPath, const IXMLCursor::Ref& input,
                          const IXMLCursor::Ref& output) override;
  bool GetHandled() override { return Handled; }
  void SetHandled(bool value) override { Handled = value; }
  // The collection's ExecuteAsync with the service's name (the application's queue behind it).
  void ExecuteAsync() override;
  std::string GetName() override { return Name; }

  // --- IXMLService2

  // (XMLServiceRender.cpp) CreateDocument without documents, then the XML text with the
  // encoding declaration (XML, SOAP, no XSL), or the rendering (HTML, TEXT, PDF); "TXMLService.
  // CreateContent - <name> - Document is empty" for a rendering of an empty document. Books
  // XMLServiceStats also when an exception passes. Errors: "TXMLService.CreateContent -
  // Name=<name>".
  void CreateContent(IXMLContext* context, std::string& content) override;
  std::string GetXMLGram() override { return xmlGram_; }
  std::string GetXMLPath() override { return XMLPath; }

  // --- Execution (XMLService.cpp)

  // One run: scope, events, input document, preparation, output document, gram, standard
  // sections, replay files. result is the output document as far as the run got (none when
  // skipped, answered Handled, or failed and handled before the output existed). A handled
  // exception returns normally; an unhandled one is logged under "TXMLService.CreateDocument -
  // Name=<name>" and raised again. After every run the context values ZOLT_Pivot and InputDoc
  // are empty and the service is off the request's stack of running services.
  void CreateDocument(const IXMLCursor::Ref& inputDoc, const IXMLCursor::Ref& outputDoc,
                      IXMLCursor::Ref& result);
  // The collection's current request; "TXMLService.GetXMLRequest - XMLCollection is nil"
  // without a collection.
  platform::automation::Ref<IXMLRequest2> GetXMLRequest();
  // A private service invoked by a service of another module (or of no module) raises the
  // request error ERR_PRIVATE_INVOCATION_NOT_PERMITTED; nothing is checked for the request's
  // own action or for any other scope.
  void CheckScope();
  // Loads the XMLGram file (none without one: a gram of no instructions), creates the gram on
  // the first call with the component's handlers, prepares it for collection and adds
  // DataSource. A failure leaves the service unprepared. Errors: "Cannot load document <path>",
  // then "TXMLService.Prepare - Name=<name>".
  void Prepare(IXMLCollection2* collection);
  // Unprepares first when the XMLGram file's age changed since the preparation (tested while
  // CheckFileAgeOn is set, and always before the first preparation).
  bool IsPrepared();
  // Unprepares the gram and drops the gram document; the gram object stays. Errors:
  // "TXMLService.UnPrepare - Name=<name>".
  void UnPrepare();

  // --- Settings

  // Stores the collection (none detaches) and hands it to the gram when there is one.
  IXMLCollection2* XMLCollection() const noexcept { return collection_; }
  void SetXMLCollection(IXMLCollection2* collection);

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

  // --- Events and exception handling (XMLServiceEvents.cpp)

  // Reads the service description element's event bindings: the five global flags, the script
  // bindings (Script="1") and the method bindings (Script="0"), resolving method bindings
  // through FindEventHandler (see the unit for which handlers a missing resolver keeps).
  void InitEvents(const IXMLCursor& element);
  // The collection's event components in order until one sets skip, then the
  // "XMLCollection.OnExecuteXMLService" hooks with the caller's documents (each none when not
  // given). Errors: "TXMLService.CreateDocument.DoExecuteXMLService - <component name>".
  void DoExecuteXMLService(bool& skip, const IXMLCursor::Ref& inputDoc,
                           const IXMLCursor::Ref& outputDoc);
  // Handler, script, hooks "<name>.BeforeXMLService"; each may answer handled (a hook through
  // the context value "<name>.BeforeXMLService.Handled" = "1"). Runs only with a handler, a
  // script or the global flag. Errors: "TXMLService.DoBeforeXMLService - Name=<name>".
  void DoBeforeXMLService(bool& handled);
  // Handler, script, hooks; no answer. Errors: "TXMLService.DoAfterXMLService - Name=<name>".
  void DoAfterXMLService();
  // Around the rendering; BeforeXSLStats and AfterXSLStats once per step. Errors:
  // "TXMLService.DoBeforeXSL - Name=<name>", "TXMLService.DoAfterXSL - Name=<name>".
  void DoBeforeXSL(const IXMLCursor::Ref& outputDoc);
  void DoAfterXSL(const std::string& html);
  // With the context value ExceptionAction set: ZOLT_Exception := the message, NextAction :=
  // ExceptionAction, handled; else handler, script and the "<name>.OnException" hooks may answer
  // handled. OnExceptionStats once. Errors: "TXMLService.HandleException - Name=<name>".
  void HandleException(const Exception& e, bool& handled);

  // --- Input document (XMLServiceInput.cpp)

  // From ZOLT_Pivot, else ZOLT_PivotXML, else the XML text of InputDoc or ZOLT_InputDoc; none
  // without any. Errors: "TXMLService.CreateDocument.CreateInputDoc - Name=<name>".
  IXMLCursor::Ref CreateInputDoc();
  // The context document with one record element per occurrence of the records named by the
  // comma text pivot. Errors: "TXMLService.PivotContext - Pivot=<pivot>".
  IXMLCursor::Ref PivotContext(IXMLContext* context, const std::string& pivot);
  // The context document with the nested records that the element tree of pivotXML names.
  // Errors: "TXMLService.PivotXMLContext - Pivot=<pivotXML>".
  IXMLCursor::Ref PivotXMLContext(IXMLContext* context, const std::string& pivotXML);
  // One level of PivotXMLContext: the records name under prefix from context entry start on,
  // each with the nested records of shapeNode's children, appended to parent.
  void AddRecords(IXMLContext* context, const std::string& name, const std::string& prefix,
                  int start, const IXMLCursor::Ref& shapeNode, const IXMLCursor::Ref& parent);
  // The context document holding one child per context entry. Errors:
  // "TXMLService.CreateContextXMLDOMDocument - Name=<name>".
  IXMLCursor::Ref CreateContextXMLDOMDocument(IXMLContext* context);
  // inputDoc unchanged without PreXSL; else the PreXSL transformation of inputDoc (of the
  // context document when none) loaded as a new document. Errors: "TXMLService.
  // PreXSLProcessing - LoadXML - Name=<name>", "TXMLService.CreateDocument.PreXSLProcessing -
  // Name=<name>".
  IXMLCursor::Ref PreXSLProcessing(const IXMLCursor::Ref& inputDoc);

  // --- Output document and standard sections (XMLServiceOutput.cpp)

  // With the caller's outputDoc: callerOutput, the container is outputDoc itself (ZOLT_
  // SkipContainer "1") or a new child named ZOLT_ContainerName ("document"), and document is the
  // container. Otherwise a new document (the "document" template, or the SOAP envelope for
  // ZOLT_OutputFormat SOAP with a container named ZOLT_SOAPBodyElementName under the Body),
  // with the first ZOLT_Params section; callerOutput when ZOLT_StandardParams is "0".
  void CreateOutputDoc(const IXMLCursor::Ref& outputDoc, IXMLCursor::Ref& document,
                       IXMLCursor::Ref& container, bool& callerOutput);
  // The first ZOLT_Params section (only with an XSL and ZOLT_StandardParams not "0"), a new
  // StandardParamsStats call. Errors: "TXMLService.CreateDocument.InsertZOLT_Params -
  // Name=<name>".
  void InsertZOLT_Params(const IXMLCursor::Ref& document);
  // After the gram: the profile document, the second ZOLT_Params entries and ZOLT_Fakes, added
  // to the current StandardParamsStats call. Errors: "TXMLService.CreateDocument.
  // AppendZOLT_Params - Name=<name>".
  void AppendZOLT_Params(const IXMLCursor::Ref& document);
  // The application's aliases document appended to the root element. Errors:
  // "TXMLService.CreateDocument - AddAliases - Name=<name>".
  void AddAliases(const IXMLCursor::Ref& document);
  // The request's session document appended to the root element, when there is one.
  void AddSession(const IXMLCursor::Ref& document);

  // --- Rendering (XMLServiceRender.cpp)

  // BeforeXSL, the style sheet's (or HTML template's) result, XSLStats, AfterXSL. Errors:
  // "TXMLService.CreateHTMLFromXMLDocument - Name=<name>".
  void CreateHTMLFromXMLDocument(const IXMLCursor::Ref& doc, IXMLContext* context,
                                 std::string& html);
  // ZOLT_XSLFile (kept inside XMLPath) or XSL, with its ZOLT_Formatter variant when that file
  // exists; not expanded. Errors: "TXMLService.GetUserXSLFileName - Name=<name>".
  std::string GetUserXSLFileName(IXMLContext* context);
  // GetXSLProc of GetUserXSLFileName. Errors: "TXMLService.GetUserXSLProc - Name=<name>".
  platform::automation::Ref<IXSLProc> GetUserXSLProc(IXMLContext* context);
  // The loaded style sheet fileName (expanded against XMLPath), from the collection's XSL
  // cache while the application caches style sheets; "XSL file not found "<path>"." for a
  // missing file. Within one CreateContent run a file is checked once: the run's later calls
  // get the same style sheet. Errors: "TXMLService.GetXSLProc - Name=<name>- FileName=<fileName>".
  platform::automation::Ref<IXSLProc> GetXSLProc(const std::string& fileName, IXMLContext* context);
  // The HTML template to expand: the ZOLT_Language variant, the ENGLISH variant or the plain
  // file, whichever exists first; empty when none does.
  std::string GetHTMLTemplateFileName(IXMLContext* context);
  // The template's text with its {$Name} macros expanded against context; empty without one.
  std::string ExpandHTMLTemplate(IXMLContext* context);
  // Converts the HTML content to a PDF that the request streams at once; content becomes empty.
  // Errors are raised again under "ConvertHTMLtoPDF".
  void ConvertHTMLtoPDF(std::string& content);

  // --- Locales (XMLServiceLocales.cpp)

  // The Locales element of the user's language for the chosen style sheet, appended to the
  // root element (loaded on first use, reloaded after a locale file changed). Errors:
  // "TXMLService.CreateDocument - AddLocales - Name=<name>".
  void AddLocales(const IXMLCursor::Ref& document);
  // Loads the locale files of fileName's style sheet and its imports (files: its loaded files;
  // none: looked up again) into its locale map.
  void LoadLocales(const std::string& fileName, const TWideStrings* files);
  // The locale map of fileName, created on first use. Errors: "TXMLService.GetListLocales -
  // Name=<name>".
  platform::automation::Ref<IXMLContext2> GetListLocales(const std::string& fileName);
  // Whether fileName's locales are loaded and unchanged since.
  bool LocalesLoaded(const std::string& fileName);

  // --- Session replay (XMLServiceReplay.cpp)

  // Writes the request's context and result into the recording folder as <base>.Context.xml and
  // <base>.OutputDoc.xml (UTF-16LE, owner-only); nothing for a missing folder or an unsafe name.
  void SaveReplaySession(const IXMLCursor::Ref& result);

  // --- Fields, as the service's Parts name them.

  TStats AfterXMLServiceStats;
  TStats AfterXSLStats;
  TStats BeforeXMLServiceStats;
  TStats BeforeXSLStats;
  TStats OnExceptionStats;
  TStats StandardParamsStats;
  TStats XMLServiceStats;
  TStats XSLStats;
  // Data source added to the gram at each preparation; empty: none.
  std::string DataSource;
  // Switch the request's debugger and profiler on for this service's runs.
  bool Debug = false;
  // Method bindings (Script="0"), indexed by TServiceCodeEvent.
  std::array<TScriptEvent, kServiceCodeEventCount> CodeEvents;
  // Defaults of the context values ExceptionAction and NextAction.
  std::string ExceptionAction;
  // The handled answer during BeforeXMLService and OnException.
  bool Handled = false;

  // The event callbacks, set by the component's WireServiceEvents or by InitEvents.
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
  // hands none (a BusinessService). The resolver binds the gram's method-bound events.
  TXMLModule* Module = nullptr;
  TFindEventHandlerEvent FindEventHandler;
  TGlobalHandlerFlags GlobalHandlerFlags;
  // Locales per style sheet file name, created on first use.
  platform::automation::Ref<IXMLContext2> LocaleMap;
  // Service name (the component's name): prefix of its global event names, trace text.
  std::string Name;
  std::string NextAction;
  TXMLServiceScope Scope = TXMLServiceScope::scPublic;
  // Script bindings (Script="1"), indexed by TServiceScriptEvent.
  std::array<TScriptEvent, kServiceScriptEventCount> ScriptEvents;
  bool Prepared = false;
  bool Profiler = false;
  // Age of the XMLGram file at the last preparation (-1: missing); 0 before the first.
  int64_t XMLGramAge = 0;
  // The loaded XMLGram file while prepared.
  IXMLCursor::Ref GramDocument;
  // The interpreter, created by the first preparation; owned (destroyed with the service).
  TXMLGram* Gram = nullptr;
  // Written as ZOLT_XMLModule.
  std::string ModuleName;
  // Folder of the module's files: XMLGram, style sheets, templates, locales.
  std::string XMLPath;

 private:
  TWideStrings inputParams_;
  TWideStrings security_;
  std::string xmlGram_;
  std::string xsl_;
  std::string preXsl_;
  IXMLCollection2* collection_ = nullptr;
  // The style sheet that the CreateContent run under way has already checked against its files
  // (its locales, then its rendering, use it): the files are checked once per run.
  struct TCheckedXSL {
    bool running = false;
    std::string path;
    platform::automation::Ref<IXSLProc> proc;
  } checkedXSL_;
};

namespace XMLService {

// The longest the PDF converter may run.
inline constexpr std::chrono::milliseconds kConverterWait{60000};

// Starts argv[0] with argv (never through a shell) in currentDirectory, in its own process
// group with standard input from /dev/null, and waits at most wait; on time-out the group is
// killed and reaped and the call returns false (true when the program ended in time). A failed
// start raises the system error.
bool ExecuteAndWait(const std::vector<std::string>& argv, const std::string& currentDirectory,
                    std::chrono::milliseconds wait = kConverterWait);

// Rendering and locales
// The folder of the converter's temporary files; empty means the program folder's Temp. Set
// before requests run, and only by tests, which keep the files in a folder of their own.
inline std::string ConverterTempFolder;

}  // namespace XMLService

}  // namespace zolt
