#pragma once
// TdmdXMLAdm: the administration module, whose actions make up the web console of a running
// application: the dashboard of pools, collections and waiting requests with its control
// actions, the switches of call-stack tracing and file-age checks, thread and request lists,
// request dumps, statistics pages and snapshots, the description generators, the WSDL
// document and the error page FormError.
//
// Every action is one row of the module's action table (XMLAdmActions.cpp); the module class
// and its published methods are built from it. Each row flagged for the supervisor is guarded:
// before anything else of the action runs, its BeforeXMLService stage calls
// IXMLRequest::CheckSupervisor, so a caller without the supervisor's e-mail and password (or
// the proof cookie of an earlier pass) is refused through the normal error path and the
// action changes nothing. Exempt: FormError, ZOLT_Ping, WSDL and ZOLT_FormatSettings.
//
// Handlers are public methods named after the action and the event. Reading the console's
// request parameters: each handler reads only its own context values. A ZOLT_Pool that names
// no pool raises "Pool <name> not found" where a page needs the pool; the control actions and
// ZOLT_KillWaitingRequest then do nothing.
//
// Threads: the module serves its collection's one request at a time. It reads other
// collections' flags and counters without the pool's lock and other requests' context and
// call stack through IXMLRequest2::CopyForReader.

#include <string>
#include <string_view>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"

namespace zolt {

class TXMLCollectionPool;
class TXMLCollection;

class TdmdXMLAdm : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  // --- Supervisor guard (XMLAdmActions.cpp)

  // The guard of a flagged action: IXMLRequest::CheckSupervisor on the current request, unless
  // the action's own exemption (the row's MayPassWithoutSupervisor) lets this caller through.
  void GuardSupervisor(std::string_view actionName);

  // --- Small actions (XMLAdmSmall.cpp)

  void ZOLT_PingBeforeXMLService(IXMLService* XMLService, bool& Handled);
  void ZOLT_EnqueueFileBeforeXMLService(IXMLService* XMLService, bool& Handled);
  void ZOLT_FormatSettingsAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_SetZOLT_StackBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                       bool& Skip);
  void ZOLT_SetZOLT_CheckfileAgeBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                              TDocument OutputDoc, bool& Skip);
  void ZOLT_AdmMenuBeforeInstruction(IXMLInstruction* XMLInstruction, TDocument InputDoc,
                                     TDocument OutputDoc, TDocument Input, TDocument Output,
                                     bool& Skip);
  void ZOLT_AdmMenuAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);

  // --- Dashboard and pool control (XMLAdmDashboard.cpp)

  void ZOLT_DashboardBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                   bool& Skip);
  void ZOLT_DashboardAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_KillWaitingRequestBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                            TDocument OutputDoc, bool& Skip);
  void ZOLT_KillRequestBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                     bool& Skip);
  void ZOLT_SetEnabledBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                    bool& Skip);
  void ZOLT_AddNewModuleBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                      bool& Skip);
  void ZOLT_KillModuleBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                    bool& Skip);
  void ZOLT_SuspendModuleBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                       bool& Skip);
  void ZOLT_ResumeModuleBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                      bool& Skip);
  void ZOLT_ThreadsEventsBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                       bool& Skip);

  // The dashboard document under cursor: XMLApplicationStats, RemoteHost and Pools, one Pool
  // per pool in the application's order (BuildPool), each collection by BuildModule.
  // Each adds its name to the request's error trace when an error passes through it.
  void BuildDataForDashboard(const IXMLCursor::Ref& cursor);
  void BuildPool(const IXMLCursor::Ref& parent, TXMLCollectionPool& pool);
  // collection is one of pool's: what its Lock guards is read under it.
  void BuildModule(TXMLCollectionPool& pool, TXMLCollection& collection, int index,
                   const IXMLCursor::Ref& parent);

  // --- Inspection (XMLAdmInspection.cpp)

  void ZOLT_ListThreadsAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_ListRequestsAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_DumpRequestBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                     bool& Skip);
  void ZOLT_DumpProfileUserBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                         bool& Skip);
  void ZOLT_KillUploadBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                    bool& Skip);
  // The error page (every user's: no supervisor guard). A failed progress page is ended with
  // the error line instead of a page.
  void FormErrorBeforeXMLService(IXMLService* XMLService, bool& Handled);
  void FormErrorAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);

  // --- Description generators (XMLAdmGenerators.cpp)

  // Each describes the modules of the first collection of the pool ZOLT_Pool (see
  // XMLAdmGenerators.h for the files and the registry).
  void ZOLT_GenerateXMLServicesBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                             TDocument OutputDoc, bool& Skip);
  void ZOLT_GenerateAllXMLServicesBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                                TDocument OutputDoc, bool& Skip);
  void ZOLT_GenerateQueriesBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                         bool& Skip);
  void ZOLT_GenerateAllQueriesBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                            TDocument OutputDoc, bool& Skip);

  // --- Statistics pages and snapshots (XMLAdmStatsPages.cpp, XMLAdmSnapshots.cpp)
  // The documents are written by XMLAdmStatsPages.h; the snapshots save and read them back.
  void ZOLT_StatsAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_PoolStatsAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_StatsXMLModuleAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_ListPerformanceCounterBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                                TDocument OutputDoc, bool& Skip);
  void ZOLT_StatsXMLServiceAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_StatsQueryBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                    bool& Skip);
  void ZOLT_StatsQueriesBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                      bool& Skip);
  // Snapshots in dated folders of ZOLT_StatsDir; the layout is described in XMLAdmSnapshots.cpp.
  // Saving and deleting raise "ZOLT_StatsDir is not set" without the setting; the comparisons
  // then list nothing. Names that go into paths must be plain names.
  void ZOLT_SaveStatsBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                   bool& Skip);
  void ZOLT_CompareStatsBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                      bool& Skip);
  void ZOLT_CompareStatsXMLModuleBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                               TDocument OutputDoc, bool& Skip);
  void ZOLT_CompareStatsXMLServiceBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                                TDocument OutputDoc, bool& Skip);
  void ZOLT_DeleteStatsBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                     bool& Skip);

  // --- WSDL (XMLAdmWSDL.cpp)

  // Answers the WSDL description of the first collection of the pool ZOLT_Pool as text/xml
  // and sets Handled (see XMLAdmWSDL.h).
  void WSDLBeforeXMLService(IXMLService* XMLService, bool& Handled);
};

// Registers TdmdXMLAdm with the application's module classes (once).
void RegisterXMLAdm();

}  // namespace zolt
