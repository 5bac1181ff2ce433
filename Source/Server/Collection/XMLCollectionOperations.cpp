// The collection's operations on the request it serves. Between requests, the operations that
// need the request's context raise "TXMLCollection.<operation> - no current request";
// ExpandParams then gives its text unchanged.

#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsSoap.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Data/DAC.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using XMLInstruction::TStackLine;

// The request an operation works on; between requests the operation is refused.
Ref<IXMLRequest2> RequestFor(const Ref<IXMLRequest2>& current, const char* operation) {
  if (!current)
    throw Exception(std::string("TXMLCollection.") + operation + " - no current request");
  // The operation gets a reference of its own, so the request outlives the call even if the body
  // it runs replaces or clears CurrentRequest.
  return current;
}

// The operation's debugger item, while the request's debugger is on, for the operation's life;
// Step records a step of the operation.
class TDebugItem {
 public:
  // Debugging is tested once, here, and remembered as a null or set pointer. The push and the pop
  // therefore match even if the request's debug state changes while the operation runs. The
  // pointer is not counted, so callers declare their request reference before this item and it is
  // released after it.
  TDebugItem(IXMLRequest2& request, std::string_view operation, std::string_view name)
      : request_(request.GetDebug() ? &request : nullptr), operation_(operation) {
    if (request_ != nullptr) request_->DebugStack(operation_, "", name, false, true);
  }
  ~TDebugItem() {
    if (request_ != nullptr) request_->DebugUnstack();
  }
  // A copy would unstack the same debugger item a second time.
  TDebugItem(const TDebugItem&) = delete;
  TDebugItem& operator=(const TDebugItem&) = delete;

  void Step() {
    if (request_ != nullptr) request_->DebugDump(nullptr, operation_, nullptr, nullptr);
  }

 private:
  IXMLRequest2* request_;
  std::string operation_;
};

// Runs body; a failure gets line in the request's error trace and leaves unchanged.
template <class Body>
decltype(auto) Logged(IXMLRequest2& request, const std::string& line, Body&& body) {
  // Catching everything, not just std::exception, logs failures of any type, and the bare throw
  // passes on the same exception object. With decltype(auto) the body's result comes back with its
  // exact type, which Execute2 relies on to return its cursor.
  try {
    return body();
  } catch (...) {
    request.LogError(line);
    throw;
  }
}

// The result is a view into the caller's text and must not outlive it; Unpivot copies it into a
// string at once. Blanks and tabs go, line breaks stay: " A\t" gives "A", and a text of blanks
// only gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// --- Data

TDacQuery& TXMLCollection::KnownQuery(std::string_view queryName, const char* operation) {
  // Turns a missing query into an exception that names the calling operation, so callers get a
  // reference and need no null test of their own.
  TDacQuery* query = GetDacQuery(queryName);
  if (query == nullptr)
    throw Exception(std::string("TXMLCollection.") + operation +
                    " - Unknown query: " + std::string(queryName));
  return *query;
}

void TXMLCollection::DBBatch(std::string_view queryName) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "DBBatch");
  const TStackLine stack(
      request.get(), [&] { return "TXMLCollection.DBBatch - Query=" + std::string(queryName); });
  // Opened before the query is looked up, so an unknown name still shows as an item in the
  // debugger; the destructor closes the item when the exception passes.
  TDebugItem debug(*request, "DBBatch", queryName);
  DAC::Batch(*request->Context(), KnownQuery(queryName, "DBBatch"));
  // Reached only when the batch succeeded: a failed one leaves an item without a step.
  debug.Step();
}

void TXMLCollection::DBExtract(std::string_view queryName) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "DBExtract");
  const TStackLine stack(
      request.get(), [&] { return "TXMLCollection.DBExtract - Query=" + std::string(queryName); });
  TDebugItem debug(*request, "DBExtract", queryName);
  DAC::Extract(KnownQuery(queryName, "DBExtract"), *request->Context());
  debug.Step();
}

void TXMLCollection::DBFetch(IDacQuery* query) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "DBFetch");
  // The request is tested first, so a nil query passed between requests gets the error about the
  // missing request.
  if (query == nullptr) throw Exception("TXMLCollection.DBFetch - Query is nil");
  DAC::FetchQuery(*query, *request->Context());
}

