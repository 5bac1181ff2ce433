#pragma once
// TXMLApplication: the one application object of the framework. Every request-level operation of
// the server is a method of it, and every other part reaches it through the process-wide global
// XMLApplication, which the host's start-up creates and fills before the first request and
// clears at shut-down.
//
// After start-up the application's documents and maps are only read by requests; what changes
// while requests run (message file, caches, registries) is guarded where it is kept.

#include <cstdint>
#include <string>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "platform/automation/Ref.h"

namespace zolt {

class TXMLApplication {
 public:
  TXMLApplication();
  TXMLApplication(const TXMLApplication&) = delete;
  TXMLApplication& operator=(const TXMLApplication&) = delete;
  ~TXMLApplication();

  // The application's init parameters (ZOLT_* settings).
  IXMLContext2* GetInitParams() const { return InitParams.get(); }
  // The application-wide values, last fall-back of every request context.
  IXMLContext2* GetGlobalParams() const { return GlobalParams.get(); }
  // The Aliases document: appended to service output and last source of {$Name} macros.
  IXMLCursor* GetAliases() const { return Aliases.get(); }
  // The main configuration document (DataSources and the rest).
  IXMLCursor* GetConfigDocument() const { return ConfigDocument.get(); }
  // The application's base folder, with a trailing '/'.
  const std::string& GetRootPath() const { return RootPath; }
  // The file name of the application's program.
  const std::string& GetDLLFileName() const { return DLLFileName; }

  platform::automation::Ref<IXMLCursor> Aliases;
  std::string DLLFileName;
  std::string RootPath;
  bool Initialized = false;
  platform::automation::Ref<IXMLCursor> ConfigDocument;
  platform::automation::Ref<IXMLContext2> GlobalParams;
  platform::automation::Ref<IXMLContext2> InitParams;
  std::string MessageFileName;
};

// The application of this process; none before start-up and after shut-down.
extern TXMLApplication* XMLApplication;

}  // namespace zolt
