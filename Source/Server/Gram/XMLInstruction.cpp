// The instruction base: construction and destruction, the property rule, preparation of the
// base properties, one run, and the instruction list.

#include "Source/Server/Gram/XMLInstruction.h"

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsStats.h"

namespace zolt {

using platform::automation::Ref;

namespace XMLInstruction {

std::string GetElementValue(const IXMLCursor& node, std::string_view name) {
  std::string value = node.GetValue(name);
  // An element that exists but is empty also falls through to the attribute. For name "Skip" the
  // second read is "@Skip"; for "Trace/AfterInstruction" it is "@Trace/AfterInstruction".
  if (value.empty()) value = node.GetValue("@" + std::string(name));
  return value;
}

// A cast of null stays null, so callers pass request.get() untested. A request whose class does
// not implement ITracedRequest also gives null.
ITracedRequest* Traced(IXMLRequest2* request) { return dynamic_cast<ITracedRequest*>(request); }

// Runs on every way out of the scope, an exception included, so skipped and failed runs are booked
// as well.
TBooking::~TBooking() {
  if (stats_) XMLUtils::UpdateStats(*stats_, start_);
}

TDebugItem::~TDebugItem() {
  if (request_) request_->DebugUnstack();
}

TStackLine::~TStackLine() {
  if (request_) request_->Unstack();
}

}  // namespace XMLInstruction

// "TAssign" gives Operation "Assign". The empty test comes first because substr(1) on an empty
// string throws out_of_range.
TXMLInstruction::TXMLInstruction(std::string_view className)
    : Operation(className.empty() ? std::string() : std::string(className.substr(1))) {
  AddRef();
}

TXMLInstruction::~TXMLInstruction() = default;

// The children are moved to a local first, because Release may free this object when nobody else
// holds a reference. After Release only the local is touched, so the children are destroyed last,
// when Gram is already null.
void TXMLInstruction::Destroy() {
  const auto detach = [this] {
    auto children = std::move(Children);
    Gram = nullptr;
    Release();
    children.reset();
  };
  try {
    detach();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLInstruction.Destroy - Operation=" + Operation + " - Name=" + Name);
  }
}

// Gram must be set beforehand, since BindEvents reads from it without a test. Name is read before
// BindEvents because it is part of the hook signatures built there.
void TXMLInstruction::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  try {
    Name = XMLInstruction::GetElementValue(*node, "Name");
    if (Name.empty()) Name = XMLInstruction::GetElementValue(*node, "name");
    if (TraceDetailOn)
      TraceDetail(TraceLog.load(), XMLInstruction::Traced(GetXMLRequest().get()), Operation,
                  "TXMLInstruction.PrepareFromDOMElement - Name: " + Name);
    BindEvents(*node);
    TraceBeforeInstruction = XMLInstruction::GetElementValue(*node, "Trace/BeforeInstruction");
    TraceBeforeInternalInstruction =
        XMLInstruction::GetElementValue(*node, "Trace/BeforeInternalInstruction");
    TraceAfterInternalInstruction =
        XMLInstruction::GetElementValue(*node, "Trace/AfterInternalInstruction");
    TraceAfterInstruction = XMLInstruction::GetElementValue(*node, "Trace/AfterInstruction");
    const std::string skip = XMLInstruction::GetElementValue(*node, "Skip");
    // ParseProperty yields either a parsed expression or a list of macro names. The text is kept
    // only in the second case, where Process has to expand and parse it again on each run.
    SkipExpression = ParseProperty(skip, &SkipMacroNames);
    SkipText = SkipMacroNames.Count() > 0 ? skip : std::string();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLInstruction.PrepareFromDOMElement");
  }
}

