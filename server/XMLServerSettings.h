#pragma once
// The server program's own settings: the Server section of the main configuration file
// (its elements are the table in XMLServerSettings.cpp, described in docs/settings.md) and the
// Collections count of each Pool element. File and folder names count from the application's
// root folder; a missing element keeps its default. A number that is not a whole number in range
// raises "XMLServer.Settings - Server/<Name>: '<text>' is not a valid number". The section's
// trace settings fill the trace log (TTraceSettings).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/XMLCursor.h"

namespace zolt::XMLServer {

// The trace log's switches and fields: TraceOn, TraceErrorOn, TraceWarningOn, TraceInfoOn,
// TraceDetailOn (all off unless "1"), TraceDefaultEnabled (on unless "0"), TraceFolder ("Trace"
// below the root folder) and TraceFilters/Filter elements (Level 1 to 4, Category, Traced "1" or
// "0"); a filter outside these rules raises "XMLServer.Settings - Server/TraceFilters/Filter: ...".
struct TTraceFilter {
  int Level = 0;
  std::string Category;
  bool Traced = false;
};
struct TTraceSettings {
  bool On = false, ErrorOn = false, WarningOn = false, InfoOn = false, DetailOn = false;
  bool DefaultEnabled = true;
  std::string Folder;
  std::vector<TTraceFilter> Filters;
};

struct TServerSettings {
  std::string Address = "127.0.0.1";
  unsigned Port = 8080;
  unsigned IOThreads = 1;  // threads beyond the workers; 0 is taken as 1
  unsigned Workers = 0;    // 0: twice the collections of all pools
  uint64_t MaxRequestBytes = 16 * 1024 * 1024;
  unsigned RequestTimeout = 30;  // seconds
  // What one client, or many, can hold (platform/host/HttpServer.h).
  unsigned ConnectionLimit = 1024;
  unsigned ConnectionsPerAddress = 256;  // 0: no share
  unsigned HeaderTimeout = 10;           // seconds; 0: no deadline
  unsigned BodyTimeout = 20;             // seconds; 0: no deadline
  unsigned MinBodyBytesPerSecond = 500;  // 0: no deadline for a body
  uint64_t ErrorLogBytesPerDay = 64 * 1024 * 1024;
  std::string UploadDir;  // empty: a private folder of the server's own
  bool ReverseDNS = false;
  std::string DefaultAction;
  std::string SecurityFile;
  std::string ByPassFile;
  std::string ProfilesFile;
  std::string ProfileDefaultsFile;
  // The culture and language documents that ZOLT_Culture and ZOLT_Language choose from;
  // none: the regional settings format every request.
  std::string CultureFile;
  std::string LanguageFile;
  std::string GeneratorFile;
  std::string GeneratorURL;
  unsigned GeneratorTimeout = 5;     // seconds a call of GeneratorURL waits for its answer
  unsigned SecurityLockTimeout = 5;  // seconds a change of the security file waits for another
  bool MemoryCounters = false;
  // "1": the program's HTTP clients take their proxy from the connection settings (DetectProxyOn).
  bool DetectProxy = false;
  std::string AsyncFolder;  // empty: "Async" below the root folder
  TTraceSettings Trace;
  // Where the built-in modules keep their XML folders (XMLServerStartUp.h); by default the
  // modules' folder of the source tree the program was built from.
  std::string ModulesFolder = ZOLT_BUILTIN_MODULES_DIR;
};

// The Collections a pool holds when its Pool element names none.
inline constexpr unsigned kDefaultCollections = 4;

// The settings of the configuration whose top element root stands on; rootPath ends with '/'.
TServerSettings ReadServerSettings(const IXMLCursor& root, const std::string& rootPath);

// The names of the section's elements that ReadServerSettings reads, in its order.
std::vector<std::string_view> ServerSettingNames();

// The Collections of a Pool element (kDefaultCollections when absent); the same number rule.
unsigned PoolCollections(const IXMLCursor& pool);

}  // namespace zolt::XMLServer
