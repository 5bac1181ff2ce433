// The application object itself: its fields, its own interface and the re-initialisation flag.

#include "Source/Server/App/XMLApp.h"

#include "Source/Core/XMLDispatch.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Server/App/XMLAppReservedNames.h"

namespace zolt {

// Builds and ends the application object and gives scripts a separate interface object that passes
// their calls on to it. The constructor hands that object a pointer to the application, the
// destructor clears it, and in between its getters reach the application through App.
// SetNeedToInitialize, called directly or through the interface, carries a re-initialisation
// request to the collections of all pools.
TXMLApplication* XMLApplication = nullptr;

namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// Taken during static initialisation, so another unit's static initialiser must not rely on it: it
// may run earlier.
const platform::os::TDateTime startTime = platform::os::SystemClock().Now();

}  // namespace

platform::os::TDateTime XMLApp::ApplicationStartTime() { return startTime; }

// The application's own interface: forwards to the application while it lives. Scripts and
// event handlers may keep a reference longer than the application, so the application detaches
// it when it goes.
class TXMLApplication::TApplicationInterface
    : public platform::automation::TInterfacedObject<IXMLApplication> {
 public:
  explicit TApplicationInterface(TXMLApplication* application) : application_(application) {}
  void Detach() noexcept { application_.store(nullptr); }

  Ref<IXMLContext2> GetInitParams() override { return App().InitParams; }
  Ref<IXMLContext2> GetGlobalParams() override { return App().GlobalParams; }
  std::string GetRootPath() override { return App().RootPath; }
  std::string GetDLLFileName() override { return App().DLLFileName; }
  Ref<IXMLCursor> GetAliases() override { return App().Aliases; }
  Ref<IXMLCursor> GetConfigDocument() override { return App().ConfigDocument; }
  void SetNeedToInitialize(bool value) override { App().SetNeedToInitialize(value); }

  std::optional<platform::automation::TDispatchMember> FindMember(
      std::string_view name) const override {
    // The table needs no application, so names can still be looked up after Detach; calling a
    // method then raises through App.
    return Table().FindMember(name);
  }
  std::vector<platform::automation::TDispatchMember> Members() const override {
    return Table().Members();
  }
  platform::automation::TVariant Invoke(
      std::string_view name, platform::automation::TInvokeKind kind,
      const std::vector<platform::automation::TVariant>& args) override {
    return Table().Invoke(*this, name, kind, args);
  }

 private:
  TXMLApplication& App() const {
    TXMLApplication* application = application_.load();
    if (application == nullptr) throw Exception("TXMLApplication - the application has been freed");
    return *application;
  }

  static const XMLDispatch::TDispatchTable<IXMLApplication>& Table() {
#define M(Name) XMLDispatch::Bind<&IXMLApplication::Name>(#Name)
    // Built on first use and shared by all instances, since Invoke passes the object in. M takes
    // the script name from the method's own name, so renaming a method changes what scripts must
    // call.
    static const XMLDispatch::TDispatchTable<IXMLApplication> table(
        "IXMLApplication", {M(GetInitParams), M(GetGlobalParams), M(GetRootPath), M(GetDLLFileName),
                            M(GetAliases), M(GetConfigDocument), M(SetNeedToInitialize)});
#undef M
    return table;
  }

  std::atomic<TXMLApplication*> application_;
};

// The interface object only stores the pointer here; its constructor must not call the
// application, whose members are not all built yet.
TXMLApplication::TXMLApplication()
    : Aliases(MakeRef<TXMLCursor>()),
      ConfigDocument(MakeRef<TXMLCursor>()),
      GlobalParams(MakeRef<TXMLHashMap>()),
      InitParams(MakeRef<TXMLHashMap>()),
      PoolsDocument(MakeRef<TXMLCursor>()),
      SharedDocumentCacheMap(MakeRef<TXMLHashMap>()),
      XMLModules(MakeRef<TXMLCursor>()),
      SystemTables(MakeRef<TXMLCursor>()),
      ownInterface_(MakeRef<TApplicationInterface>(this)),
      actionPools_(MakeRef<TXMLHashMap>()) {}

TXMLApplication::~TXMLApplication() {
  // Comes first, so that later calls through kept references raise instead of reaching members
  // that are being destroyed.
  ownInterface_->Detach();
  // Free, so that each component runs its destruction code as every owned component does.
  for (auto& [key, component] : applicationEvents_) TComponent::Free(component.release());
}

// The pointer is borrowed; a caller that keeps it beyond the application needs a reference of its
// own.
IXMLApplication* TXMLApplication::GetInterface() const { return ownInterface_.get(); }

std::set<std::string> TXMLApplication::DataSourceSwitches() const {
  // Held for the whole read; the result is a set of its own, so the caller needs no lock to use
  // it.
  const std::lock_guard<std::mutex> hold(configLock_);
  return XMLApp::DataSourceSwitches(ConfigDocument.get());
}

void TXMLApplication::SetNeedToInitialize(bool value) {
  try {
    if (!value) {
      // Clearing is all false asks for; a clear flag stays clear.
      NeedToInitialize = false;
      return;
    }
    NeedToInitialize = true;
    for (const auto& pool : Pools) {
      // One pool's lock at a time: its list must not change while it is walked, and the other
      // pools are not held up meanwhile.
      const std::lock_guard<std::mutex> hold(pool->Lock);
      for (const auto& collection : pool->Collections) collection->SetNeedToInitialize(true);
    }
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.SetNeedToInitialize");
  }
}

}  // namespace zolt
