// The request's debugger and profiler: the tree of items that ran, the numbered steps with
// their context and output texts, and the profiler's timings, in the document held in the
// request context.

#include <charconv>

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Core/XMLUtilsText.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;

// Records what a request runs as a tree of items under Stack, and either dumps numbered steps to
// files or gathers timings, depending on profiler_. The document, the current item's ID and the
// next step number live in the request context, so each call picks up where the last one stopped.
// DebugStack enters an item and DebugUnstack returns to its parent, so the two must be paired;
// DebugEvent does both around one DebugDump. Timings collect in profilerStats_ by item ID and
// reach the document in SaveProfilerDoc.
constexpr std::string_view kCategory = "TXMLRequest";
constexpr std::string_view kDebugDoc = "ZOLT_DebugDoc";
// The number the next dumped step will take, kept as text; DebugDump advances it.
constexpr std::string_view kStepID = "ZOLT_DebugStepID";
// The ID of the item now running; empty means the top of the tree, the Stack element itself.
constexpr std::string_view kStackID = "ZOLT_DebugStackID";

// The text as a decimal integer; 0 when it is not one.
int IntegerOrZero(std::string_view text) {
  int value = 0;
  // The check on end refuses trailing characters, so "12" gives 12 but "12x" gives 0. Empty text,
  // a leading space and a number too large for int also give 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The context as the Context document of the debug files, passwords shown as "...".
std::string ContextXML(IXMLContext* context) {
  // Masking works on a copy, because the running request still needs the real values in its
  // context.
  auto copy = MakeRef<TXMLHashMap>();
  copy->Assign(context);
  for (int i = 0; i < copy->Count(); ++i)
    copy->SetValueFromIndex(i, XMLUtils::LoggedValue(copy->GetName(i), copy->GetValueFromIndex(i)));
  return copy->AsXML("Context");
}

void PutDebugFile(const std::string& fileName, std::string_view text) {
  // The pointer is loaded once, so the null test and the call see the same object; with none set,
  // the text is dropped.
  if (TDebugFiles* files = DebugFiles.load()) files->Put(fileName, text);
}

// A detail line of the debugger; its "-> Exit" lines end an operation quietly.
void Detail(ITracedRequest* request, std::string_view text) {
  if (TraceDetailOn) TraceDetail(TraceLog, request, kCategory, text);
}

// Lists a service once under XMLServices (made when absent), by its upper-cased name, with the
// step at which it was first seen.
void ListService(const IXMLCursor::Ref& doc, std::string_view name, std::string_view stepID) {
  IXMLCursor::Ref services = doc->Select("XMLServices");
  if (services->Eof()) services = doc->AppendChild("XMLServices", "");
  const std::string upper = WideUpperCase(name);
  // Names differing only in case count as one service: after "Orders", a later "ORDERS" adds
  // nothing, and the first spelling and step stay.
  if (!services->Select("XMLService[Name_=" + XMLUtils::XPathLiteral(upper) + "]")->Eof()) return;
  const IXMLCursor::Ref service = services->AppendChild("XMLService", "");
  service->AppendChild("Name", name);
  service->AppendChild("Name_", upper);
  service->AppendChild("StepID", stepID);
}

// Marks the element with Summary "1", placed before its child items.
void MarkSummary(const IXMLCursor::Ref& element) {
  if (!element->Select("Summary")->Eof()) {
    element->SetValue("Summary", "1");
    return;
  }
  const IXMLCursor::Ref items = element->Select("Item");
  if (items->Eof())
    element->AppendChild("Summary", "1");
  else
    items->InsertBefore("Summary", "1");
}

}  // namespace

// Returns null when debugging is off or no folder can be named, and callers then skip their work.
// ZOLT_Debug must be on in the init parameters; beyond that, either debug_ or a context value of
// "1" is enough.
IXMLCursor::Ref TXMLRequest::CreateDebugDoc() {
  if (!InitParamIsOn("ZOLT_Debug")) return nullptr;
  if (!debug_ && context_->GetValue("ZOLT_Debug") != "1") return nullptr;

  std::string folder, fileName;
  if (profiler_) {
    folder = initParams_->GetValue("ZOLT_ProfilerDir");
    // Each profiler run gets a file of its own, while the debugger rewrites one Debug.xml per
    // action.
    fileName = XMLUtils::CombinePath(folder, XMLUtils::UniqueFileName("", ".xml"));
  } else {
    // The action comes from the client: it names a folder only when it cannot leave the
    // debug folder.
    const std::string action = context_->GetValue("Action");
    if (!XMLUtils::IsPlainFileName(action)) {
      if (TraceWarningOn)
        TraceWarning(TraceLog, this, kCategory,
                     "CreateDebugDoc - Action[" + action + "] cannot name a folder -> Exit");
      return nullptr;
    }
    folder = XMLUtils::CombinePath(initParams_->GetValue("ZOLT_DebugDir"), action);
    fileName = XMLUtils::CombinePath(folder, "Debug.xml");
  }
  context_->SetValue("ZOLT_DebugFileName", fileName);
  context_->SetValue("ZOLT_DebugDir", folder);
  // Steps start at 1 because DebugDump takes 0 as an invalid number.
  context_->SetValue(kStepID, "1");
  context_->SetValue(kStackID, "");

  const IXMLCursor::Ref root =
      MakeRef<TXMLCursor>()->AppendChild(profiler_ ? "Profiler" : "Debug", "");
  root->AppendChild("Stack", "");
  root->AppendChild("Steps", "");
  // Storing the cursor in the context lets later DebugDoc calls find this document instead of
  // creating another.
  context_->SetCursor(kDebugDoc, root.get());
  // Cutting four characters removes ".xml", so "a.xml" is accompanied by "a.Context.xml".
  if (profiler_)
    PutDebugFile(fileName.substr(0, fileName.size() - 4) + ".Context.xml",
                 ContextXML(context_.get()));
  if (TraceDetailOn)
    TraceDetail(TraceLog, this, "TXMLService",
                "CreateDocument.CreateDebugDoc ZOLT_DebugFileName[" + fileName + "]");
  return root;
}

