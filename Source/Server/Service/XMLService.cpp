// The service's run: Execute, Execute2, ExecuteInstruction, ExecuteAsync, the steps of
// CreateDocument with their clean-ups, the scope check and the gram's preparation.

#include "Source/Server/Service/XMLService.h"

#include <functional>
#include <utility>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsCharset.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/Clock.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

// The order must match TXMLServiceScope, because both converters use the enum's numeric value as
// the index: scPublic has the value 2 and picks the third name.
constexpr const char* kScopeNames[] = {"scPrivate", "scProtected", "scPublic", "scPublished"};

// One leading '\' marks a name relative to the module's folder.
std::string StripLeadingSeparator(std::string_view fileName) {
  // The empty test comes first because front() needs at least one character. One separator goes
  // and no more, so a name that starts with two keeps the second; a leading '/' is left alone.
  if (!fileName.empty() && fileName.front() == '\\') fileName.remove_prefix(1);
  return std::string(fileName);
}

// The table is built at the first call and shared by all services. Each entry's name is spelled
// from the method itself, so renaming one of these methods also changes the name that scripts must
// use.
const XMLDispatch::TDispatchTable<IXMLService>& ServiceTable() {
#define M(Name) XMLDispatch::Bind<&IXMLService::Name>(#Name)
  static const XMLDispatch::TDispatchTable<IXMLService> table(
      "IXMLService", {M(Execute), M(Execute2), M(ExecuteInstruction), M(GetHandled), M(SetHandled),
                      M(ExecuteAsync), M(GetName)});
#undef M
  return table;
}

// Runs its action when the scope ends, also when an exception passes; the run's clean-ups.
class TCleanUp {
 public:
  explicit TCleanUp(std::function<void()> action) : action_(std::move(action)) {}
  TCleanUp(const TCleanUp&) = delete;
  TCleanUp& operator=(const TCleanUp&) = delete;
  // Destructors are noexcept by default, and an action that raised would end the process. With
  // noexcept(false), a clean-up that fails after a normal run reaches CreateDocument's catch
  // blocks like an error of the run itself.
  ~TCleanUp() noexcept(false) {
    // A clean-up failing while another exception passes must not end the process.
    if (std::uncaught_exceptions() > exceptions_) {
      try {
        action_();
      } catch (...) {
      }
      return;
    }
    action_();
  }

 private:
  std::function<void()> action_;
  // The count at construction is the base for the destructor's test. Comparing with it, not with
  // zero, keeps the answer right for an object created while an outer exception is already
  // passing: 1 then and 1 at the end means that its own scope ended normally.
  int exceptions_ = std::uncaught_exceptions();
};

}  // namespace

ZOLT_DISPATCH_DEFINE(IXMLService, ServiceTable)

std::string XMLServiceScopeToText(TXMLServiceScope scope) {
  return kScopeNames[static_cast<int>(scope)];
}

TXMLServiceScope TextToXMLServiceScope(const std::string& text) {
  // The comparison is exact, case included: "scPublic" gives the value 2, while "scpublic" or an
  // empty text raises the error below. The bound 4 is the length of kScopeNames.
  for (int i = 0; i < 4; ++i)
    if (text == kScopeNames[i]) return static_cast<TXMLServiceScope>(i);
  throw EComponentError("Invalid property value " + text);
}

TXMLService::TXMLService() { AddRef(); }

TXMLService::~TXMLService() {
  // A destructor cannot raise: a failing clean-up is traced instead.
  try {
    if (Gram != nullptr) {
      UnPrepare();
      // Gram is cleared before Destroy runs, so the field never points to an object that is being
      // freed.
      TXMLGram* gram = std::exchange(Gram, nullptr);
      gram->Destroy();
    }
  } catch (const std::exception& e) {
    if (TraceErrorOn)
      TraceError(TraceLog.load(), nullptr, "TXMLService",
                 "TXMLService.Destroy - Name=" + Name + " - " + e.what());
  }
}

