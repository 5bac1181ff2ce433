#pragma once
// Action components and event components: what a module carries besides its queries.
//
// An action of an application is a component on a module; a request whose action names the
// component runs it. Each action component owns one TXMLService, exposes the service's settings
// as its own properties (reading and writing go straight to the service) and turns the
// service's thirteen events into component events whose handlers are published methods of the
// module:
// - TXMLComponent publishes the settings and the thirteen events in the classic form and hands
//   its service the owner module with that module's handler resolver;
// - BusinessService publishes the settings without XSL and eleven events in the form that
//   passes the sender and one arguments object, reused for every firing of its event; it hands
//   its service no resolver;
// - WebForm adds XSL and the BeforeXSL and AfterXSL events.
// Loaded wires the service's callbacks once: an event with a handler gets the component's Do
// operation, one without stays empty (the service then skips it). A handler assigned later is
// not seen until the events are wired again. Renaming a component renames its service.
//
// TCustomXMLCollectionEvents and TCustomXMLApplicationEvents are the abstract bases of the
// components that receive a collection's and the application's events; applications supply
// the concrete classes.
//
// A component and its service belong to one module of one collection and serve one request at
// a time; the reused arguments objects rely on that.

#include <memory>
#include <string>

#include "Source/Core/Component.h"
#include "Source/Server/App/XMLComponentEvents.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt {

class IXMLApplication;

// The service's events, in the order of its callbacks.
enum class TXMLServiceEvent {
  BeforeXMLService,
  BeforeXMLGram,
  BeforeInstruction,
  BeforeInternalInstruction,
  AfterInternalInstruction,
  AfterInstruction,
  AfterXMLGram,
  OnAbort,
  OnCompensate,
  BeforeXSL,
  AfterXSL,
  AfterXMLService,
  OnException,
};

class TCustomXMLComponent : public TComponent {
 public:
  // The component, then its service.
  explicit TCustomXMLComponent(TComponent* owner = nullptr);
  ~TCustomXMLComponent() override;

  static const TComponentClass& StaticClass();
  const TComponentClass& ClassType() const override { return StaticClass(); }

  TXMLService& Service() const noexcept { return *service_; }

  // The settings, stored in the service.
  const std::string& DataSource() const noexcept { return service_->DataSource; }
  void SetDataSource(const std::string& value) { service_->DataSource = value; }
  const std::string& ExceptionAction() const noexcept { return service_->ExceptionAction; }
  void SetExceptionAction(const std::string& value) { service_->ExceptionAction = value; }
  const std::string& NextAction() const noexcept { return service_->NextAction; }
  void SetNextAction(const std::string& value) { service_->NextAction = value; }
  const std::string& XMLPath() const noexcept { return service_->XMLPath; }
  void SetXMLPath(const std::string& value) { service_->XMLPath = value; }
  // Writing copies the list.
  const TWideStrings& InputParams() const noexcept { return service_->InputParams(); }
  void SetInputParams(const TWideStrings& value) { service_->SetInputParams(value); }
  TXMLServiceScope Scope() const noexcept { return service_->Scope; }
  void SetScope(TXMLServiceScope value) noexcept { service_->Scope = value; }
  bool Debug() const noexcept { return service_->Debug; }
  void SetDebug(bool value) noexcept { service_->Debug = value; }
  bool Profiler() const noexcept { return service_->Profiler; }
  void SetProfiler(bool value) noexcept { service_->Profiler = value; }
  // File names, written through the service's setters.
  const std::string& XMLGram() const noexcept { return service_->XMLGram(); }
  void SetXMLGram(const std::string& value) { service_->SetXMLGram(value); }
  const std::string& XSL() const noexcept { return service_->XSL(); }
  void SetXSL(const std::string& value) { service_->SetXSL(value); }
  const std::string& PreXSL() const noexcept { return service_->PreXSL(); }
  void SetPreXSL(const std::string& value) { service_->SetPreXSL(value); }

  // The service's runs, forwarded as they stand (see TXMLService): the run for the current
  // request, the run on given documents, one instruction of the gram, and the rendered content.
  void Execute();
  IXMLCursor::Ref Execute2(const IXMLCursor::Ref& inputDoc, const IXMLCursor::Ref& outputDoc);
  void ExecuteInstruction(const std::string& instructionPath, const IXMLCursor::Ref& input,
                          const IXMLCursor::Ref& output);
  void CreateContent(IXMLContext* context, std::string& content);

  // Also names the service.
  void SetName(std::string name) override;
  // The inherited Loaded, then WireServiceEvents.
  void Loaded() override;

