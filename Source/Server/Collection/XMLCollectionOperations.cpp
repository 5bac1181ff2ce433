// The collection's operations on the request it serves. Between requests, the operations that
// need the request's context raise "TXMLCollection.<operation> - no current request";
// ExpandParams then gives its text unchanged.

#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/XMLCollection.h"

namespace zolt {

namespace {

using platform::automation::Ref;

// The operations of the collection that this build does not offer yet raise this.
[[noreturn]] void NotAvailable(const char* operation) {
  throw Exception(std::string("TXMLCollection.") + operation + " - not available yet");
}

}  // namespace

void TXMLCollection::DBBatch(std::string_view) { NotAvailable("DBBatch"); }
void TXMLCollection::DBExtract(std::string_view) { NotAvailable("DBExtract"); }
void TXMLCollection::DBFetch(IDacQuery*) { NotAvailable("DBFetch"); }
void TXMLCollection::Execute(std::string_view) { NotAvailable("Execute"); }
IXMLCursor::Ref TXMLCollection::Execute2(std::string_view, const IXMLCursor::Ref&,
                                         const IXMLCursor::Ref&) {
  NotAvailable("Execute2");
}
void TXMLCollection::ExecuteSoapOperation(std::string_view) {
  NotAvailable("ExecuteSoapOperation");
}
void TXMLCollection::ExecuteXMLInstruction(std::string_view, std::string_view,
                                           const IXMLCursor::Ref&, const IXMLCursor::Ref&) {
  NotAvailable("ExecuteXMLInstruction");
}
void TXMLCollection::Pivot(std::string_view) { NotAvailable("Pivot"); }
void TXMLCollection::Unpivot(std::string_view, std::string_view) { NotAvailable("Unpivot"); }
void TXMLCollection::PivotFields(std::string_view, std::string_view) {
  NotAvailable("PivotFields");
}
void TXMLCollection::DBForEach(std::string_view, std::string_view) { NotAvailable("DBForEach"); }
void TXMLCollection::DBForEachProc(std::string_view, const TDBForEachProc&, void*) {
  NotAvailable("DBForEachProc");
}

void TXMLCollection::ExecuteAsync(std::string_view action) {
  if (!CurrentRequest) throw Exception("TXMLCollection.ExecuteAsync - no current request");
  CurrentRequest->AddAsyncRequest(action);
}

void TXMLCollection::ResetCache(std::string_view key) {
  const Ref<IXMLContext2> cache = GetXMLCache();
  if (!cache || cache->IndexOf(key) < 0) return;
  cache->SetObject(key, nullptr);
}

void TXMLCollection::BeginProfile(std::string_view name) {
  if (!XMLCursor::TimingStatsOn) return;
  ProfileStack.Add(name);
  auto* stats = reinterpret_cast<TStats*>(ProfileStats->GetFlags(name));
  if (stats == nullptr) {
    stats = new TStats();
    ProfileStats->SetFlags(name, reinterpret_cast<TContextFlags>(stats));
  }
  stats->Start = XMLUtils::PerformanceCounter();
}

void TXMLCollection::EndProfile() {
  if (!XMLCursor::TimingStatsOn || ProfileStack.Count() == 0) return;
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