void TXMLService::SetXMLGram(std::string_view fileName) {
  xmlGram_ = StripLeadingSeparator(fileName);
}
void TXMLService::SetXSL(std::string_view fileName) { xsl_ = StripLeadingSeparator(fileName); }
void TXMLService::SetPreXSL(std::string_view fileName) {
  preXsl_ = StripLeadingSeparator(fileName);
}

void TXMLService::SetXMLCollection(IXMLCollection2* collection) {
  collection_ = collection;
  // The gram keeps its own pointer to the collection, so a change must be passed on here. A gram
  // created later receives the collection through Prepare.
  if (Gram != nullptr) Gram->Collection = collection;
}

Ref<IXMLRequest2> TXMLService::GetXMLRequest() {
  if (collection_ == nullptr) throw Exception("TXMLService.GetXMLRequest - XMLCollection is nil");
  return collection_->GetXMLRequest();
}

void TXMLService::Execute() {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  XMLInstruction::TStackLine line(request.get(), [&] { return Name + " - TXMLService.Execute"; });
  try {
    const Ref<IXMLContext> context = request->Context();
    // Values already in the context win over the settings. Both defaults must be in place before
    // CreateContent, because HandleException looks for ExceptionAction in the context during the
    // run.
    if (context->GetValue("NextAction").empty()) context->SetValue("NextAction", NextAction);
    if (context->GetValue("ExceptionAction").empty())
      context->SetValue("ExceptionAction", ExceptionAction);
    std::string content;
    CreateContent(context.get(), content);
    // The string starts empty and CreateContent leaves it so when the run gave no document. The
    // request's content, type and headers then stay as they were.
    if (content.empty()) return;
    // The name is read after the run, so a value that the run itself puts into the context counts.
    // It is upper-cased as a whole, and the derived type follows: "report.pdf" becomes
    // "REPORT.PDF", its extension ".PDF", and the type "application/PDF". A name without an
    // extension gives "application/".
    const std::string fileName =
        platform::os::AsciiUpperCase(context->GetValue("ZOLT_OutputFileName"));
    if (!fileName.empty()) {
      std::string contentType = context->GetValue("ZOLT_OutputContentType");
      if (contentType.empty()) {
        const std::string extension = XMLUtils::ExtractFileExt(fileName);
        contentType = "application/" + (extension.empty() ? extension : extension.substr(1));
      }
      // The type that CreateContent set names the encoding of the rendered text.
      if (const auto response = request->GetWebResponse())
        contentType = XMLUtils::WithCharsetOf(contentType, response->ContentType());
      TXMLRequest* instance = request->GetInstance();
      request->SetDate(instance != nullptr ? instance->WallClock().Now()
                                           : platform::os::SystemClock().Now());
      request->SetContentType(contentType);
      request->SetCustomHeader("Content-Disposition",
                               "inline; " + XMLUtils::FileNameParameters(fileName) + ";");
    }
    request->SetContent(content);
  } catch (const std::exception&) {
    request->LogError("TXMLService.Execute - Name=" + Name);
    throw;
  }
}

IXMLCursor::Ref TXMLService::Execute2(const IXMLCursor::Ref& inputDoc,
                                      const IXMLCursor::Ref& outputDoc) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  IXMLCursor::Ref result;
  XMLInstruction::TStackLine line(request.get(), [&] { return Name + " - TXMLService.Execute2"; });
  // Declared after the line, so the booking comes before the Unstack.
  XMLInstruction::TBooking booking(XMLCursor::TimingStatsOn ? &XMLServiceStats : nullptr,
                                   XMLCursor::TimingStatsOn ? XMLUtils::PerformanceCounter() : 0);
  try {
    CreateDocument(inputDoc, outputDoc, result);
  } catch (const std::exception&) {
    request->LogError("TXMLService.Execute2 - Name=" + Name);
    throw;
  }
  return result;
}

