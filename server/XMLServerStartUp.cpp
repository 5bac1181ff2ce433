#include "server/XMLServerStartUp.h"

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "Source/Core/RequestList.h"
#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLThread.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Modules/ModuleSet.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Collection/ZOLTGenID.h"
#include "platform/ado/ConnectionString.h"
#include "platform/os/AsciiCase.h"
#include "server/XMLServerRequest.h"
#include "server/XMLServerUploads.h"

namespace zolt::XMLServer {

using platform::automation::MakeRef;
using platform::automation::Ref;

std::string BuiltInXMLFolder(const std::string& modulesFolder, const std::string& moduleName) {
  const std::string_view name = ModuleSet::FolderOf(moduleName);
  if (modulesFolder.empty() || name.empty()) return {};
  const std::string folder = (std::filesystem::path(modulesFolder) / name / "XML").string();
  std::error_code ignored;
  return std::filesystem::is_directory(folder, ignored) ? folder : std::string();
}

void GiveBuiltInModulesTheirFolders(TXMLApplication& app, const std::string& modulesFolder) {
  for (const TModuleClassItem& item : TXMLApplication::ModuleClasses()) {
    const std::string moduleName = XMLApp::ModuleNameOf(item);
    const std::string folder = BuiltInXMLFolder(modulesFolder, moduleName);
    if (folder.empty()) continue;
    if (!app.XMLModules) app.XMLModules = MakeRef<TXMLCursor>();
    if (const IXMLCursor::Ref element =
            app.XMLModules->Document()
                ? XMLApp::FindByName(*app.XMLModules, ".//XMLModule", moduleName)
                : nullptr) {
      if (element->GetValue("XMLPath").empty()) element->SetValue("XMLPath", folder);
      continue;
    }
    // A module class without an element is made in every pool: the element added here lists
    // them all, since one without Pools would keep the module to the default pools.
    IXMLCursor::Ref root = app.XMLModules;
    if (!root->Document()) root = root->AppendChild("XMLModules", "");
    const IXMLCursor::Ref element = root->AppendChild("XMLModule", "");
    element->SetValue("Name", moduleName);
    element->SetValue("XMLPath", folder);
    const IXMLCursor::Ref pools = element->AppendChild("Pools", "");
    for (const auto& pool : app.Pools) pools->AppendChild("Pool", "")->SetValue("Name", pool->Name);
  }
}

void ResolveDatabaseFiles(TXMLApplication& app) {
  if (!app.ConfigDocument || !app.ConfigDocument->Document()) return;
  const IXMLCursor::Ref sources = app.ConfigDocument->Select("DataSource");
  for (sources->First(); !sources->Eof(); sources->Next()) {
    // As the ADO driver reads them: the connection string is ConnectionString, else SERVER
    // NAME, and a Provider key stands over the string's own provider.
    const IXMLCursor::Ref params = sources->Select("Params/Param");
    // Leaves params on the first Param of that name; false when there is none.
    const auto find = [&](std::string_view name) {
      for (params->First(); !params->Eof(); params->Next())
        if (platform::os::SameAsciiText(params->GetValue("Name"), name)) return true;
      return false;
    };
    const auto value = [&](std::string_view name) {
      return find(name) ? params->GetValue("Value") : std::string();
    };
    const std::string providerKey = value("Provider");
    if (!find(value("ConnectionString").empty() ? "SERVER NAME" : "ConnectionString")) continue;
    std::vector<platform::ado::ConnectionStringItem> items =
        platform::ado::ParseConnectionString(params->GetValue("Value"));
    const std::string provider =
        providerKey.empty() ? platform::ado::ConnectionStringValue(items, "Provider") : providerKey;
    if (!platform::os::SameAsciiText(provider, "SQLite3")) continue;
    bool changed = false;
    for (auto& item : items)
      if (platform::os::SameAsciiText(item.Key, "Database") && !item.Value.empty() &&
          item.Value.front() != '/' && item.Value.front() != ':') {
        item.Value = XMLUtils::ExpandPath(item.Value, app.RootPath);
        changed = true;
      }
    if (changed) params->SetValue("Value", platform::ado::ComposeConnectionString(items));
  }
}

namespace {

// The trace log's fields first, the switches last, so that no line is written before the log
// knows its folder and filters.
void ApplyTraceSettings(const TTraceSettings& settings, TTraceLog& log) {
  log.Folder = settings.Folder;
  log.DefaultEnabled = settings.DefaultEnabled;
  for (const TTraceFilter& filter : settings.Filters)
    log.Filters[filter.Level - 1]->SetValue(filter.Category, filter.Traced ? "1" : "0");
  TraceErrorOn = settings.ErrorOn;
  TraceWarningOn = settings.WarningOn;
  TraceInfoOn = settings.InfoOn;
  TraceDetailOn = settings.DetailOn;
  TraceOn = settings.On;
}

// Writes out and empties the debug file store; a text that cannot be written is traced and
// kept for the next time.
void WriteDebugFiles() noexcept {
  try {
    if (TDebugFiles* files = DebugFiles.load()) files->Flush();
  } catch (const std::exception& e) {
    try {
      if (TraceErrorOn)
        TraceError(TraceLog.load(), nullptr, "XMLServer",
                   std::string("WriteDebugFiles - ") + e.what());
    } catch (...) {
    }
  }
}

}  // namespace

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
    WriteDebugFiles();
    CultureDoc = nullptr;
    LanguageDoc = nullptr;
    // Tracing stops with the host.
    ApplyTraceSettings({}, trace_);
    DebugFiles.store(nullptr);
    TraceLog.store(nullptr);
    ThreadList.store(nullptr);
    RequestList.store(nullptr);
  }

  TTraceLog& Trace() { return trace_; }

  // The culture and language documents of the settings, published before the first request
  // (each stays none without its setting). A file that is missing or does not parse fails the
  // start.
  static void LoadCultureDocuments(const TServerSettings& settings) {
    const auto load = [](const std::string& file, const char* what) {
      if (file.empty()) return Ref<IXMLCursor>();
      if (!XMLUtils::FileExists(file))
        throw Exception(std::string("Cannot find the ") + what + " document " + file);
      auto document = platform::automation::MakeRef<TXMLCursor>();
      document->Load(file);
      return Ref<IXMLCursor>(document);
    };
    CultureDoc = load(settings.CultureFile, "culture");
    LanguageDoc = load(settings.LanguageFile, "language");
  }

 private:
  TRequestList requests_;
  TThreadList threads_;
  TTraceLog trace_;
  TDebugFiles debugFiles_;
};

