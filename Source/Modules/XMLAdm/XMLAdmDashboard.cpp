// The dashboard of the administration console (pools, their collections and the requests they
// serve, the waiting lists, the program's and plug-ins' dates), the pool control actions and
// the list of the collection threads' events.

#include <filesystem>

#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Modules/XMLAdm/XMLAdmInternal.h"
#include "Source/Server/Collection/CustomXMLCollectionThread.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/DateTime.h"

namespace zolt {

using platform::automation::Ref;

namespace {

// Writes the state of the running server into the output document and passes the console's control
// actions on to the application or to a waiting queue. The dashboard is built top down:
// BuildDataForDashboard calls BuildPool for each pool, which calls BuildModule for its
// collections. Other threads go on changing pools and requests meanwhile, so the builders copy
// what a pool's Lock guards, release the lock and write from the copies. Errors pass through the
// nested Traced calls, which leave the builders' names in the trace of the dashboard's own
// request.
constexpr int kMaxWaitingRows = 25;
constexpr const char* kNone = "None";
constexpr const char* kKillRequested = "(Kill requested)";
constexpr const char* kDateFormat = "yyyy-mm-dd hh:nn:ss";

const char* TrueFalse(bool value) { return value ? "True" : "False"; }
const char* OneZero(bool value) { return value ? "1" : "0"; }

// The collections of pool, held, so that none goes while its row is written.
std::vector<Ref<IXMLCollection2>> CollectionsOf(TXMLCollectionPool& pool) {
  // The lock covers just the copying of the references. Holding it while the XML is written would
  // make threads that acquire or release a collection wait for the page.
  const std::lock_guard<std::mutex> hold(pool.Lock);
  return pool.Collections;
}

// What the pool's Lock guards of a collection, read at once: the acquisition that
// AcquireXMLCollection and UnacquireXMLCollection change while the row is written.
struct TCollectionState {
  bool RemoveOnRelease = false;
  bool Enabled = false;
  bool Suspended = false;
  bool Acquired = false;
  int64_t AcquiredAt = 0;
  Ref<IXMLRequest2> Served;
};

// Takes the lock once for the whole set, so the fields fit together: Served belongs to the same
// moment as Acquired. The values are listed in the order of the struct's fields, and a field added
// there has to be added here in the same place.
TCollectionState StateOf(TXMLCollectionPool& pool, TXMLCollection& collection) {
  const std::lock_guard<std::mutex> hold(pool.Lock);
  return {collection.RemoveOnRelease, collection.Enabled,    collection.Suspended,
          collection.Acquired,        collection.AcquiredAt, collection.GetXMLRequest()};
}

// The last-write date of fileName as the dashboard shows it; empty for a missing file.
std::string FileDate(IXMLRequest* request, const std::string& fileName) {
  // A negative age is how a missing file shows itself, and it has to be caught before the cast to
  // unsigned, which would turn it into a huge date.
  const int64_t age = XMLUtils::FileAge64(fileName);
  if (age < 0) return "";
  // FileTimeToDateTime takes the 64-bit time in two halves, low one first: 0x01D0000012345678 is
  // passed as 0x12345678 and 0x01D00000.
  const auto time = static_cast<uint64_t>(age);
  return XMLUtils::FormatCultureDateTime(
      request, kDateFormat,
      XMLUtils::FileTimeToDateTime(static_cast<uint32_t>(time & 0xFFFFFFFFu),
                                   static_cast<uint32_t>(time >> 32)));
}

// Runs build; an error passing through it adds name to request's error trace.
template <class F>
void Traced(IXMLRequest* request, const char* name, F&& build) {
  // The exception is rethrown unchanged, so nested calls each add their name, innermost first:
  // BuildModule, then BuildPool, then BuildDataForDashboard. Catching everything here does not
  // swallow the error.
  try {
    build();
  } catch (...) {
    if (request != nullptr) request->LogError(name);
    throw;
  }
}

}  // namespace

// A blank action gives "Default". A leading slash is dropped and the rest put in upper case, so
// "/orders" gives "ORDERS"; a name without the slash is returned as it is.
std::string XMLAdm::GetPath(std::string_view action) {
  if (action.empty()) return "Default";
  if (action.front() == '/') return platform::os::AsciiUpperCase(std::string(action.substr(1)));
  return std::string(action);
}

// Bit 0 of the mask stands for processor 1. With four processors the mask 5, binary 101, gives
// "1,3"; bits beyond processorCount are ignored, so the mask 15 with two processors gives "1,2".
// The bound of 32 keeps the shift within the width of uint32_t, past which it would be undefined.
std::string XMLAdm::GetAffinityList(uint32_t mask, int processorCount) {
  std::string list;
  for (int n = 1; n <= processorCount && n <= 32; ++n) {
    if ((mask & (uint32_t{1} << (n - 1))) == 0) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(n);
  }
  return list;
}

std::string XMLAdm::GetAffinityList(uint32_t mask) {
  return GetAffinityList(mask, XMLUtils::ProcessorCount());
}

// The frequency is in ticks per second and must not be 0, since the integer branch divides by it.
std::string XMLAdm::ElapsedText(int64_t ticks, int64_t frequency) {
  const double days = static_cast<double>(ticks) / static_cast<double>(frequency) / 3600 / 24;
  if (days > 10.0) return platform::os::FormatDateTime("hh:nn:ss", days);
  // Whole milliseconds counted in integers: a double would show 1520 ms as 1519ms.
  const int64_t milliseconds = ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
  return std::to_string(milliseconds) + "ms";
}

void TdmdXMLAdm::ZOLT_DashboardBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLContext> context = GetContext();
  // Copies two process-wide switches into the context as "1" or "0", so they are there under these
  // names before the XMLGram stage.
  context->SetValue("ZOLT_CheckFileAge", OneZero(XMLCursor::CheckFileAgeOn));
  context->SetValue("ZOLT_Stack", OneZero(CallStackOn));
}