void TXMLService::ExecuteInstruction(const std::string& instructionPath,
                                     const IXMLCursor::Ref& input, const IXMLCursor::Ref& output) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  XMLInstruction::TStackLine line(request.get(), [&] {
    return Name + " - TXMLService.ExecuteInstruction - " + instructionPath;
  });
  try {
    // IsPrepared may itself unprepare the gram when its file has changed, so Prepare can run here
    // again long after the first call. Nothing else of a full run happens on this path: no scope
    // check, no input document built from the context and no standard sections.
    if (!IsPrepared()) Prepare(collection_);
    if (Gram == nullptr) return;
    const Ref<IXMLInstruction> instruction = Gram->FindInstruction(instructionPath);
    if (!instruction)
      throw Exception("TXMLService.ExecuteXMLInstruction - Cannot find XMLInstruction " +
                      instructionPath);
    Gram->ProcessXMLInstruction(instruction.get(), input, output);
  } catch (const std::exception&) {
    request->LogError("TXMLService.ExecuteInstruction - Name=" + Name +
                      " XMLInstruction=" + instructionPath);
    throw;
  }
}

void TXMLService::ExecuteAsync() {
  if (collection_ == nullptr) throw Exception("TXMLService.GetXMLRequest - XMLCollection is nil");
  collection_->ExecuteAsync(Name);
}

void TXMLService::CreateDocument(const IXMLCursor::Ref& inputDoc, const IXMLCursor::Ref& outputDoc,
                                 IXMLCursor::Ref& result) {
  // Cleared first, so that a run that is skipped, answered early or fails before step 13 does not
  // hand back a document the caller's variable held before.
  result = nullptr;
  const Ref<IXMLRequest2> request = GetXMLRequest();
  // The run with its clean-ups; an exception is handled once they have all run.
  const auto run = [&] {
    // 1, 2: the debugger's item of the service.
    if (request->GetDebug()) {
      request->DebugStack("TXMLService", "", Name, false, false);
      request->DebugDump(nullptr, "TXMLService", nullptr, nullptr);
    }
    // Locals are destroyed in reverse order, so this clean-up, declared first, runs last. The
    // debug flag is read again at that moment because step 7 may have set it: with Debug on and a
    // request not yet debugged, step 1 pushes nothing, step 7 pushes the item and this pops it. A
    // request already in debug pushes in step 1 and skips step 7, so there is one push and one pop
    // either way.
    TCleanUp debugItem([&] {
      if (request->GetDebug()) request->DebugUnstack();
    });
    // 3
    XMLInstruction::TStackLine line(request.get(),
                                    [&] { return Name + " - TXMLService.CreateDocument"; });
    // 4
    CheckScope();
    // 5: the name stays pushed when the push fails, so the pop runs in every case.
    TCleanUp serviceStack([&] { request->UnstackXMLService(Name); });
    // This must stay after CheckScope, which takes the top of the stack for the caller; pushed
    // earlier, the service would find its own name there. A refused call also leaves before the
    // clean-up above exists, so it pops nothing that it did not push.
    request->StackXMLService(Name);
    // 6
    bool handled = false;
    const Ref<IXMLContext> context = request->Context();
    // The context belongs to the request, not to this run. A pivot or input text left in it would
    // be picked up by CreateInputDoc of the next service that runs without a document.
    TCleanUp inputValues([&] {
      context->SetValue("ZOLT_Pivot", "");
      context->SetValue("InputDoc", "");
    });
    // 7
    if ((Debug || Profiler) && !request->GetDebug()) {
      request->SetDebug(true);
      request->SetProfiler(Profiler);
      request->DebugStack("TXMLService", "", Name, false, false);
    }
    // 8
    bool skip = false;
    DoExecuteXMLService(skip, inputDoc, outputDoc);
    // A skipped run ends without the AfterXMLService event, whereas a run answered by
    // BeforeXMLService below still raises it. Both leave result empty, and the clean-ups run in
    // both cases.
    if (skip) return;
    // 9
    DoBeforeXMLService(handled);
    if (handled) {
      DoAfterXMLService();
      return;
    }
    // 10, 11
    IXMLCursor::Ref input = inputDoc;
    // The caller's document takes precedence over the context's pivots. CreateInputDoc may also
    // give none; PreXSLProcessing then passes that on, or transforms the context document when a
    // PreXSL is set.
    if (!input) input = CreateInputDoc();
    input = PreXSLProcessing(input);
    // 12
    if (!IsPrepared()) Prepare(collection_);
    // 13
    IXMLCursor::Ref container;
    bool callerOutput = false;
    // The gram writes into container, while result is the document handed back; for SOAP the
    // container is an element under the envelope's Body. Since result is filled here, an exception
    // of the gram that is later handled still returns the document as far as it got.
    CreateOutputDoc(outputDoc, result, container, callerOutput);
    // 14
    if (Gram != nullptr) Gram->Process(input, container);
    // 15
    if (!callerOutput) {
      // These sections go to the whole document, not to the gram's container. A service invoked
      // with a caller's container skips them, so nested results do not each carry their own set.
      AppendZOLT_Params(result);
      AddAliases(result);
      AddLocales(result);
      AddSession(result);
    }
    // 16
    if (!context->GetValue("ZOLT_ReplaySessionFileName").empty()) SaveReplaySession(result);
    // 17
    DoAfterXMLService();
  };

  // Answers whether the exception ends here. On false the catch block's plain throw raises the
  // original object with its own type, even where the handlers saw only a wrapped copy. An
  // exception raised by HandleException itself passes on instead of the original.
  const auto handle = [&](const Exception& e) {
    bool handledError = false;
    HandleException(e, handledError);
    if (!handledError) {
      request->LogError("TXMLService.CreateDocument - Name=" + Name);
      return false;
    }
    if (TraceWarningOn)
      TraceWarning(TraceLog.load(), XMLInstruction::Traced(request.get()), "TXMLService",
                   "CreateDocument Name[" + Name + "] ExceptionAction[" +
                       request->Context()->GetValue("ExceptionAction") +
                       "] - Exception handled: " + e.what());
    return true;
  };

  // The order of the catch blocks matters: the framework's own exceptions reach the handlers as
  // they are, and the second block wraps what is left.
  try {
    run();
  } catch (const Exception& e) {
    if (!handle(e)) throw;
  } catch (const std::exception& e) {
    // Failures of the standard library reach the handlers with their message.
    if (!handle(Exception(e.what()))) throw;
  }
}

