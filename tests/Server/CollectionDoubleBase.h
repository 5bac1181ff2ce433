/*
 * Turns a failed or forgotten override into a named exception at the call. Each operation passes
 * its own name to one shared helper, which builds the message and throws, so no operation reads
 * its arguments, touches state or returns. A double derives from the class and overrides the
 * operations its tests use; virtual dispatch then reaches the double's body, and whatever it
 * leaves alone still lands in the helper. The class holds no data, so no order of calls matters
 * here; any order comes from the doubles that add state.
 */
#pragma once
// The base of the collection doubles: every operation of the collection raises "TCollectionDouble
// - <operation> is not part of these tests" until a double gives it a body, so a test that
// reaches for an operation its double does not offer fails with that name instead of passing
// on an empty answer.

#include <string>
#include <string_view>
#include <vector>

#include "Source/Server/Collection/XMLCollectionIntf.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/automation/Exceptions.h"

namespace zolt::testsupport {

// Every function is marked override, so a changed signature in the collection interface stops the
// build here instead of leaving a stale function that nobody calls. Parameters stay unnamed
// because no body reads them: a null pointer or an empty name raises just as a valid argument
// does.
class TCollectionDoubleBase : public platform::automation::TInterfacedObject<IXMLCollection2> {
 public:
  void DBBatch(std::string_view) override { Unused("DBBatch"); }
  void DBExtract(std::string_view) override { Unused("DBExtract"); }
  void DBFetch(IDacQuery*) override { Unused("DBFetch"); }
  void Execute(std::string_view) override { Unused("Execute"); }
  // The value-returning operations need no return statement because the helper is declared
  // noreturn. TCollectionDouble replaces this one but not Execute, so code under test that runs a
  // service through Execute still raises.
  IXMLCursor::Ref Execute2(std::string_view, const IXMLCursor::Ref&,
                           const IXMLCursor::Ref&) override {
    Unused("Execute2");
  }
  void ExecuteSoapOperation(std::string_view) override { Unused("ExecuteSoapOperation"); }
  void ExecuteXMLInstruction(std::string_view, std::string_view, const IXMLCursor::Ref&,
                             const IXMLCursor::Ref&) override {
    Unused("ExecuteXMLInstruction");
  }
  platform::automation::Ref<IXMLService> FindXMLService(std::string_view) override {
    Unused("FindXMLService");
  }
  platform::automation::Ref<IDacDatabase> GetDatabase(std::string_view) override {
    Unused("GetDatabase");
  }
  // TCollectionDouble answers the count but leaves GetDatabaseNo raising. A loop over the
  // databases therefore passes with none listed and throws at its first step once one is listed.
  int GetDatabaseCount() override { Unused("GetDatabaseCount"); }
  platform::automation::Ref<IDacDatabase> GetDatabaseNo(int) override { Unused("GetDatabaseNo"); }
  platform::automation::Ref<IDacQuery> GetQuery(std::string_view) override { Unused("GetQuery"); }
  platform::automation::Ref<ISoapOperation> GetSoapOperation(std::string_view) override {
    Unused("GetSoapOperation");
  }
  platform::automation::Ref<IXMLService> GetXMLService(std::string_view) override {
    Unused("GetXMLService");
  }
  void Pivot(std::string_view) override { Unused("Pivot"); }
  void Unpivot(std::string_view, std::string_view) override { Unused("Unpivot"); }
  platform::automation::Ref<IXMLContext2> GetXMLCache() override { Unused("GetXMLCache"); }
  platform::automation::Ref<IXMLRequest2> GetXMLRequest() override { Unused("GetXMLRequest"); }
  platform::automation::Ref<IXMLContext2> GetXSLCache() override { Unused("GetXSLCache"); }
  IXMLCursor::Ref CreateXMLCursor() override { Unused("CreateXMLCursor"); }
  platform::automation::Ref<IXSLProc> CreateXSLProc() override { Unused("CreateXSLProc"); }
  void ExecuteAsync(std::string_view) override { Unused("ExecuteAsync"); }
  void PivotFields(std::string_view, std::string_view) override { Unused("PivotFields"); }
  void DBForEach(std::string_view, std::string_view) override { Unused("DBForEach"); }
  void ResetCache(std::string_view) override { Unused("ResetCache"); }
  void BeginProfile(std::string_view) override { Unused("BeginProfile"); }
  void EndProfile() override { Unused("EndProfile"); }
  std::string ExpandParams(std::string_view) override { Unused("ExpandParams"); }