void TdmdXMLAdm::ZOLT_DashboardAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  TXMLApplication& app = XMLAdm::Application();
  BuildDataForDashboard(OutputDoc);
  // The part is left out only for the exact value "1"; a missing parameter or any other text
  // leaves it in. SkipPlugins and SkipCallStack work the same way.
  if (context->GetValue("SkipInfos") != "1") {
    const IXMLCursor::Ref infos = OutputDoc->AppendChild("Infos", "");
    infos->AppendChild("DLLDate", FileDate(request.get(), app.GetDLLFileName()));
  }
  if (context->GetValue("SkipPlugins") != "1" && app.Plugins.Count() > 0) {
    const std::string programFolder =
        std::filesystem::path(app.GetDLLFileName()).parent_path().string();
    const IXMLCursor::Ref plugins = OutputDoc->AppendChild("Plugins", "");
    for (int i = 0; i < app.Plugins.Count(); ++i) {
      const std::string entry = app.Plugins.Strings(i);
      const IXMLCursor::Ref plugin = plugins->AppendChild("Plugin", "");
      plugin->AppendChild("Name", entry);
      // A relative entry is looked up in the folder of the application's DLL and not in the
      // process's current directory.
      const std::string fileName = std::filesystem::path(entry).is_absolute()
                                       ? entry
                                       : XMLUtils::CombinePath(programFolder, entry);
      // A plug-in whose file is missing keeps its element with the Name and just lacks PluginDate,
      // so the page can still list it.
      if (XMLUtils::FileExists(fileName))
        plugin->AppendChild("PluginDate", FileDate(request.get(), fileName));
    }
  }
}

void TdmdXMLAdm::BuildDataForDashboard(const IXMLCursor::Ref& cursor) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  Traced(request.get(), "TdmdXMLAdm.BuildDataForDashboard", [&] {
    TXMLApplication& app = XMLAdm::Application();
    // The statistics are copied into a TStats of their own first, and StatsToXML writes from that
    // copy. BuildPool and BuildModule do the same with their DispatchStats.
    XMLUtils::StatsToXML(cursor, "XMLApplicationStats", TStats(app.Stats), false);
    cursor->AppendChild("RemoteHost", request->Context()->GetValue("Request.RemoteHost"));
    const IXMLCursor::Ref pools = cursor->AppendChild("Pools", "");
    for (int i = 0; i < static_cast<int>(app.Pools.size()); ++i) BuildPool(pools, app.GetPool(i));
  });
}

void TdmdXMLAdm::BuildPool(const IXMLCursor::Ref& parent, TXMLCollectionPool& pool) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  Traced(request.get(), "TdmdXMLAdm.BuildDataForDashboard.BuildPool", [&] {
    const IXMLCursor::Ref element = parent->AppendChild("Pool", "");
    XMLUtils::StatsToXML(element, "", TStats(pool.DispatchStats), false);
    element->AppendChild("Name", pool.Name);
    // This vector holds a reference to each collection until the end of the function, so the one
    // BuildModule works on stays alive even if the pool drops it meanwhile.
    const std::vector<Ref<IXMLCollection2>> collections = CollectionsOf(pool);
    // Count includes entries that TXMLCollection::From turns into null and that get no
    // XMLCollection element. The index is the position in the same list, so a skipped entry still
    // uses up its number.
    element->AppendChild("Count", std::to_string(collections.size()));
    for (int i = 0; i < static_cast<int>(collections.size()); ++i)
      if (TXMLCollection* collection = TXMLCollection::From(collections[i].get()))
        BuildModule(pool, *collection, i, element);
    // The queue is looked up by the pool's name and may be null. The other branch then writes
    // WAITINGS by hand, with a RowCount of 0 and a MaxRows of 25.
    if (TXMLRequestQueue* queue = XMLAdm::WaitingQueueOf(pool.Name))
      queue->GetXML(*element, "WAITINGS", kMaxWaitingRows);
    else {
      // The same shape for a pool whose queue does not exist (ASYNC without its thread).
      const IXMLCursor::Ref waitings = element->AppendChild("WAITINGS", "");
      waitings->SetAttribute("RowCount", "0");
      waitings->SetAttribute("MaxRows", std::to_string(kMaxWaitingRows));
    }
  });
}