void TXMLService::CheckScope() {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  TWideStrings& stack = request->GetXMLServiceStack();
  if (stack.Count() == 0 || Scope != TXMLServiceScope::scPrivate) return;
  const std::string caller = stack.Strings(stack.Count() - 1);
  auto* callerComponent = dynamic_cast<TCustomXMLComponent*>(collection_->GetComponent(caller));
  if (callerComponent == nullptr || callerComponent->Owner() == nullptr) return;
  auto* own = dynamic_cast<TCustomXMLComponent*>(collection_->GetComponent(Name));
  if (own == nullptr) {
    if (TraceWarningOn)
      TraceWarning(TraceLog.load(), XMLInstruction::Traced(request.get()), "TXMLService",
                   "CreateDocument.CheckScope - XMLComponent not found for XMLService: " + Name);
    return;
  }
  // Owners are compared by address, so caller and service must belong to the same module object.
  // The error is raised inside the run and so passes through HandleException like any other.
  if (own->Owner() == nullptr || own->Owner() != callerComponent->Owner())
    request->RaiseError(
        "ERR_PRIVATE_INVOCATION_NOT_PERMITTED",
        "Invoking private XMLService '" + Name + "' from '" + caller + "' is not permitted");
}

bool TXMLService::IsPrepared() {
  // With a stored age of 500 and a file now at 600, UnPrepare clears Prepared, the answer is false
  // and the caller prepares again. An age of 0 also covers a service prepared without a file that
  // is given a name later: the next call sees a difference and the file gets loaded. With
  // CheckFileAgeOn off, later edits of the file go unnoticed.
  if (!xmlGram_.empty() && (XMLCursor::CheckFileAgeOn || XMLGramAge == 0)) {
    const int64_t age = XMLUtils::FileAgeChecked(XMLUtils::ExpandPath(xmlGram_, XMLPath));
    if (age != XMLGramAge) UnPrepare();
  }
  return Prepared;
}

