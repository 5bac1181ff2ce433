/*
 * Runs a TXMLService on behalf of a component and carries the service's events back to the
 * handlers assigned on that component. After loading, WireServiceEvents connects the service's
 * callbacks, but only for events that have a handler at that moment. A firing then goes from the
 * service to a Do method and on to the handler: TXMLComponent passes the arguments straight
 * through, while BusinessService packs them into arguments objects that it reuses. The StaticClass
 * tables publish settings and events by name. A handler assigned later to an event that had none
 * is not reached until the events are wired again.
 */
#include "Source/Server/App/XMLComponent.h"

#include <functional>
#include <utility>

#include "Source/Server/App/XMLModule.h"

namespace zolt {
namespace {

using namespace ComponentTables;

// Sets callback to self's Do operation when assigned, else clears it.
template <class... A>
void Wire(TEvent<void(A...)>& callback, bool assigned, TCustomXMLComponent* self,
          void (TCustomXMLComponent::*doEvent)(A...), const char* name) {
  // The callback is emptied rather than left alone, so wiring again also disconnects an event
  // whose handler has been removed since.
  if (!assigned) {
    callback = TEvent<void(A...)>();
    return;
  }
  // The callback holds a bare pointer to the component, which must live as long as the callback
  // can fire. Forwarding keeps reference arguments as references, so a handler's change to Handled
  // or Skip reaches the service's own variable.
  callback = TEvent<void(A...)>(std::function<void(A...)>([self, doEvent](A... args) {
                                  (self->*doEvent)(std::forward<A>(args)...);
                                }),
                                self, name);
}

// A text setting of the action components.
TPropertyInfo Setting(std::string name, const std::string& (TCustomXMLComponent::*get)() const,
                      void (TCustomXMLComponent::*set)(const std::string&)) {
  // The entry stores member pointers, not an object, so one table entry serves every instance of
  // the class.
  return Property<TCustomXMLComponent>(
      std::move(name), [get](const TCustomXMLComponent& c) { return (c.*get)(); },
      [set](TCustomXMLComponent& c, const std::string& value) { (c.*set)(value); });
}

// Kept apart from the other settings because WebForm publishes it alone, on top of those of
// BusinessService, while TXMLComponent gets it through PublishedSettings(true).
TPropertyInfo XSLSetting() {
  return Setting("XSL", &TCustomXMLComponent::XSL, &TCustomXMLComponent::SetXSL);
}

// The settings both TXMLComponent and BusinessService publish; withXSL adds XSL.
std::vector<TPropertyInfo> PublishedSettings(bool withXSL) {
  std::vector<TPropertyInfo> settings = {
      Setting("DataSource", &TCustomXMLComponent::DataSource, &TCustomXMLComponent::SetDataSource),
      Setting("ExceptionAction", &TCustomXMLComponent::ExceptionAction,
              &TCustomXMLComponent::SetExceptionAction),
      Property<TCustomXMLComponent>(
          "InputParams", [](const TCustomXMLComponent& c) { return c.InputParams().Text(); },
          [](TCustomXMLComponent& c, const std::string& text) {
            // The whole text is parsed into a fresh list, which is then handed over in one call,
            // so the setter sees a complete list and not single lines.
            TWideStrings params;
            params.SetText(text);
            c.SetInputParams(params);
          }),
      Setting("NextAction", &TCustomXMLComponent::NextAction, &TCustomXMLComponent::SetNextAction),
      Property<TCustomXMLComponent>(
          "Scope", [](const TCustomXMLComponent& c) { return XMLServiceScopeToText(c.Scope()); },
          [](TCustomXMLComponent& c, const std::string& text) {
            c.SetScope(TextToXMLServiceScope(text));
          }),
      Setting("XMLGram", &TCustomXMLComponent::XMLGram, &TCustomXMLComponent::SetXMLGram)};
  if (withXSL) settings.push_back(XSLSetting());
  return settings;
}

// Whether the component's handler of the event is assigned; both component forms name their
// handler fields after the events.
template <class C>
bool HandlerAssigned(const C& c, TXMLServiceEvent event) {
  using E = TXMLServiceEvent;
  // There is no default case, so a compiler that checks switches over enums can report an event
  // that is missing here. At run time such an event would count as unassigned, and WireEvents
  // would leave its callback empty.
  switch (event) {
    case E::BeforeXMLService:
      return static_cast<bool>(c.BeforeXMLService);
    case E::BeforeXMLGram:
      return static_cast<bool>(c.BeforeXMLGram);
    case E::BeforeInstruction:
      return static_cast<bool>(c.BeforeInstruction);
    case E::BeforeInternalInstruction:
      return static_cast<bool>(c.BeforeInternalInstruction);
    case E::AfterInternalInstruction:
      return static_cast<bool>(c.AfterInternalInstruction);
    case E::AfterInstruction:
      return static_cast<bool>(c.AfterInstruction);
    case E::AfterXMLGram:
      return static_cast<bool>(c.AfterXMLGram);
    case E::OnAbort:
      return static_cast<bool>(c.OnAbort);
    case E::OnCompensate:
      return static_cast<bool>(c.OnCompensate);
    case E::BeforeXSL:
      return static_cast<bool>(c.BeforeXSL);
    case E::AfterXSL:
      return static_cast<bool>(c.AfterXSL);
    case E::AfterXMLService:
      return static_cast<bool>(c.AfterXMLService);
    case E::OnException:
      return static_cast<bool>(c.OnException);
  }
  return false;
}

// Creates the arguments object on the first firing; later firings reuse it.
template <class Args>
Args& Reused(std::unique_ptr<Args>& slot) {
  // The object outlives the firing and still holds what the last one left in it, so callers must
  // set each field that matters before they call the handler.
  if (!slot) slot = std::make_unique<Args>();
  return *slot;
}

// Runs when the scope ends, also when a handler raises.
template <class Release>
class TFinally {
 public:
  // Takes the release action over; it runs exactly once, in the destructor.
  explicit TFinally(Release release) : release_(std::move(release)) {}
  // Destructors are noexcept by default, so a release action that throws would end the process.
  ~TFinally() { release_(); }
  // A copy would run the release action a second time.
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  Release release_;
};

void Fill(TGramDocumentsEventArgs& e, TDocument inputDoc, TDocument outputDoc) {
  e.InputDoc = inputDoc;
  e.OutputDoc = outputDoc;
}
// The arguments object stays with the component between firings. Clearing the documents keeps it
// from referring to them after the handler is done.
void Drop(TGramDocumentsEventArgs& e) {
  e.InputDoc = nullptr;
  e.OutputDoc = nullptr;
}
// The gram's two documents come first and the instruction's own two after them. All four have the
// same type, so the compiler would not notice a swapped pair.
void Fill(TInstructionDocumentsEventArgs& e, TDocument inputDoc, TDocument outputDoc,
          TDocument input, TDocument output) {
  e.Input = input;
  e.InputDoc = inputDoc;
  e.Output = output;
  e.OutputDoc = outputDoc;
}
void Drop(TInstructionDocumentsEventArgs& e) {
  e.Input = nullptr;
  e.InputDoc = nullptr;
  e.Output = nullptr;
  e.OutputDoc = nullptr;
}

// Fires handler with a gram's documents.
template <class Handler, class Args>
void FireGram(const Handler& handler, std::unique_ptr<Args>& slot, IXMLGram* sender,
              TDocument inputDoc, TDocument outputDoc) {
  // Leaving before Reused means an event without a handler never creates its arguments object.
  if (!handler) return;
  Args& e = Reused(slot);
  // Declared before Fill, so the documents are cleared on every way out, including an exception
  // from the handler.
  const TFinally drop([&e] { Drop(e); });
  Fill(e, inputDoc, outputDoc);
  handler(sender, &e);
}

// Fires handler with an instruction's documents.
template <class Handler, class Args>
void FireInstruction(const Handler& handler, std::unique_ptr<Args>& slot, IXMLInstruction* sender,
                     TDocument inputDoc, TDocument outputDoc, TDocument input, TDocument output,
                     bool* skip) {
  if (!handler) return;
  Args& e = Reused(slot);
  const TFinally drop([&e] { Drop(e); });
  Fill(e, inputDoc, outputDoc, input, output);
  // The flag is carried only when Args has a Skip field. For such a type skip must not be null;
  // callers that pass null need an arguments type without that field.
  if constexpr (requires { e.Skip; }) e.Skip = *skip;
  handler(sender, &e);
  // Reached only when the handler returns normally. If it raises, the caller's flag keeps the
  // value it had before.
  if constexpr (requires { e.Skip; }) *skip = e.Skip;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomXMLComponent

TCustomXMLComponent::TCustomXMLComponent(TComponent* owner)
    : TComponent(owner), service_(std::make_unique<TXMLService>()) {}

TCustomXMLComponent::~TCustomXMLComponent() = default;

// The null in place of a factory means this class cannot be created from its table; it serves as
// the parent entry of TXMLComponent and BusinessService. The static is built on the first call,
// and asking for the parent's StaticClass there makes sure the parent exists first.
const TComponentClass& TCustomXMLComponent::StaticClass() {
  static const TComponentClass componentClass("TCustomXMLComponent", &TComponent::StaticClass(),
                                              nullptr);
  return componentClass;
}

// Like the other calls handed on below, this runs the service with its callbacks as the last
// wiring left them.
void TCustomXMLComponent::Execute() { service_->Execute(); }

IXMLCursor::Ref TCustomXMLComponent::Execute2(const IXMLCursor::Ref& inputDoc,
                                              const IXMLCursor::Ref& outputDoc) {
  return service_->Execute2(inputDoc, outputDoc);
}

void TCustomXMLComponent::ExecuteInstruction(const std::string& instructionPath,
                                             const IXMLCursor::Ref& input,
                                             const IXMLCursor::Ref& output) {
  service_->ExecuteInstruction(instructionPath, input, output);
}

void TCustomXMLComponent::CreateContent(IXMLContext* context, std::string& content) {
  service_->CreateContent(context, content);
}

// The name is read back through Name(), so the service gets what the base class actually stored.
// If the base class raises, the service keeps its old name.
void TCustomXMLComponent::SetName(std::string name) {
  TComponent::SetName(name);
  service_->Name = Name();
}

// Wiring waits until loading is finished because EventAssigned looks at the handlers as they are
// now; handlers set during loading would be missed by an earlier call.
void TCustomXMLComponent::Loaded() {
  TComponent::Loaded();
  WireServiceEvents();
}

// Sets or clears each of the service's thirteen callbacks, so it can be repeated at any time to
// match the current handlers. EventAssigned is answered by the derived class, which owns the
// handler fields. A new event needs a line here, a case in HandlerAssigned and a Do method.
void TCustomXMLComponent::WireEvents() {
  using E = TXMLServiceEvent;
  using C = TCustomXMLComponent;
  TXMLService& s = *service_;
  Wire(s.BeforeXMLService, EventAssigned(E::BeforeXMLService), this, &C::DoBeforeXMLService,
       "DoBeforeXMLService");
  Wire(s.BeforeXMLGram, EventAssigned(E::BeforeXMLGram), this, &C::DoBeforeXMLGram,
       "DoBeforeXMLGram");
  Wire(s.BeforeInstruction, EventAssigned(E::BeforeInstruction), this, &C::DoBeforeInstruction,
       "DoBeforeInstruction");
  Wire(s.BeforeInternalInstruction, EventAssigned(E::BeforeInternalInstruction), this,
       &C::DoBeforeInternalInstruction, "DoBeforeInternalInstruction");
  Wire(s.AfterInternalInstruction, EventAssigned(E::AfterInternalInstruction), this,
       &C::DoAfterInternalInstruction, "DoAfterInternalInstruction");
  Wire(s.AfterInstruction, EventAssigned(E::AfterInstruction), this, &C::DoAfterInstruction,
       "DoAfterInstruction");
  Wire(s.AfterXMLGram, EventAssigned(E::AfterXMLGram), this, &C::DoAfterXMLGram, "DoAfterXMLGram");
  Wire(s.OnAbort, EventAssigned(E::OnAbort), this, &C::DoAbort, "DoAbort");
  Wire(s.OnCompensate, EventAssigned(E::OnCompensate), this, &C::DoCompensate, "DoCompensate");
  Wire(s.BeforeXSL, EventAssigned(E::BeforeXSL), this, &C::DoBeforeXSL, "DoBeforeXSL");
  Wire(s.AfterXSL, EventAssigned(E::AfterXSL), this, &C::DoAfterXSL, "DoAfterXSL");
  Wire(s.AfterXMLService, EventAssigned(E::AfterXMLService), this, &C::DoAfterXMLService,
       "DoAfterXMLService");
  Wire(s.OnException, EventAssigned(E::OnException), this, &C::DoException, "DoException");
}

// ---------------------------------------------------------------------------------------------
// TXMLComponent

const TComponentClass& TXMLComponent::StaticClass() {
  using T = TXMLComponent;
  // Publishes all thirteen events that HandlerAssigned knows and, through the true argument, the
  // XSL setting as well.
  static const TComponentClass componentClass(
      "TXMLComponent", &TCustomXMLComponent::StaticClass(), Factory<TXMLComponent>(),
      PublishedSettings(true),
      {Event("BeforeXMLService", &T::BeforeXMLService), Event("BeforeXMLGram", &T::BeforeXMLGram),
       Event("BeforeInstruction", &T::BeforeInstruction),
       Event("BeforeInternalInstruction", &T::BeforeInternalInstruction),
       Event("AfterInternalInstruction", &T::AfterInternalInstruction),
       Event("AfterInstruction", &T::AfterInstruction), Event("AfterXMLGram", &T::AfterXMLGram),
       Event("BeforeXSL", &T::BeforeXSL), Event("AfterXSL", &T::AfterXSL),
       Event("AfterXMLService", &T::AfterXMLService), Event("OnException", &T::OnException),
       Event("OnCompensate", &T::OnCompensate), Event("OnAbort", &T::OnAbort)});
  return componentClass;
}

// The two component forms declare their handlers with different signatures, so each one
// instantiates the template on its own fields.
bool TXMLComponent::EventAssigned(TXMLServiceEvent event) const {
  return HandlerAssigned(*this, event);
}

// Beyond the callbacks, this form ties the service to the module that owns the component, through
// which the service can look up handlers by module and method name.
void TXMLComponent::WireServiceEvents() {
  // An owner that is null or not a TXMLModule gives null here; the service then has no module and
  // an empty FindEventHandler.
  TXMLModule* module = dynamic_cast<TXMLModule*>(Owner());
  Service().Module = module;
  Service().FindEventHandler =
      module ? TFindEventHandlerEvent(
                   std::function<TMethod(const std::string&, const std::string&)>(
                       [module](const std::string& moduleName, const std::string& methodName) {
                         // The lambda keeps a bare pointer to the module, so the module must
                         // outlive the service's use of this callback.
                         return module->FindEventHandler(moduleName, methodName);
                       }),
                   module, "FindEventHandler")
             : TFindEventHandlerEvent();
  WireEvents();
}

// The test is repeated in each of these methods because a handler may be cleared after wiring,
// while the service's callback still leads here. Calling an empty handler is thereby avoided.
void TXMLComponent::DoBeforeXMLService(IXMLService* XMLService, bool& Handled) {
  if (BeforeXMLService) BeforeXMLService(XMLService, Handled);
}
void TXMLComponent::DoBeforeXSL(IXMLService* XMLService, TDocument OutputDoc) {
  if (BeforeXSL) BeforeXSL(XMLService, OutputDoc);
}
void TXMLComponent::DoAfterXSL(IXMLService* XMLService, const std::string& HTML) {
  if (AfterXSL) AfterXSL(XMLService, HTML);
}
void TXMLComponent::DoAfterXMLService(IXMLService* XMLService) {
  if (AfterXMLService) AfterXMLService(XMLService);
}
// The handler receives the exception as its class name and message text, and answers through
// Handled, which is the service's own variable.
void TXMLComponent::DoException(IXMLService* XMLService, const std::string& ExceptionClass,
                                const std::string& ExceptionMessage, bool& Handled) {
  if (OnException) OnException(XMLService, ExceptionClass, ExceptionMessage, Handled);
}
// Skip goes through by reference, so a handler that sets it to true changes the value the service
// reads after the call.
void TXMLComponent::DoBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                    bool& Skip) {
  if (BeforeXMLGram) BeforeXMLGram(XMLGram, InputDoc, OutputDoc, Skip);
}
void TXMLComponent::DoAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) {
  if (AfterXMLGram) AfterXMLGram(XMLGram, InputDoc, OutputDoc);
}
void TXMLComponent::DoCompensate(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) {
  if (OnCompensate) OnCompensate(XMLGram, InputDoc, OutputDoc);
}
void TXMLComponent::DoAbort(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) {
  if (OnAbort) OnAbort(XMLGram, InputDoc, OutputDoc);
}
// Argument order matters: the gram's InputDoc and OutputDoc precede the instruction's Input and
// Output, and the handler expects the same order.
void TXMLComponent::DoBeforeInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                        TDocument OutputDoc, TDocument Input, TDocument Output,
                                        bool& Skip) {
  if (BeforeInstruction)
    BeforeInstruction(XMLInstruction, InputDoc, OutputDoc, Input, Output, Skip);
}
void TXMLComponent::DoBeforeInternalInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                                TDocument OutputDoc, TDocument Input,
                                                TDocument Output, bool& Skip) {
  if (BeforeInternalInstruction)
    BeforeInternalInstruction(XMLInstruction, InputDoc, OutputDoc, Input, Output, Skip);
}
void TXMLComponent::DoAfterInternalInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                               TDocument OutputDoc, TDocument Input,
                                               TDocument Output) {
  if (AfterInternalInstruction)
    AfterInternalInstruction(XMLInstruction, InputDoc, OutputDoc, Input, Output);
}
void TXMLComponent::DoAfterInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                       TDocument OutputDoc, TDocument Input, TDocument Output) {
  if (AfterInstruction) AfterInstruction(XMLInstruction, InputDoc, OutputDoc, Input, Output);
}