void TdmdXMLAdm::BuildModule(TXMLCollectionPool& pool, TXMLCollection& collection, int index,
                             const IXMLCursor::Ref& parent) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  // The served request is another thread's: its own error trace is not written from here, the
  // dashboard request's trace names the builder instead.
  Traced(request.get(), "TdmdXMLAdm.BuildDataForDashboard.BuildModule", [&] {
    const IXMLCursor::Ref element = parent->AppendChild("XMLCollection", "");
    // The same copy serves the statistics written first and the Count behind WaitAvg at the end,
    // so both rest on one number of dispatches.
    const TStats stats(collection.DispatchStats);
    // Read once, before the first element that needs it, so that KILL, ENABLED, SUSPENDED, INUSE
    // and the choice of branch below cannot contradict each other.
    const TCollectionState state = StateOf(pool, collection);
    XMLUtils::StatsToXML(element, "", stats, false);
    element->AppendChild("Index", std::to_string(index));
    element->AppendChild("KILL", TrueFalse(state.RemoveOnRelease));
    element->AppendChild("DispatchThread", OneZero(collection.Thread != nullptr));
    element->AppendChild("ThreadAffinity", OneZero(collection.ThreadsAffinity));
    if (collection.ThreadsAffinity)
      element->AppendChild("ThreadAffinityMask",
                           XMLAdm::GetAffinityList(collection.ThreadsAffinityMask));
    element->AppendChild("ENABLED", TrueFalse(state.Enabled));
    element->AppendChild("SUSPENDED", TrueFalse(state.Suspended));
    element->AppendChild("INUSE", OneZero(state.Acquired));
    // A busy collection and an idle one share the elements CLIENT_NAME, PATH, ACHIEVED_AT and
    // ELAPSEDTIME; the client, progress and call stack details exist for a busy one alone.
    if (state.Acquired) {
      const Ref<IXMLRequest2>& served = state.Served;
      // The context and the call stack are read from a copy made for readers, because the thread
      // serving the request may still be changing them. If no request was attached when the state
      // was read, the copy stays empty and value returns empty texts.
      TRequestReaderCopy copy;
      if (served) copy = served->CopyForReader();
      const auto value = [&copy](std::string_view name) {
        return copy.Context ? copy.Context->GetValue(name) : std::string();
      };
      element->AppendChild("CLIENT", value("Request.RemoteHost"));
      element->AppendChild("CLIENT_NAME", value("Request.RemoteHost"));
      if (served && served->Killed()) element->AppendChild("CLIENT_KILLED", kKillRequested);
      element->AppendChild("Current", value("ZOLT_Progress.Current"));
      element->AppendChild("Max", value("ZOLT_Progress.Max"));
      // An inner trace of its own tells an error in the action's path apart from one in the rest
      // of the row.
      Traced(request.get(), "TdmdXMLAdm.BuildDataForDashboard.GetPath",
             [&] { element->AppendChild("PATH", XMLAdm::GetPath(value("Action"))); });
      // This asks the dashboard's own context, not the served request's: the person viewing the
      // page decides whether call stacks are shown.
      if (GetContext()->GetValue("SkipCallStack") != "1") {
        const IXMLCursor::Ref callStack = element->AppendChild("CALLSTACK", "");
        TWideStrings lines;
        lines.SetText(copy.CallStack);
        for (int i = 0; i < lines.Count(); ++i) callStack->AppendChild("LINE", lines.Strings(i));
      }
      // No operation of the system records the achieved-at text: it stays empty.
      element->AppendChild("ACHIEVED_AT", "");
      element->AppendChild("ELAPSEDTIME",
                           XMLAdm::ElapsedText(XMLUtils::ClockTicks() - state.AcquiredAt,
                                               XMLUtils::ClockFrequency.load()));
    } else {
      // Fixed texts fill the shared elements of a collection that serves nobody, so its row keeps
      // the same columns.
      element->AppendChild("CLIENT_NAME", kNone);
      element->AppendChild("PATH", kNone);
      element->AppendChild("ACHIEVED_AT", "0");
      element->AppendChild("ELAPSEDTIME", "--:--:--");
    }
    element->AppendChild("WaitAvg", XMLUtils::GetAverageTime(stats.Count, collection.WaitTicks));
  });
}