  void AddCode(std::string_view, std::string_view, std::string_view, std::string_view) override {
    Unused("AddCode");
  }
  void Add(TComponent*) override { Unused("Add"); }
  void InternalAddCode(std::string_view, std::string_view, std::string_view, std::string_view,
                       std::string_view) override {
    Unused("InternalAddCode");
  }
  void DBForEachProc(std::string_view, const TDBForEachProc&, void*) override {
    Unused("DBForEachProc");
  }
  void ExecuteHooks(std::string_view, const IXMLCursor::Ref&, const IXMLCursor::Ref&) override {
    Unused("ExecuteHooks");
  }
  // The parameter array is a mutable reference, so an override may change what the caller holds;
  // TCollectionDouble copies it into its record before it clears it.
  void ExecuteMethod(std::string_view, std::string_view, std::string_view, std::string_view,
                     std::vector<platform::automation::TVariant>&) override {
    Unused("ExecuteMethod");
  }
  // A reference result has no null to stand for "nothing here", so throwing spares the base a
  // dummy object that tests could share by accident.
  TStats& GetAfterDispatchStats() override { Unused("GetAfterDispatchStats"); }
  TStats& GetOnAuthenticateStats() override { Unused("GetOnAuthenticateStats"); }
  TStats& GetOnAuthorizeStats() override { Unused("GetOnAuthorizeStats"); }
  TStats& GetBeforeDispatchStats() override { Unused("GetBeforeDispatchStats"); }
  TStats& GetOnByPassStats() override { Unused("GetOnByPassStats"); }
  TDacQuery* GetSharedQuery(std::string_view, std::string_view, std::string_view) override {
    Unused("GetSharedQuery");
  }
  TComponent* GetComponent(std::string_view) override { Unused("GetComponent"); }
  int GetComponentCount() override { Unused("GetComponentCount"); }
  TComponent* GetComponentNo(int) override { Unused("GetComponentNo"); }
  TDacDatabase* GetDacDatabase(std::string_view) override { Unused("GetDacDatabase"); }
  TDacDatabase* GetDacDatabaseNo(int) override { Unused("GetDacDatabaseNo"); }
  platform::automation::Ref<platform::automation::IDispatch> GetDispatchAdapter(
      std::string_view,
      const platform::automation::Ref<platform::automation::IDispatch>&) override {
    Unused("GetDispatchAdapter");
  }
  platform::automation::Ref<platform::automation::IDispatch> GetDispatchAdapterShared(
      std::string_view,
      const platform::automation::Ref<platform::automation::IDispatch>&) override {
    Unused("GetDispatchAdapterShared");
  }
  // The count bounds the index given to the next two operations, so a double should override the
  // three together, as it should the three for script events below.
  int GetEventHandlerCount(int) override { Unused("GetEventHandlerCount"); }
  TMethod GetEventHandler(int, int) override { Unused("GetEventHandler"); }
  std::string GetEventHandlerModule(int, int) override { Unused("GetEventHandlerModule"); }
  TXMLModule* GetModule(std::string_view) override { Unused("GetModule"); }
  int GetModuleCount() override { Unused("GetModuleCount"); }
  TComponent* GetModuleNo(int) override { Unused("GetModuleNo"); }
  // TCollectionDouble overrides only the matching setter: after SetNeedToInitialize(true) this
  // getter still raises, and a test reads the double's field instead.
  bool GetNeedToInitialize() override { Unused("GetNeedToInitialize"); }
  bool GetNeedToInitializeDataSources() override { Unused("GetNeedToInitializeDataSources"); }
  bool GetNeedToInitializeModules() override { Unused("GetNeedToInitializeModules"); }
  platform::automation::Ref<IXMLContext2> GetProfileStats() override { Unused("GetProfileStats"); }
  std::string GetPoolName() override { Unused("GetPoolName"); }
  TDacQuery* GetDacQuery(std::string_view) override { Unused("GetDacQuery"); }
  int GetScriptEventCount(int) override { Unused("GetScriptEventCount"); }
  TScriptEvent GetScriptEvent(int, int) override { Unused("GetScriptEvent"); }
  std::string GetScriptEventModule(int, int) override { Unused("GetScriptEventModule"); }
  platform::automation::Ref<IXMLContext2> GetXMLGramCache() override { Unused("GetXMLGramCache"); }
  int GetDispatchAdapterIndex() override { Unused("GetDispatchAdapterIndex"); }
  TWideStrings& GetXMLCollectionEvents() override { Unused("GetXMLCollectionEvents"); }
  void InitializeDispatchShared() override { Unused("InitializeDispatchShared"); }
  void Initialize(IXMLRequest2*, const IXMLCursor::Ref&, const IXMLCursor::Ref&) override {
    Unused("Initialize");
  }
  void InitializeExtModule(IXMLRequest2*, TComponent*) override { Unused("InitializeExtModule"); }
  void ResetScripts() override { Unused("ResetScripts"); }
  // Works with GetDispatchAdapterIndex and GetDispatchAdapter, which a double overrides along with
  // it. In TCollectionDouble, a call that starts at index 2 and takes two adapters moves the index
  // to 4; releasing from 2 clears the targets in slots 2 and 3 and sets the index back to 2.
  void ReleaseDispatchAdapters(int) override { Unused("ReleaseDispatchAdapters"); }
  void SetNeedToInitialize(bool) override { Unused("SetNeedToInitialize"); }
  void SetNeedToInitializeDataSources(bool) override { Unused("SetNeedToInitializeDataSources"); }
  void SetNeedToInitializeModules(bool) override { Unused("SetNeedToInitializeModules"); }

 private:
  // Without noreturn, compilers would warn about each non-void operation that ends without a
  // return. Being private, it can't be called from a double, which refuses an operation by not
  // overriding it.
  [[noreturn]] static void Unused(const char* operation) {
    // The name is a literal typed at each call, so renaming an operation means changing its string
    // too. Pivot, for example, gives "TCollectionDouble - Pivot is not part of these tests"; the
    // prefix is the same whichever class derives from this one.
    throw Exception(std::string("TCollectionDouble - ") + operation +
                    " is not part of these tests");
  }
};

}  // namespace zolt::testsupport