// ---------------------------------------------------------------------------------------------
// BusinessService and WebForm

const TComponentClass& BusinessService::StaticClass() {
  using T = BusinessService;
  // Publishes eleven events and no XSL setting. The BeforeXSL and AfterXSL fields exist in this
  // class all the same, and WebForm is the one that publishes them.
  static const TComponentClass componentClass(
      "BusinessService", &TCustomXMLComponent::StaticClass(), Factory<BusinessService>(),
      PublishedSettings(false),
      {Event("BeforeXMLService", &T::BeforeXMLService), Event("BeforeXMLGram", &T::BeforeXMLGram),
       Event("BeforeInstruction", &T::BeforeInstruction),
       Event("BeforeInternalInstruction", &T::BeforeInternalInstruction),
       Event("AfterInternalInstruction", &T::AfterInternalInstruction),
       Event("AfterInstruction", &T::AfterInstruction), Event("AfterXMLGram", &T::AfterXMLGram),
       Event("AfterXMLService", &T::AfterXMLService), Event("OnException", &T::OnException),
       Event("OnCompensate", &T::OnCompensate), Event("OnAbort", &T::OnAbort)});
  return componentClass;
}

const TComponentClass& WebForm::StaticClass() {
  // Adds only the XSL parts to its parent's table. The event entries point at fields of
  // BusinessService, whose Do methods also fire them, so WebForm needs no firing code of its own.
  static const TComponentClass componentClass("WebForm", &BusinessService::StaticClass(),
                                              Factory<WebForm>(), {XSLSetting()},
                                              {Event("BeforeXSL", &BusinessService::BeforeXSL),
                                               Event("AfterXSL", &BusinessService::AfterXSL)});
  return componentClass;
}