void TXMLInstruction::Process(IXMLContext* context, const IXMLCursor::Ref& input,
                              const IXMLCursor::Ref& output) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  // Looked up only when a trace is written: the cast is costly next to a small instruction.
  const auto traced = [&request] { return XMLInstruction::Traced(request.get()); };
  try {
    // Raised inside the try, so it takes the same error path as a failed run. Without a gram there
    // is no request either, so only the trace log can receive it.
    if (!Gram)
      throw Exception("TXMLInstruction.Process - Operation=" + Operation + " Name=" + Name +
                      " - XMLInstruction is not prepared");
    if (TraceDetailOn) TraceDetail(TraceLog.load(), traced(), Operation, Name + " Process - Start");
    // The switch is read once, so that the start time and the booking agree even if it changes
    // during the run.
    const bool timing = XMLCursor::TimingStatsOn;
    const int64_t start = timing ? XMLUtils::PerformanceCounter() : 0;
    bool done = false;
    {
      // Declared before the debugger item and therefore destroyed after it: the booked time covers
      // the Skip test, the events, the children and the pop of the item.
      XMLInstruction::TBooking booking(timing ? &Stats : nullptr, start);
      const bool debug = request && request->GetDebug();
      if (debug) request->DebugStack("TXMLInstruction", Operation, Name, true, true);
      // Built after DebugStack has returned, so a push that throws is not popped, while a
      // DebugDump that throws still is.
      XMLInstruction::TDebugItem item(debug ? request.get() : nullptr);
      if (debug) request->DebugDump(this, "TXMLInstruction", Gram->GetOutputDoc().get(), nullptr);
      bool skip = false;
      // With neither a parsed expression nor macros, skip stays false and the instruction runs.
      if (SkipExpression)
        skip = EvalExpression(request.get(), SkipExpression, "Skip", input, output);
      else if (SkipMacroNames.Count() > 0)
        skip = ParseAndEvalExp(request.get(), SkipText, &SkipMacroNames, "Skip", input, output);
      if (skip) {
        if (TraceDetailOn)
          TraceDetail(TraceLog.load(), traced(), Operation,
                      Name + " Process - SkipExpression=True");
      } else {
        // skip enters as false here; a listener can turn it to true, and then neither DoProcess
        // nor the After event is run.
        DoBeforeInstruction(input, output, skip);
        if (skip) {
          if (TraceDetailOn)
            TraceDetail(TraceLog.load(), traced(), Operation,
                        Name + " Process - DoBeforeInstruction Skip=True");
        } else {
          try {
            // This inner try covers only DoProcess, so the debugger's "Process" exception entry is
            // not made for event failures, which RaiseEvent reports itself.
            DoProcess(context, input, output);
          } catch (const std::exception& e) {
            if (debug)
              request->LogException("Process", Operation, this, Gram->GetOutputDoc().get(),
                                    output.get(), e.what());
            throw;
          }
          DoAfterInstruction(input, output);
          done = true;
        }
      }
    }
    // Written after the inner scope has closed, so the time is booked and the debugger item popped
    // by then. Skipped runs leave done false and write no such line.
    if (done && TraceDetailOn)
      TraceDetail(TraceLog.load(), traced(), Operation, Name + " Process - Done ");
  } catch (const std::exception& e) {
    // Every enclosing instruction whose Process the exception passes adds its own line, so the
    // trace reads from the innermost instruction outwards.
    if (request)
      request->LogError("TXMLInstruction.Process - Operation=" + Operation + " Name=" + Name);
    if (TraceErrorOn)
      TraceError(TraceLog.load(), traced(), Operation, Name + " Process - Exception: " + e.what());
    throw;
  }
}

void TXMLInstruction::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                                const IXMLCursor::Ref& output) {
  // The children get the same context, input and output cursors as the parent. An instruction
  // without children does nothing here.
  if (Children && Gram) Gram->ProcessXMLInstructions(Children.get(), context, input, output);
}

Ref<IXMLRequest2> TXMLInstruction::GetXMLRequest() const {
  if (!Gram) return nullptr;
  const auto collection = Gram->GetXMLCollection();
  return collection ? collection->GetXMLRequest() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TXMLInstructions

TXMLInstructions::~TXMLInstructions() { DestroyInstructions(); }

// An item without an object gives null; only an object of a foreign class raises.
TXMLInstruction* TXMLInstructions::GetInstruction(int index) const {
  TObject* object = Objects(index);
  auto* instruction = dynamic_cast<TXMLInstruction*>(object);
  if (object != nullptr && instruction == nullptr) throw EInvalidCast("Invalid class typecast");
  return instruction;
}

// The old instruction is fetched first, so a bad index or a foreign object raises before the list
// changes. Putting the same instruction back does not destroy it.
void TXMLInstructions::PutInstruction(int index, TXMLInstruction* instruction) {
  TXMLInstruction* previous = GetInstruction(index);
  SetObjects(index, instruction);
  if (previous != nullptr && previous != instruction) previous->Destroy();
}

// The item is listed under the Name held at this moment, so the instruction must not be null and
// needs its Name set beforehand to be found by it.
int TXMLInstructions::AddInstruction(TXMLInstruction* instruction) {
  return AddObject(instruction->Name, instruction);
}

void TXMLInstructions::DeleteInstruction(int index) {
  TXMLInstruction* instruction = GetInstruction(index);
  // The item leaves the list before Destroy, so the list never shows an instruction that is being
  // taken apart.
  Delete(index);
  if (instruction != nullptr) instruction->Destroy();
}

void TXMLInstructions::DestroyInstructions() {
  // Works from the end and removes each item before destroying it, so if Destroy raises, the list
  // holds just the instructions not yet handled. The plain cast drops a foreign object from the
  // list, where GetInstruction would raise.
  while (Count() > 0) {
    TXMLInstruction* instruction = dynamic_cast<TXMLInstruction*>(Objects(Count() - 1));
    Delete(Count() - 1);
    if (instruction != nullptr) instruction->Destroy();
  }
}

TXMLInstruction* TXMLInstructions::FindInstruction(std::string_view name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : GetInstruction(index);
}

}  // namespace zolt