  virtual void DoBeforeXMLService(IXMLService* XMLService, bool& Handled) = 0;
  virtual void DoBeforeXSL(IXMLService* XMLService, TDocument OutputDoc) = 0;
  virtual void DoAfterXSL(IXMLService* XMLService, const std::string& HTML) = 0;
  virtual void DoAfterXMLService(IXMLService* XMLService) = 0;
  virtual void DoException(IXMLService* XMLService, const std::string& ExceptionClass,
                           const std::string& ExceptionMessage, bool& Handled) = 0;
  virtual void DoBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                               bool& Skip) = 0;
  virtual void DoAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) = 0;
  virtual void DoCompensate(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) = 0;
  virtual void DoAbort(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) = 0;
  virtual void DoBeforeInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                   TDocument OutputDoc, TDocument Input, TDocument Output,
                                   bool& Skip) = 0;
  virtual void DoBeforeInternalInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                           TDocument OutputDoc, TDocument Input, TDocument Output,
                                           bool& Skip) = 0;
  virtual void DoAfterInternalInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                          TDocument OutputDoc, TDocument Input,
                                          TDocument Output) = 0;
  virtual void DoAfterInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                  TDocument OutputDoc, TDocument Input, TDocument Output) = 0;
  // Hands the service its module and resolver (or none), then wires the thirteen callbacks.
  virtual void WireServiceEvents() = 0;

 protected:
  // Whether the component has a handler for the event.
  virtual bool EventAssigned(TXMLServiceEvent event) const = 0;
  // Sets each service callback to this component's Do operation when the event has a handler,
  // else clears it.
  void WireEvents();

 private:
  std::unique_ptr<TXMLService> service_;
};

class TXMLComponent : public TCustomXMLComponent {
 public:
  using TCustomXMLComponent::TCustomXMLComponent;

  static const TComponentClass& StaticClass();
  const TComponentClass& ClassType() const override { return StaticClass(); }

  TBeforeXMLServiceEvent BeforeXMLService;
  TBeforeXMLGramEvent BeforeXMLGram;
  TBeforeInstructionEvent BeforeInstruction;
  TBeforeInternalInstructionEvent BeforeInternalInstruction;
  TAfterInternalInstructionEvent AfterInternalInstruction;
  TAfterInstructionEvent AfterInstruction;
  TAfterXMLGramEvent AfterXMLGram;
  TBeforeXSLEvent BeforeXSL;
  TAfterXSLEvent AfterXSL;
  TAfterXMLServiceEvent AfterXMLService;
  TXMLExceptionEvent OnException;
  TXMLCompensateEvent OnCompensate;
  TXMLAbortEvent OnAbort;

  // Each calls its handler, when assigned, with the parameters as received.
  void DoBeforeXMLService(IXMLService* XMLService, bool& Handled) override;
  void DoBeforeXSL(IXMLService* XMLService, TDocument OutputDoc) override;
  void DoAfterXSL(IXMLService* XMLService, const std::string& HTML) override;
  void DoAfterXMLService(IXMLService* XMLService) override;
  void DoException(IXMLService* XMLService, const std::string& ExceptionClass,
                   const std::string& ExceptionMessage, bool& Handled) override;
  void DoBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                       bool& Skip) override;
  void DoAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) override;
  void DoCompensate(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) override;
  void DoAbort(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) override;
  void DoBeforeInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc, TDocument OutputDoc,
                           TDocument Input, TDocument Output, bool& Skip) override;
  void DoBeforeInternalInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                   TDocument OutputDoc, TDocument Input, TDocument Output,
                                   bool& Skip) override;
  void DoAfterInternalInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                  TDocument OutputDoc, TDocument Input, TDocument Output) override;
  void DoAfterInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc, TDocument OutputDoc,
                          TDocument Input, TDocument Output) override;
  // The owner module and its FindEventHandler when the owner is a module, else none.
  void WireServiceEvents() override;

 protected:
  bool EventAssigned(TXMLServiceEvent event) const override;
};

class BusinessService : public TCustomXMLComponent {
 public:
  using TCustomXMLComponent::TCustomXMLComponent;

  static const TComponentClass& StaticClass();
  const TComponentClass& ClassType() const override { return StaticClass(); }

