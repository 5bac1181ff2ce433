#include "Source/Server/Collection/XMLCollection.h"

#include <array>

#include "Source/Core/XMLDispatch.h"

namespace zolt {

namespace {

using XMLDispatch::Bind;

// What scripts call by name. The members whose results are not dispatch objects (driver
// connections and queries, services, SOAP operations, style-sheet processors) are left out:
// a script cannot hold them.
const XMLDispatch::TDispatchTable<IXMLCollection>& CollectionTable() {
  static const XMLDispatch::TDispatchTable<IXMLCollection> table(
      "IXMLCollection", {
                            Bind<&IXMLCollection::DBBatch>("DBBatch"),
                            Bind<&IXMLCollection::DBExtract>("DBExtract"),
                            Bind<&IXMLCollection::DBFetch>("DBFetch"),
                            Bind<&IXMLCollection::Execute>("Execute"),
                            Bind<&IXMLCollection::Execute2>("Execute2"),
                            Bind<&IXMLCollection::ExecuteSoapOperation>("ExecuteSoapOperation"),
                            Bind<&IXMLCollection::ExecuteXMLInstruction>("ExecuteXMLInstruction"),
                            Bind<&IXMLCollection::GetDatabaseCount>("GetDatabaseCount"),
                            Bind<&IXMLCollection::Pivot>("Pivot"),
                            Bind<&IXMLCollection::Unpivot>("Unpivot"),
                            Bind<&IXMLCollection::GetXMLCache>("GetXMLCache"),
                            Bind<&IXMLCollection::GetXMLRequest>("GetXMLRequest"),
                            Bind<&IXMLCollection::GetXSLCache>("GetXSLCache"),
                            Bind<&IXMLCollection::CreateXMLCursor>("CreateXMLCursor"),
                            Bind<&IXMLCollection::ExecuteAsync>("ExecuteAsync"),
                            Bind<&IXMLCollection::PivotFields>("PivotFields"),
                            Bind<&IXMLCollection::DBForEach>("DBForEach"),
                            Bind<&IXMLCollection::ResetCache>("ResetCache"),
                            Bind<&IXMLCollection::BeginProfile>("BeginProfile"),
                            Bind<&IXMLCollection::EndProfile>("EndProfile"),
                            Bind<&IXMLCollection::ExpandParams>("ExpandParams"),
                        });
  return table;
}

}  // namespace

ZOLT_DISPATCH_DEFINE(IXMLCollection, CollectionTable)

std::string_view XMLCollectionEventSignature(TXMLCollectionEvent event) {
  static constexpr std::array<std::string_view, kCollectionEventCount> kSignatures = {
      "XMLCollection.AfterDispatch",
      "XMLCollection.BeforeDispatch",
      "XMLCollection.OnAuthenticate",
      "XMLCollection.OnAuthorize",
      "XMLCollection.OnByPass",
      "XMLCollection.OnException",
      "XMLCollection.OnExecuteXMLService",
      "XMLCollection.OnInitialize"};
  return kSignatures[static_cast<size_t>(event)];
}

}  // namespace zolt