bool BusinessService::EventAssigned(TXMLServiceEvent event) const {
  return HandlerAssigned(*this, event);
}

// This form never uses its owner as a module: both links are cleared explicitly, so the service
// has no module and no lookup of handlers by name.
void BusinessService::WireServiceEvents() {
  Service().Module = nullptr;
  Service().FindEventHandler = TFindEventHandlerEvent();
  WireEvents();
}

// Handled is copied in before the call and out after it. The copy in is needed because the object
// is reused: if an earlier handler left true, the next firing with false would otherwise start as
// handled.
void BusinessService::DoBeforeXMLService(IXMLService* XMLService, bool& Handled) {
  if (!BeforeXMLService) return;
  TBeforeXMLServiceEventArgs& e = Reused(beforeXMLServiceArgs_);
  e.Handled = Handled;
  BeforeXMLService(XMLService, &e);
  Handled = e.Handled;
}

// The document is cleared again when the method ends, even if the handler raises, so the reused
// object does not keep referring to it.
void BusinessService::DoBeforeXSL(IXMLService* XMLService, TDocument OutputDoc) {
  if (!BeforeXSL) return;
  TBeforeXSLEventArgs& e = Reused(beforeXSLArgs_);
  const TFinally drop([&e] { e.OutputDoc = nullptr; });
  e.OutputDoc = OutputDoc;
  BeforeXSL(XMLService, &e);
}