void TXMLCollection::DBForEach(std::string_view queryName, std::string_view serviceName) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "DBForEach");
  const TStackLine stack(
      request.get(), [&] { return "TXMLCollection.DBForEach - Query=" + std::string(queryName); });
  TDebugItem debug(*request, "DBForEach", queryName);
  // Looked up before the context is touched: an unknown query leaves ZOLT_XMLService as it was.
  TDacQuery& query = KnownQuery(queryName, "DBForEach");
  IXMLContext& context = *request->Context();
  // The service name travels to the rows through the context rather than the lambda. After the
  // loop the value stays set, as nothing here puts an earlier one back.
  context.SetValue("ZOLT_XMLService", serviceName);
  DAC::DBForEach(query, context, [&](TDacQuery&, IXMLContext& rowContext) {
    debug.Step();
    // Read per row: the service a row runs may change the value, but not the next row's.
    const std::string name = rowContext.GetValue("ZOLT_XMLService");
    try {
      Execute(name);
    } catch (...) {
      // The name is put back on failure too, so whoever handles the exception finds the value this
      // row started with.
      rowContext.SetValue("ZOLT_XMLService", name);
      throw;
    }
    // If the service "Orders" sets the value to "Lines" while it runs, it is "Orders" again here,
    // and the next row runs "Orders".
    rowContext.SetValue("ZOLT_XMLService", name);
  });
}

void TXMLCollection::DBForEachProc(std::string_view queryName, const TDBForEachProc& proc,
                                   void* data) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "DBForEachProc");
  const TStackLine stack(request.get(), [&] {
    return "TXMLCollection.DBForEachProc - Query=" + std::string(queryName);
  });
  TDebugItem debug(*request, "DBForEachProc", queryName);
  TDacQuery& query = KnownQuery(queryName, "DBForEachProc");
  DAC::DBForEach(query, *request->Context(), [&](TDacQuery& row, IXMLContext& rowContext) {
    // An empty proc is allowed: the query still runs through its rows and nothing is called for
    // them. The data pointer is handed on untouched.
    if (proc) proc(row, rowContext, data);
  });
}

// --- Services, SOAP operations, instructions

TCustomXMLComponent& TXMLCollection::ActionComponent(std::string_view serviceName) {
  // A dynamic_cast of null gives null, so a component that was not found and one of another type
  // end in the same error.
  auto* action = dynamic_cast<TCustomXMLComponent*>(FindComponent(serviceName));
  if (action == nullptr)
    throw Exception("Component " + std::string(serviceName) + " is not an XMLService");
  return *action;
}

void TXMLCollection::Execute(std::string_view serviceName) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "Execute");
  try {
    // The component is resolved inside the try, so an unknown service is logged like a failing
    // one.
    ActionComponent(serviceName).Execute();
  } catch (const std::exception& e) {
    // The debugger's record carries the exception's text; the error trace line that follows names
    // only the service and is written with or without debugging. An exception not derived from
    // std::exception passes through with neither.
    if (request->GetDebug())
      request->LogException("XMLCollection.Execute", "", nullptr, nullptr, nullptr, e.what());
    request->LogError("TXMLCollection.Execute - XMLService=" + std::string(serviceName));
    throw;
  }
}

IXMLCursor::Ref TXMLCollection::Execute2(std::string_view serviceName,
                                         const IXMLCursor::Ref& inputDoc,
                                         const IXMLCursor::Ref& outputDoc) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "Execute2");
  // The lookup happens inside the body, so a wrong service name also gets the line in the trace.
  return Logged(*request, "TXMLCollection.Execute2 - XMLService=" + std::string(serviceName),
                [&] { return ActionComponent(serviceName).Execute2(inputDoc, outputDoc); });
}

void TXMLCollection::ExecuteXMLInstruction(std::string_view serviceName,
                                           std::string_view instructionPath,
                                           const IXMLCursor::Ref& input,
                                           const IXMLCursor::Ref& output) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "ExecuteXMLInstruction");
  // One text serves both the stack line and the error trace. It is declared before the stack
  // because the lambda below holds it by reference.
  const std::string line =
      "TXMLCollection.ExecuteXMLInstruction - XMLService=" + std::string(serviceName) +
      " XMLInstruction=" + std::string(instructionPath);
  const TStackLine stack(request.get(), [&] { return line; });
  Logged(*request, line, [&] {
    ActionComponent(serviceName).ExecuteInstruction(std::string(instructionPath), input, output);
  });
}

void TXMLCollection::ExecuteSoapOperation(std::string_view name) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "ExecuteSoapOperation");
  const TStackLine stack(request.get(), [&] {
    return "TXMLCollection.ExecuteSoapOperation - Name=" + std::string(name);
  });
  Logged(*request, "TXMLCollection.ExecuteSoapOperation - SoapOperation=" + std::string(name), [&] {
    // The reference is held until the operation has run. A missing operation throws inside the
    // logged body, so it is traced under the same line as a failure of the operation itself.
    const Ref<ISoapOperation> operation = GetSoapOperation(name);
    if (!operation) throw Exception("Cannot find SoapOperation " + std::string(name));
    XMLUtils::ExecuteSoapOperation(*operation, *request->Context());
  });
}

