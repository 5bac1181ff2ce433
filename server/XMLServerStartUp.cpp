#include "server/XMLServerStartUp.h"

#include <mutex>

#include "Source/Core/RequestList.h"
#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLThread.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Instructions/InstructionSet.h"
#include "Source/Modules/XMLAdm/XMLAdm.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Collection/ZOLTGenID.h"
#include "server/XMLServerRequest.h"

namespace zolt::XMLServer {

using platform::automation::MakeRef;
using platform::automation::Ref;

// The process-wide registries of the framework, published while the host lives.
class TXMLServerHost::TGlobals {
 public:
  TGlobals() {
    RequestList.store(&requests_);
    ThreadList.store(&threads_);
    TraceLog.store(&trace_);
    DebugFiles.store(&debugFiles_);
  }
  ~TGlobals() {
    DebugFiles.store(nullptr);
    TraceLog.store(nullptr);
    ThreadList.store(nullptr);
    RequestList.store(nullptr);
  }

 private:
  TRequestList requests_;
  TThreadList threads_;
  TTraceLog trace_;
  TDebugFiles debugFiles_;
};

TXMLServerHost::TXMLServerHost(std::string programFileName, std::string configFileName)
    : programFileName_(std::move(programFileName)), configFileName_(std::move(configFileName)) {}

TXMLServerHost::~TXMLServerHost() { Stop(); }

unsigned TXMLServerHost::Port() const { return server_ ? server_->Port() : 0; }

void TXMLServerHost::Start() {
  try {
    XMLUtils::StartClock();
    globals_ = std::make_unique<TGlobals>();
    // The instruction and module registries are the process's: registered once, whatever the
    // host's count. The administration console is built in.
    static std::once_flag registered;
    std::call_once(registered, [] {
      InstructionSet::RegisterInstructionClasses();
      RegisterXMLAdm();
    });

    application_ = std::make_unique<TXMLApplication>();
    XMLApplication = application_.get();
    TXMLApplication& app = *application_;
    app.LoadConfiguration(programFileName_, configFileName_);
    settings_ = ReadServerSettings(*app.SystemTables, app.RootPath);
    app.SecurityFileName = settings_.SecurityFile;
    app.ByPassFileName = settings_.ByPassFile;
    app.ProfilesFileName = settings_.ProfilesFile;
    app.ProfileDefaultsFileName = settings_.ProfileDefaultsFile;

    StartGenerator();
    CreatePoolsAndCollections();
    app.AsyncThread = std::make_unique<TXMLAsyncThread>(app, settings_.AsyncFolder);
    app.Initialized = true;
    // Requests queued before the last stop run now.
    app.AsyncThread->Resume();

    const unsigned collections = CollectionCount();
    platform::host::THttpServerOptions options;
    options.Address = settings_.Address;
    options.Port = settings_.Port;
    options.IOThreads = settings_.IOThreads;
    options.Workers =
        settings_.Workers == 0 ? platform::host::DefaultWorkers(collections) : settings_.Workers;
    platform::host::CheckWorkers(options.Workers, collections);
    options.MaxRequestBytes = settings_.MaxRequestBytes;
    options.RequestTimeout = settings_.RequestTimeout;
    options.UploadDir = settings_.UploadDir;
    options.ReverseDNS = settings_.ReverseDNS;
    options.OnError = [](std::string_view message) {
      TraceError(TraceLog.load(), nullptr, "XMLServer", message);
    };
    const std::set<std::string> switches = XMLApp::DataSourceSwitches(app.ConfigDocument.get());
    server_ = std::make_unique<platform::host::THttpServer>(
        options, [this, switches](const Ref<platform::host::TMHDWebRequest>& request,
                                  const Ref<platform::host::TMHDWebResponse>& response) {
          HandleRequest(*application_, settings_, switches, request, response);
        });
    server_->Start();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLServerHost.Start");
  }
}

void TXMLServerHost::StartGenerator() {
  TZOLTGeneratorSettings generator;
  generator.FileName = settings_.GeneratorFile;
  generator.RemoteURL = settings_.GeneratorURL;
  generator.MemoryCounters = settings_.MemoryCounters;
  generator.Enabled = !generator.FileName.empty() || !generator.RemoteURL.empty();
  if (!generator.Enabled) return;
  const Ref<TZOLTGenerator> made = MakeRef<TZOLTGenerator>(std::move(generator));
  generator_ = made;
  ZOLTGenerator.store(made.get());
}

void TXMLServerHost::CreatePoolsAndCollections() {
  TXMLApplication& app = *application_;
  std::vector<unsigned> counts;
  const IXMLCursor::Ref pools = app.PoolsDocument->Select("Pool");
  if (pools && pools->Count() > 0) {
    app.CreatePools();
    for (pools->First(); !pools->Eof(); pools->Next()) counts.push_back(PoolCollections(*pools));
  } else {
    // The Pools document stays empty, so the rules for an application without Pool elements
    // hold for these.
    for (const char* name : {"User", "Async", "ZOLTAdm"}) {
      app.AddPool(name);
      counts.push_back(kDefaultCollections);
    }
  }
  const Ref<TXMLRequest> request = MakeRef<TXMLRequest>(nullptr, nullptr);
  request->SetInitParams(app.InitParams.get());
  if (auto* context = dynamic_cast<IXMLContext3*>(request->Context().get()))
    context->SetGlobalParams(app.GlobalParams.get());
  for (size_t i = 0; i < app.Pools.size(); ++i) {
    TXMLCollectionPool& pool = *app.Pools[i];
    for (unsigned n = 0; n < counts[i]; ++n)
      app.AddXMLCollection(pool, app.CreateNewXMLCollection(request.get(), pool.Name, pool));
  }
}

unsigned TXMLServerHost::CollectionCount() const {
  unsigned count = 0;
  for (const auto& pool : application_->Pools) count += static_cast<unsigned>(pool->Count());
  return count;
}

void TXMLServerHost::Stop() {
  if (server_) server_->Stop();
  server_.reset();
  if (application_ && application_->AsyncThread) application_->AsyncThread->Stop();
  if (XMLApplication == application_.get()) XMLApplication = nullptr;
  application_.reset();
  if (generator_) ZOLTGenerator.store(nullptr);
  generator_ = nullptr;
  globals_.reset();
}

}  // namespace zolt::XMLServer