void BusinessService::DoAfterXSL(IXMLService* XMLService, const std::string& HTML) {
  if (!AfterXSL) return;
  TAfterXSLEventArgs& e = Reused(afterXSLArgs_);
  e.HTML = HTML;
  AfterXSL(XMLService, &e);
}

// This event has no values to fill in, so the handler gets the reused object as it is. It is
// created only when a handler is assigned.
void BusinessService::DoAfterXMLService(IXMLService* XMLService) {
  if (AfterXMLService) AfterXMLService(XMLService, &Reused(afterXMLServiceArgs_));
}

// All three fields are written on each firing, so nothing of an earlier exception shows through.
// The handler's answer is copied back only if the handler itself does not raise.
void BusinessService::DoException(IXMLService* XMLService, const std::string& ExceptionClass,
                                  const std::string& ExceptionMessage, bool& Handled) {
  if (!OnException) return;
  TXMLExceptionEventArgs& e = Reused(exceptionArgs_);
  e.ExceptionClass = ExceptionClass;
  e.ExceptionMessage = ExceptionMessage;
  e.Handled = Handled;
  OnException(XMLService, &e);
  Handled = e.Handled;
}

// Written out instead of using FireGram, which carries the documents but no flag. With Skip false
// on entry and a handler that sets e.Skip to true, the service finds Skip true afterwards.
void BusinessService::DoBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                      bool& Skip) {
  if (!BeforeXMLGram) return;
  TBeforeXMLGramEventArgs& e = Reused(beforeXMLGramArgs_);
  const TFinally drop([&e] { Drop(e); });
  Fill(e, InputDoc, OutputDoc);
  e.Skip = Skip;
  BeforeXMLGram(XMLGram, &e);
  Skip = e.Skip;
}