// Without make, a missing document stays missing: leaving an item or saving timings has no reason
// to start one.
IXMLCursor::Ref TXMLRequest::DebugDoc(bool make) {
  IXMLCursor::Ref doc = context_->GetCursor(kDebugDoc);
  if (!doc && make) doc = CreateDebugDoc();
  return doc;
}

// Enters an item below the current one and makes it current. With summary, both the parent and the
// item are marked.
void TXMLRequest::DebugStack(std::string_view className, std::string_view operation,
                             std::string_view name, bool main, bool summary) {
  if (!debug_) return;
  try {
    const IXMLCursor::Ref doc = DebugDoc(true);
    if (!doc) return Detail(this, "DebugStack - DebugDoc is nil -> Exit");

    if (className == "TXMLService") ListService(doc, name, context_->GetValue(kStepID));

    const std::string stackID = context_->GetValue(kStackID);
    IXMLCursor::Ref parent = doc->Select("Stack");
    if (!stackID.empty()) {
      // The search covers the whole tree below Stack, since the current item may lie at any depth.
      parent = parent->Select(".//Item[ID=" + XMLUtils::XPathLiteral(stackID) + "]");
      if (parent->Eof())
        return Detail(this, "DebugStack - Cannot locate Item[ID=" + stackID + "] -> Exit");
    }
    if (summary) MarkSummary(parent);

    // Only direct children are compared, and only by Name. A step run three times under one parent
    // shares one item and one stats entry, while a recursive call becomes a child with its own ID
    // and start time.
    IXMLCursor::Ref item = parent->Select("Item[Name=" + XMLUtils::XPathLiteral(name) + "]");
    std::string id;
    if (item->Eof()) {
      // The highest ID given so far is kept in the context; an empty value counts as 0, so the
      // first item gets 1 and the next 2.
      id = std::to_string(IntegerOrZero(context_->GetValue("ZOLT_DebugMaxStackID")) + 1);
      context_->SetValue("ZOLT_DebugMaxStackID", id);
      item = parent->AppendChild("Item", "");
      item->AppendChild("ID", id);
      item->AppendChild("ClassName", className);
      item->AppendChild("Operation", operation);
      item->AppendChild("Name", name);
      item->AppendChild("Main", main ? "1" : "0");
    } else {
      id = item->GetValue("ID");
    }
    if (summary) MarkSummary(item);
    context_->SetValue(kStackID, id);
    // The clock starts last, so the tree work above is not counted in the item's time.
    if (profiler_ && profilerStats_) (*profilerStats_)[id].Start = XMLUtils::PerformanceCounter();
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      TraceWarning(TraceLog, this, kCategory,
                   "DebugStack ClassName[" + std::string(className) + "] Name[" +
                       std::string(name) + "] - Error: " + e.what());
  }
}

// Leaves the current item, making its parent current again.
void TXMLRequest::DebugUnstack() {
  if (!debug_) return;
  try {
    const IXMLCursor::Ref doc = DebugDoc(false);
    if (!doc) return Detail(this, "DebugUnstack - DebugDoc is nil -> Exit");
    const std::string stackID = context_->GetValue(kStackID);
    // Timing stops before the tree search below, which would otherwise be charged to the item.
    if (profiler_ && profilerStats_)
      if (const auto stats = profilerStats_->find(stackID); stats != profilerStats_->end())
        XMLUtils::UpdateStats(stats->second, stats->second.Start);

    const IXMLCursor::Ref item =
        doc->Select("Stack//Item[ID=" + XMLUtils::XPathLiteral(stackID) + "]");
    if (item->Eof())
      return Detail(this, "DebugUnstack - Cannot locate Item[ID=" + stackID + "] -> Exit");
    const IXMLCursor::Ref parent = item->Select("..");
    if (parent->Eof()) return Detail(this, "DebugUnstack - Cannot locate ParentItem -> Exit");
    // Stack is given no ID in CreateDebugDoc, so leaving a top-level item relies on an empty value
    // here, which DebugStack reads as the top.
    context_->SetValue(kStackID, parent->GetValue("ID"));
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      TraceWarning(TraceLog, this, kCategory, std::string("DebugUnstack - Error: ") + e.what());
  }
}

