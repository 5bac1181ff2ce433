#pragma once
// The server program's start-up and shut-down: TXMLServerHost makes the process's application
// object from the main configuration file and serves it over HTTP.
//
// Start, in this order: the framework clock and the process-wide registries (request list,
// thread list, trace log, debug file store); the instruction set; the configuration
// (TXMLApplication::LoadConfiguration) and the Server section (XMLServerSettings.h), whose trace
// settings fill the trace log and then set the trace switches; the culture and language
// documents (CultureFile, LanguageFile) that dates and numbers are formatted by; the security,
// by-pass and profile file names; the pools (one per Pool element, or "User", "Async" and
// "ZOLTAdm" when there is none, the Pools document staying empty) each with its Collections;
// the id generator (GeneratorFile, else GeneratorURL; none without either); the asynchronous
// thread over AsyncFolder, resumed so that requests queued before a stop run again; Initialized;
// then the HTTP server.
//
// The built-in modules (ModuleSet) are registered with the module classes, so every collection
// gets them by the module registry's rules: an XMLModule element of the module's name (its
// Pools) says where it is made, and a module without one is made in every pool. A built-in
// module whose folder <ModulesFolder>/<its folder>/XML exists (ModuleSet::FolderOf) gets it as
// its XMLPath when its element names none; one without an element gets an element naming that
// folder and every pool. Workers default to twice the collections of all pools, and fewer than
// the collections are refused.
//
// Stop: suspended collections let their requests go on (TXMLApplication::BeginStop), the HTTP
// server stops accepting and finishes the requests it holds, then the asynchronous thread
// ends, the collections are freed with the application, and the globals (the culture
// documents among them) are cleared. A failed Start leaves nothing running; what it built is
// freed by Stop or the destructor.
//
// One host per process (it publishes XMLApplication and ZOLTGenerator). Start and Stop are
// called by one thread.

#include <memory>
#include <string>

#include "Source/Net/XMLXMPP.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "platform/host/HttpServer.h"
#include "server/XMLServerSettings.h"

namespace zolt::XMLServer {

// A SQLite database (a data source whose Provider key, else the Provider of its connection
// string, is SQLite3) named by a relative Database lies in the configuration's folder, whatever
// the working folder: the name becomes the full path in app's ConfigDocument (in memory).
void ResolveDatabaseFiles(TXMLApplication& app);

// The XML folder of the built-in module moduleName below modulesFolder (rules above); empty
// when there is none.
std::string BuiltInXMLFolder(const std::string& modulesFolder, const std::string& moduleName);
// Gives the registered module classes their XML folders in app's XMLModules (rules above); the
// pools must exist.
void GiveBuiltInModulesTheirFolders(TXMLApplication& app, const std::string& modulesFolder);

class TXMLServerHost {
 public:
  // programFileName: the program's own file (its folder is searched for the configuration);
  // configFileName: the file given with --config, empty for the search.
  TXMLServerHost(std::string programFileName, std::string configFileName);
  ~TXMLServerHost();
  TXMLServerHost(const TXMLServerHost&) = delete;
  TXMLServerHost& operator=(const TXMLServerHost&) = delete;

  // Errors are raised under "TXMLServerHost.Start - ".
  void Start();
  void Stop();

  // The port listened on; 0 before Start.
  unsigned Port() const;
  // The chat push's server that every request context carries (XMLServerRequest.h). Nothing here
  // accepts XMPP connections: its client list stays empty unless one is added to it.
  TXMLXMPPServer& XMPPServer() { return xmppServer_; }
  const TServerSettings& Settings() const { return settings_; }
  TXMLApplication& Application() { return *application_; }

 private:
  class TGlobals;

  void CreatePoolsAndCollections();
  void StartGenerator();
  unsigned CollectionCount() const;

  std::string programFileName_;
  std::string configFileName_;
  TServerSettings settings_;
  std::unique_ptr<TGlobals> globals_;
  TXMLXMPPServer xmppServer_;
  std::unique_ptr<TXMLApplication> application_;
  platform::automation::Ref<IZOLTGenerator> generator_;
  std::unique_ptr<platform::host::THttpServer> server_;
};

}  // namespace zolt::XMLServer