// Each gram event has an arguments slot of its own, so firing one of them does not overwrite the
// documents of another that is still being handled.
void BusinessService::DoAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) {
  FireGram(AfterXMLGram, afterXMLGramArgs_, XMLGram, InputDoc, OutputDoc);
}

void BusinessService::DoCompensate(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) {
  FireGram(OnCompensate, compensateArgs_, XMLGram, InputDoc, OutputDoc);
}

void BusinessService::DoAbort(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc) {
  FireGram(OnAbort, abortArgs_, XMLGram, InputDoc, OutputDoc);
}

// Passing the address of Skip lets FireInstruction load the flag into the arguments and store the
// handler's answer back.
void BusinessService::DoBeforeInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                          TDocument OutputDoc, TDocument Input, TDocument Output,
                                          bool& Skip) {
  FireInstruction(BeforeInstruction, beforeInstructionArgs_, XMLInstruction, InputDoc, OutputDoc,
                  Input, Output, &Skip);
}

void BusinessService::DoBeforeInternalInstruction(IXMLInstruction* XMLInstruction,
                                                  TDocument InputDoc, TDocument OutputDoc,
                                                  TDocument Input, TDocument Output, bool& Skip) {
  FireInstruction(BeforeInternalInstruction, beforeInternalInstructionArgs_, XMLInstruction,
                  InputDoc, OutputDoc, Input, Output, &Skip);
}