  TBeforeXMLServiceEventHandler BeforeXMLService;
  TBeforeXMLGramEventHandler BeforeXMLGram;
  TBeforeInstructionEventHandler BeforeInstruction;
  TBeforeInternalInstructionEventHandler BeforeInternalInstruction;
  TAfterInternalInstructionEventHandler AfterInternalInstruction;
  TAfterInstructionEventHandler AfterInstruction;
  TAfterXMLGramEventHandler AfterXMLGram;
  TAfterXMLServiceEventHandler AfterXMLService;
  TXMLExceptionEventHandler OnException;
  TXMLCompensateEventHandler OnCompensate;
  TXMLAbortEventHandler OnAbort;
  // Published by WebForm.
  TBeforeXSLEventHandler BeforeXSL;
  TAfterXSLEventHandler AfterXSL;

  // Each, when its handler is assigned, fills its event's arguments object (created on the
  // first firing, then reused), calls the handler with the sender and the object, copies Skip
  // or Handled back and drops the object's document references.
  void DoBeforeXMLService(IXMLService* XMLService, bool& Handled) override;
  void DoBeforeXSL(IXMLService* XMLService, TDocument OutputDoc) override;
  void DoAfterXSL(IXMLService* XMLService, const std::string& HTML) override;
  void DoAfterXMLService(IXMLService* XMLService) override;
  void DoException(IXMLService* XMLService, const std::string& ExceptionClass,
                   const std::string& ExceptionMessage, bool& Handled) override;
  void DoBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                       bool& Skip) override;
  void DoAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) override;
  void DoCompensate(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) override;
  void DoAbort(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) override;
  void DoBeforeInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc, TDocument OutputDoc,
                           TDocument Input, TDocument Output, bool& Skip) override;
  void DoBeforeInternalInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                   TDocument OutputDoc, TDocument Input, TDocument Output,
                                   bool& Skip) override;
  void DoAfterInternalInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                  TDocument OutputDoc, TDocument Input, TDocument Output) override;
  void DoAfterInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc, TDocument OutputDoc,
                          TDocument Input, TDocument Output) override;
  // Hands the service no module and no resolver.
  void WireServiceEvents() override;

 protected:
  bool EventAssigned(TXMLServiceEvent event) const override;

 private:
  std::unique_ptr<TBeforeXMLServiceEventArgs> beforeXMLServiceArgs_;
  std::unique_ptr<TBeforeXMLGramEventArgs> beforeXMLGramArgs_;
  std::unique_ptr<TBeforeInstructionEventArgs> beforeInstructionArgs_;
  std::unique_ptr<TBeforeInternalInstructionEventArgs> beforeInternalInstructionArgs_;
  std::unique_ptr<TAfterInternalInstructionEventArgs> afterInternalInstructionArgs_;
  std::unique_ptr<TAfterInstructionEventArgs> afterInstructionArgs_;
  std::unique_ptr<TAfterXMLGramEventArgs> afterXMLGramArgs_;
  std::unique_ptr<TBeforeXSLEventArgs> beforeXSLArgs_;
  std::unique_ptr<TAfterXSLEventArgs> afterXSLArgs_;
  std::unique_ptr<TAfterXMLServiceEventArgs> afterXMLServiceArgs_;
  std::unique_ptr<TXMLExceptionEventArgs> exceptionArgs_;
  std::unique_ptr<TXMLCompensateEventArgs> compensateArgs_;
  std::unique_ptr<TXMLAbortEventArgs> abortArgs_;
};

class WebForm : public BusinessService {
 public:
  using BusinessService::BusinessService;

  static const TComponentClass& StaticClass();
  const TComponentClass& ClassType() const override { return StaticClass(); }
};

// The arguments of the collection's events. A BeforeDispatch handler sets Handled to end the
// request's dispatch before its actions.
class TXMLCollectionAfterDispatchEventArgs : public TObject {};
class TXMLCollectionBeforeDispatchEventArgs : public TObject {
 public:
  explicit TXMLCollectionBeforeDispatchEventArgs(bool handled = false) : Handled(handled) {}
  bool Handled;
};
// The decisions of OnAuthenticate, OnAuthorize and OnByPass: a handler sets its flag to decide.
class TAuthenticateEventArgs : public TObject {
 public:
  explicit TAuthenticateEventArgs(bool authenticated) : Authenticated(authenticated) {}
  bool Authenticated;
};
class TAuthorizeEventArgs : public TObject {
 public:
  TAuthorizeEventArgs(bool authorized, std::string componentName)
      : Authorized(authorized), ComponentName(std::move(componentName)) {}
  bool Authorized;
  // The action component whose service is about to run.
  std::string ComponentName;
};
class TByPassEventArgs : public TObject {
 public:
  explicit TByPassEventArgs(bool byPass) : ByPass(byPass) {}
  bool ByPass;
};
// The handlers that modules bind to those three collection events.
using TAuthenticateEvent = TEvent<void(IXMLCollection* Sender, TAuthenticateEventArgs* e)>;
using TAuthorizeEvent = TEvent<void(IXMLCollection* Sender, TAuthorizeEventArgs* e)>;
using TByPassEvent = TEvent<void(IXMLCollection* Sender, TByPassEventArgs* e)>;
// A failure of the collection's dispatch; a handler that sets Handled drops it unanswered.
class TXMLCollectionExceptionEventArgs : public TObject {
 public:
  TXMLCollectionExceptionEventArgs(std::string message, bool handled)
      : ExceptionMessage(std::move(message)), Handled(handled) {}
  std::string ExceptionMessage;
  bool Handled;
};
// The handlers that modules bind to the collection's dispatch events.
using TXMLCollectionBeforeDispatchEvent =
    TEvent<void(IXMLCollection* Sender, TXMLCollectionBeforeDispatchEventArgs* e)>;