// Writes one step: an entry under Steps, plus context and output files named by its number, such
// as 3.Context.xml and 3.OutputDoc.xml. The profiler skips this.
void TXMLRequest::DebugDump(IXMLInstruction* instruction, std::string_view event,
                            IXMLCursor* output, IXMLCursor* node) {
  if (!debug_ || profiler_) return;
  try {
    const IXMLCursor::Ref doc = DebugDoc(true);
    if (!doc) return Detail(this, "DebugDump - DebugDoc is nil -> Exit");
    const std::string stepText = context_->GetValue(kStepID);
    const int step = IntegerOrZero(stepText);
    if (step == 0) return Detail(this, "DebugDump - StepID[" + stepText + "] is invalid -> Exit");

    const IXMLCursor::Ref entry = doc->Select("Steps")->AppendChild("Step", "");
    entry->AppendChild("ID", std::to_string(step));
    if (instruction) entry->AppendChild("Instruction", instruction->GetName());
    entry->AppendChild("Event", event);
    entry->AppendChild("StackID", context_->GetValue(kStackID));
    entry->AppendChild(
        "Time", XMLUtils::SecondsToClockText(XMLUtils::TicksToSeconds(XMLUtils::ClockTicks())));

    const std::string folder = context_->GetValue("ZOLT_DebugDir");
    PutDebugFile(XMLUtils::CombinePath(folder, std::to_string(step) + ".Context.xml"),
                 ContextXML(context_.get()));
    const std::string outputFile =
        XMLUtils::CombinePath(folder, std::to_string(step) + ".OutputDoc.xml");
    if (output) {
      // The mark must be set before output is turned into text, or the written file would lack it.
      if (node) node->SetAttribute("ZOLT_Expanded", "1");
      PutDebugFile(outputFile, output->XML());
    } else if (XMLUtils::FileExists(outputFile)) {
      XMLUtils::DeleteFile(outputFile, false);
    }
    // The whole document is saved after each step, so the file is current while the request still
    // runs. The number advances only after a successful save.
    doc->Save(context_->GetValue("ZOLT_DebugFileName"));
    context_->SetValue(kStepID, std::to_string(step + 1));
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      TraceWarning(TraceLog, this, kCategory,
                   "DebugDump - Error at StepID[" + context_->GetValue(kStepID) + "] " + e.what());
  }
}

void TXMLRequest::DebugEvent(std::string_view className, std::string_view operation,
                             std::string_view name, bool main, IXMLInstruction* instruction,
                             std::string_view event, IXMLCursor* output, IXMLCursor* node) {
  if (!debug_) return;
  DebugStack(className, operation, name, main, true);
  // Neither call raises: a failed step is a warning line, and the item is left all the same.
  DebugDump(instruction, event, output, node);
  DebugUnstack();
}

// Records a named point in the run as an item of class "Step", without operation, instruction or
// event text.
void TXMLRequest::DebugStep(std::string_view name, IXMLCursor* output, IXMLCursor* node) {
  DebugEvent("Step", "", name, false, nullptr, "", output, node);
}

// Records only the first exception: the log file name doubles as the flag, so outer handlers
// reporting the same failure return at once. Name and message are set even with debugging off,
// when DebugEvent does nothing.
void TXMLRequest::LogException(std::string_view name, std::string_view operation,
                               IXMLInstruction* instruction, IXMLCursor* output, IXMLCursor* node,
                               std::string_view message) {
  if (!context_->GetValue("ZOLT_ExceptionLogFileName").empty()) return;
  context_->SetValue("ZOLT_ExceptionLogFileName", XMLUtils::UniqueFileName("yyyymmdd", ".log"));
  if (context_->GetValue("ZOLT_ExceptionMessage").empty())
    context_->SetValue("ZOLT_ExceptionMessage", message);
  DebugEvent("Exception", operation, name, true, instruction, "Exception", output, node);
}

// Writes the gathered timings into their items and saves the document. An exception is traced,
// then passed on only with raiseErrors.
void TXMLRequest::SaveProfilerDoc(bool raiseErrors) {
  if (!debug_ || !profiler_) return;
  try {
    const IXMLCursor::Ref doc = DebugDoc(false);
    if (!doc) return;
    if (profilerStats_) {
      const IXMLCursor::Ref items = doc->Select(".//Item");
      // The cursor itself moves from item to item, so StatsToXML receives it positioned on the
      // item whose ID was looked up; items without stats are left as they are.
      for (items->First(); !items->Eof(); items->Next())
        if (const auto stats = profilerStats_->find(items->GetValue("ID"));
            stats != profilerStats_->end())
          XMLUtils::StatsToXML(items, "", stats->second, true);
    }
    doc->Save(context_->GetValue("ZOLT_DebugFileName"));
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      TraceWarning(TraceLog, this, kCategory, std::string("SaveProfilerDoc - ") + e.what());
    if (raiseErrors) throw;
  }
}

}  // namespace zolt