// The events after an instruction have no flag to return, hence the null; it relies on their
// arguments type having no Skip field.
void BusinessService::DoAfterInternalInstruction(IXMLInstruction* XMLInstruction,
                                                 TDocument InputDoc, TDocument OutputDoc,
                                                 TDocument Input, TDocument Output) {
  FireInstruction(AfterInternalInstruction, afterInternalInstructionArgs_, XMLInstruction, InputDoc,
                  OutputDoc, Input, Output, nullptr);
}

void BusinessService::DoAfterInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                         TDocument OutputDoc, TDocument Input, TDocument Output) {
  FireInstruction(AfterInstruction, afterInstructionArgs_, XMLInstruction, InputDoc, OutputDoc,
                  Input, Output, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Event components

const TComponentClass& TCustomXMLCollectionEvents::StaticClass() {
  // Has no factory, settings or events of its own; it gives derived event components a common
  // parent class, as the table below does for application events.
  static const TComponentClass componentClass("TCustomXMLCollectionEvents",
                                              &TComponent::StaticClass(), nullptr);
  return componentClass;
}

const TComponentClass& TCustomXMLApplicationEvents::StaticClass() {
  static const TComponentClass componentClass("TCustomXMLApplicationEvents",
                                              &TComponent::StaticClass(), nullptr);
  return componentClass;
}

}  // namespace zolt