using TXMLCollectionAfterDispatchEvent =
    TEvent<void(IXMLCollection* Sender, TXMLCollectionAfterDispatchEventArgs* e)>;
using TXMLCollectionExceptionEvent =
    TEvent<void(IXMLCollection* Sender, TXMLCollectionExceptionEventArgs* e)>;
// What the collection's event components receive before every service run; setting Skip ends
// the run before it starts.
class TExecuteXMLServiceEventArgs : public TObject {
 public:
  bool Skip = false;
  std::string XMLServiceName;
  IXMLService* XMLService = nullptr;
};

// Receives the events of the collection whose module carries it.
class TCustomXMLCollectionEvents : public TComponent {
 public:
  using TComponent::TComponent;

  static const TComponentClass& StaticClass();
  const TComponentClass& ClassType() const override { return StaticClass(); }

  virtual void DoAfterDispatch(IXMLCollection* Sender, TXMLCollectionAfterDispatchEventArgs* e) = 0;
  virtual void DoBeforeDispatch(IXMLCollection* Sender,
                                TXMLCollectionBeforeDispatchEventArgs* e) = 0;
  virtual void DoAuthenticate(IXMLCollection* Sender, TAuthenticateEventArgs* e) = 0;
  virtual void DoAuthorize(IXMLCollection* Sender, TAuthorizeEventArgs* e) = 0;
  virtual void DoByPass(IXMLCollection* Sender, TByPassEventArgs* e) = 0;
  virtual void DoException(IXMLCollection* Sender, TXMLCollectionExceptionEventArgs* e) = 0;
  virtual void DoExecuteXMLService(IXMLCollection* Sender, TExecuteXMLServiceEventArgs* e) = 0;
  virtual void DoInitialize(IXMLCollection* Sender) = 0;
};

// The arguments of the application's events; their fields come with the code that fires them.
// OnActionNotFound: Action is the name no pool serves; a handler that sets Handled names the
// action to run instead in NewAction.
class TActionNotFoundEventArgs : public TObject {
 public:
  std::string Action;
  bool Handled = false;
  std::string NewAction;
};
// OnEnqueueAsyncRequest: a handler that sets Handled takes the request; it is not queued.
class TEnqueueAsyncRequestEventArgs : public TObject {
 public:
  bool Handled = false;
};
// A failure that reached the application's error answers; a handler that sets Handled takes
// it over: nothing is answered or logged.
class TXMLApplicationOnExceptionEventArgs : public TObject {
 public:
  bool Handled = false;
  std::string ExceptionMessage;
};

// Receives the application's events.
class TCustomXMLApplicationEvents : public TComponent {
 public:
  using TComponent::TComponent;

  static const TComponentClass& StaticClass();
  const TComponentClass& ClassType() const override { return StaticClass(); }

  virtual void DoAfterDispatch(IXMLApplication* Sender) = 0;
  virtual void DoBeforeDispatch(IXMLApplication* Sender) = 0;
  virtual void DoActionNotFound(IXMLApplication* Sender, TActionNotFoundEventArgs* e) = 0;
  virtual void DoCreate(IXMLApplication* Sender) = 0;
  virtual void DoDestroy(IXMLApplication* Sender) = 0;
  virtual void DoEnqueueAsyncRequest(IXMLApplication* Sender, TEnqueueAsyncRequestEventArgs* e) = 0;
  virtual void DoException(IXMLApplication* Sender, TXMLApplicationOnExceptionEventArgs* e) = 0;
  virtual void DoInitialize(IXMLApplication* Sender) = 0;
};

}  // namespace zolt