void TXMLCollection::ExecuteAsync(std::string_view action) {
  // The action is only handed to the request. Its name is not checked against the collection here,
  // so an unknown one is not refused at this point.
  RequestFor(CurrentRequest, "ExecuteAsync")->AddAsyncRequest(action);
}

// --- Pivots

void TXMLCollection::Pivot(std::string_view contextValueName) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "Pivot");
  TDebugItem debug(*request, "Pivot", contextValueName);
  XMLUtils::Pivot(*request->Context(), contextValueName);
  debug.Step();
}

void TXMLCollection::PivotFields(std::string_view contextValueName, std::string_view fields) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "PivotFields");
  TDebugItem debug(*request, "PivotFields", contextValueName);
  // FieldList is the member that Unpivot also fills, so its contents cannot be counted on from one
  // call to the next.
  XMLUtils::PivotFields(*request->Context(), contextValueName, fields, &FieldList);
  debug.Step();
}

void TXMLCollection::Unpivot(std::string_view fieldNames, std::string_view contextValueName) {
  const Ref<IXMLRequest2> request = RequestFor(CurrentRequest, "Unpivot");
  IXMLContext& context = *request->Context();
  const std::string name(contextValueName);
  const std::string value = context.GetValue(name);
  const IXMLCursor::Ref doc = MakeRef<TXMLCursor>();
  // Loading has its own trace line, which quotes the text that could not be parsed; the copying
  // below has another, which names the fields.
  Logged(*request, "TXMLCollection.Unpivot - Invalid XML document in " + name + " - " + value, [&] {
    if (!value.empty())
      doc->LoadXML(value);
    else
      doc->AppendChild(name, "");
  });
  Logged(*request, "TXMLCollection.Unpivot - " + std::string(fieldNames) + " into " + name, [&] {
    FieldList.SetCommaText(fieldNames);
    for (int i = 0; i < FieldList.Count(); ++i) {
      // Trimmed so that the blank in "A, B" does not become part of a name, which is used both to
      // read the context and to place the value in the document.
      const std::string item(TrimBlanks(FieldList.Strings(i)));
      if (!item.empty()) doc->SetValue(item, context.GetValue(item));
    }
    // Written last, after every field was copied: a failure on the way leaves the context's old
    // text in place.
    context.SetValue(name, doc->XML());
  });
}

// --- Caches, macros, profiles

void TXMLCollection::ResetCache(std::string_view key) {
  const Ref<IXMLContext2> cache = GetXMLCache();
  // A key that is not in the cache is left alone, so a reset does not touch the cache for names it
  // never held.
  if (!cache || cache->IndexOf(key) < 0) return;
  cache->SetObject(key, nullptr);
}

void TXMLCollection::BeginProfile(std::string_view name) {
  // EndProfile makes the same test, so with timing off neither touches the stack.
  if (!XMLCursor::TimingStatsOn) return;
  ProfileStack.Add(name);
  // The flags slot of the name holds a pointer to its TStats, not flags; an unused slot reads as
  // null and gets a new record. Later calls with that name use the same record, so this slot must
  // not be given real flags.
  auto* stats = reinterpret_cast<TStats*>(ProfileStats->GetFlags(name));
  if (stats == nullptr) {
    stats = new TStats();
    ProfileStats->SetFlags(name, reinterpret_cast<TContextFlags>(stats));
  }
  stats->Start = XMLUtils::PerformanceCounter();
}

void TXMLCollection::EndProfile() {
  // The count is tested because timing may have been switched on after the matching BeginProfile,
  // which then pushed nothing.
  if (!XMLCursor::TimingStatsOn || ProfileStack.Count() == 0) return;
  // The profile opened last is closed first: after BeginProfile of "A" and then "B", this ends
  // "B". The name is copied before its entry is deleted.
  const std::string name = ProfileStack.Strings(ProfileStack.Count() - 1);
  ProfileStack.Delete(ProfileStack.Count() - 1);
  if (auto* stats = reinterpret_cast<TStats*>(ProfileStats->GetFlags(name)))
    XMLUtils::UpdateStats(*stats, stats->Start);
}

std::string TXMLCollection::ExpandParams(std::string_view text) {
  if (!CurrentRequest) return std::string(text);
  return XMLApp::ExpandParams(text, CurrentRequest->Context().get());
}

}  // namespace zolt