void TXMLService::Prepare(IXMLCollection2* collection) {
  // Works on the parameter and tolerates a missing collection or request. GetXMLRequest of this
  // class would raise there, and its error would replace the one being reported.
  const auto logError = [&](const std::string& text) {
    if (collection == nullptr) return;
    if (const Ref<IXMLRequest2> request = collection->GetXMLRequest()) request->LogError(text);
  };
  try {
    std::string path;
    IXMLCursor::Ref root;
    if (!xmlGram_.empty()) {
      path = XMLUtils::ExpandPath(xmlGram_, XMLPath);
      // The age is taken before the file is read. If the file is written in between, the stored
      // age is the older one and the next check reloads; the other order could pair old content
      // with the new age and keep it.
      XMLGramAge = XMLUtils::FileAge64(path);
      const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
      try {
        document->Load(path);
      } catch (const std::exception&) {
        logError("Cannot load document " + path);
        throw;
      }
      GramDocument = document;
      root = document;
    }
    // UnPrepare keeps the gram object, so this block runs once. Paths, names, callbacks and
    // scripts are copied at that moment, and a later change of these fields is not copied again
    // here.
    if (Gram == nullptr) {
      Gram = new TXMLGram();
      Gram->SetXMLPath(XMLPath);
      Gram->SetXMLServiceName(Name);
      Gram->FileName = path;
      Gram->BeforeXMLGram = BeforeXMLGram;
      Gram->AfterXMLGram = AfterXMLGram;
      Gram->OnAbort = OnAbort;
      Gram->OnCompensate = OnCompensate;
      Gram->BeforeInstruction = BeforeInstruction;
      Gram->BeforeInternalInstruction = BeforeInternalInstruction;
      Gram->AfterInternalInstruction = AfterInternalInstruction;
      Gram->AfterInstruction = AfterInstruction;
      Gram->FindEventHandler = FindEventHandler;
      using S = TServiceScriptEvent;
      // The index must come from TServiceScriptEvent, as the method bindings use another order:
      // AfterXMLGram is 2 here but 4 in TServiceCodeEvent.
      const auto script = [this](S event) { return ScriptEvents[static_cast<int>(event)]; };
      Gram->AfterXMLGramScript = script(S::AfterXMLGram);
      Gram->BeforeXMLGramScript = script(S::BeforeXMLGram);
      Gram->OnAbortScript = script(S::OnAbort);
      Gram->OnCompensateScript = script(S::OnCompensate);
    }
    try {
      Gram->Prepare(collection, root);
      if (!DataSource.empty()) Gram->AddDataSource(DataSource);
    } catch (const std::exception&) {
      // A half-built tree would be prepared over at the next try.
      GramDocument = nullptr;
      try {
        // The gram is called directly because this class's UnPrepare returns at once while
        // Prepared is still false. A second failure is swallowed, so the throw below raises the
        // preparation's own error.
        Gram->UnPrepare();
      } catch (const std::exception&) {
      }
      throw;
    }
    Prepared = true;
  } catch (const std::exception&) {
    logError("TXMLService.Prepare - Name=" + Name);
    throw;
  }
}

void TXMLService::UnPrepare() {
  if (!Prepared) return;
  try {
    if (Gram != nullptr) Gram->UnPrepare();
    GramDocument = nullptr;
    // Cleared last: when the gram fails to unprepare, the service still counts as prepared and a
    // later call tries again. XMLGramAge keeps its old value until Prepare records a new one.
    Prepared = false;
  } catch (const std::exception&) {
    // The destructor can come here without a collection, so it is tested first; GetXMLRequest
    // would raise and hide the failure being logged.
    if (collection_ != nullptr)
      if (const Ref<IXMLRequest2> request = collection_->GetXMLRequest())
        request->LogError("TXMLService.UnPrepare - Name=" + Name);
    throw;
  }
}

}  // namespace zolt