// --- Control actions: the pool is context ZOLT_Pool, blank for the first pool; an unknown
// pool does nothing (the application operations find it).

void TdmdXMLAdm::ZOLT_KillRequestBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLContext> context = GetContext();
  // The index goes on as the text of the parameter, while the module actions below convert theirs
  // with StrToInt.
  XMLAdm::Application().KillRequest(context->GetValue("ZOLT_Pool"),
                                    context->GetValue("MODULE_INDEX"));
}

void TdmdXMLAdm::ZOLT_KillWaitingRequestBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLContext> context = GetContext();
  TXMLRequestQueue* queue = XMLAdm::WaitingQueueOf(context->GetValue("ZOLT_Pool"));
  // A pool without a waiting queue has nothing to kill, so the action ends quietly.
  if (queue == nullptr) return;
  // Everything waiting is killed only for the exact text "True". With any other value, "true" or
  // "1" included, the single entry WAITING_INDEX is taken.
  if (context->GetValue("KillAll") == "True")
    queue->KillAll();
  else
    queue->Kill(context->GetValue("WAITING_INDEX"));
}

void TdmdXMLAdm::ZOLT_SetEnabledBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  // The parameters here are ModuleIndex and ModuleStatus, not the MODULE_INDEX of the neighbouring
  // actions. "1" enables the module; any other status, a missing one too, passes false.
  const Ref<IXMLContext> context = GetContext();
  XMLAdm::Application().SetModuleStatus(context->GetValue("ZOLT_Pool"),
                                        XMLUtils::StrToInt(context->GetValue("ModuleIndex")),
                                        context->GetValue("ModuleStatus") == "1");
}

void TdmdXMLAdm::ZOLT_AddNewModuleBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  // The request is passed as a bare pointer from a temporary Ref, which keeps it referenced for
  // the length of this call.
  XMLAdm::Application().AddNewModule(GetXMLRequest().get(), GetContext()->GetValue("ZOLT_Pool"));
}

void TdmdXMLAdm::ZOLT_KillModuleBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLContext> context = GetContext();
  XMLAdm::Application().KillModule(context->GetValue("ZOLT_Pool"),
                                   XMLUtils::StrToInt(context->GetValue("MODULE_INDEX")));
}

void TdmdXMLAdm::ZOLT_SuspendModuleBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLContext> context = GetContext();
  XMLAdm::Application().SuspendModule(context->GetValue("ZOLT_Pool"),
                                      XMLUtils::StrToInt(context->GetValue("MODULE_INDEX")));
}

void TdmdXMLAdm::ZOLT_ResumeModuleBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLContext> context = GetContext();
  XMLAdm::Application().ResumeModule(context->GetValue("ZOLT_Pool"),
                                     XMLUtils::StrToInt(context->GetValue("MODULE_INDEX")));
}

// A collection without a dispatch thread has no events: its row shows empty names and the
// handles 0.
void TdmdXMLAdm::ZOLT_ThreadsEventsBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc, bool&) {
  // Unlike the control actions, this one needs the pool itself, so it goes through RequirePool,
  // which yields a reference and is given the operation's name.
  TXMLCollectionPool& pool =
      XMLAdm::RequirePool(GetContext()->GetValue("ZOLT_Pool"), "TdmdXMLAdm.ZOLT_ThreadsEvents");
  const IXMLCursor::Ref threads = OutputDoc->AppendChild("Threads", "");
  // The temporary list lives as long as the loop, so the collections stay referenced while their
  // threads' names and handles are read.
  for (const Ref<IXMLCollection2>& item : CollectionsOf(pool)) {
    TXMLCollection* collection = TXMLCollection::From(item.get());
    // An entry that is no TXMLCollection is treated like one without a thread, so there is one
    // Thread row for each entry of the pool.
    const TCustomXMLCollectionThread* thread = collection ? collection->Thread : nullptr;
    const IXMLCursor::Ref row = threads->AppendChild("Thread", "");
    row->AppendChild("StartEventName", thread ? thread->StartEventName : "");
    row->AppendChild("FinishEventName", thread ? thread->FinishEventName : "");
    row->AppendChild("StartEventHandle", std::to_string(thread ? thread->StartEvent.Handle() : 0));
    row->AppendChild("FinishEventHandle",
                     std::to_string(thread ? thread->FinishEvent.Handle() : 0));
  }
}

}  // namespace zolt