TXMLServerHost::TXMLServerHost(std::string programFileName, std::string configFileName)
    : programFileName_(std::move(programFileName)), configFileName_(std::move(configFileName)) {
  xmppServer_.CreateClientList();
}

TXMLServerHost::~TXMLServerHost() { Stop(); }

unsigned TXMLServerHost::Port() const { return server_ ? server_->Port() : 0; }

void TXMLServerHost::Start() {
  try {
    XMLUtils::StartClock();
    globals_ = std::make_unique<TGlobals>();
    // The instruction and module-class registries are the process's: registered once, whatever
    // the host's count.
    static std::once_flag registered;
    std::call_once(registered, [] { ModuleSet::RegisterModuleClasses(); });

    application_ = std::make_unique<TXMLApplication>();
    XMLApplication = application_.get();
    TXMLApplication& app = *application_;
    app.LoadConfiguration(programFileName_, configFileName_);
    ResolveDatabaseFiles(app);
    settings_ = ReadServerSettings(*app.SystemTables, app.RootPath);
    ApplyTraceSettings(settings_.Trace, globals_->Trace());
    TGlobals::LoadCultureDocuments(settings_);
    DetectProxyOn = settings_.DetectProxy;
    // The application's own setting names its users; the host's is the default.
    const std::string securityFile =
        app.InitParams ? app.InitParams->GetValue("ZOLT_SecurityFile") : std::string();
    app.SecurityFileName = securityFile.empty() ? settings_.SecurityFile
                                                : XMLUtils::ExpandPath(securityFile, app.RootPath);
    app.SecurityLockTimeout = std::chrono::seconds(settings_.SecurityLockTimeout);
    app.ByPassFileName = settings_.ByPassFile;
    app.ProfilesFileName = settings_.ProfilesFile;
    app.ProfileDefaultsFileName = settings_.ProfileDefaultsFile;
    app.ErrorLogBytesPerDay = settings_.ErrorLogBytesPerDay;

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
    options.ConnectionLimit = settings_.ConnectionLimit;
    options.ConnectionsPerAddress = settings_.ConnectionsPerAddress;
    options.HeaderTimeout = settings_.HeaderTimeout;
    options.BodyTimeout = settings_.BodyTimeout;
    options.MinBodyBytesPerSecond = settings_.MinBodyBytesPerSecond;
    options.UploadDir = settings_.UploadDir;
    options.ReverseDNS = settings_.ReverseDNS;
    options.OnError = [](std::string_view message) {
      TraceError(TraceLog.load(), nullptr, "XMLServer", message);
    };
    options.OnRequestBegin = [this](const platform::host::THttpWebRequest& request) {
      BeginUpload(*application_, request);
    };
    options.OnRequestEnd = [this](const platform::host::THttpWebRequest& request) {
      EndUpload(*application_, request);
    };
    options.OnRequestBody = [this](const platform::host::THttpWebRequest& request, bool complete) {
      UploadRead(*application_, request, complete);
    };
    const std::set<std::string> switches = XMLApp::DataSourceSwitches(app.ConfigDocument.get());
    server_ = std::make_unique<platform::host::THttpServer>(
        options, [this, switches](const Ref<platform::host::THttpWebRequest>& request,
                                  const Ref<platform::host::THttpWebResponse>& response) {
          // The debugger's and the profiler's texts go to their files as each request ends
          // (a failed one's too), so that the store never grows with the requests served.
          struct TWriteDebugFiles {
            ~TWriteDebugFiles() { WriteDebugFiles(); }
          } writeDebugFiles;
          HandleRequest(*application_, settings_, switches, xmppServer_, request, response);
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
  generator.RemoteTimeout = std::chrono::seconds(settings_.GeneratorTimeout);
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
  GiveBuiltInModulesTheirFolders(app, settings_.ModulesFolder);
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
  // The requests the server finishes must not stay held by a suspended collection.
  if (application_) application_->BeginStop();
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
