#pragma once
// TXMLApplication: the one application object of the framework. Every request-level operation of
// the server is a method of it, and every other part reaches it through the process-wide global
// XMLApplication, which the host's start-up creates and fills before the first request and
// clears at shut-down.
//
// After start-up the application's documents and maps are only read by requests; what changes
// while requests run (message file, caches, registries) is guarded where it is kept.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "platform/automation/Ref.h"
#include "platform/os/Clock.h"

namespace zolt {

class IXMLRequest;
class IXMLRequest2;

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

  // --- Request log, trace file, macros and messages. Each may run on any number of threads.

  // With the init parameter ZOLT_LogRequest "1": the request's remote host, " Async" for an
  // asynchronous one, and with ZOLT_LogRequestParams "1" " name=value" for its first 21 HTTP
  // fields (then " Params[20+] not logged."), written through the trace log at level 3 under
  // category. Values are cut to 128 characters plus "..."; InputDoc, ZOLT_InputDoc and
  // password values show as "..."; control characters in names and values as '?', so a field
  // cannot forge a trace line.
  void LogRequest(IXMLRequest2* request, std::string_view category) const;

  // Appends "<short date> <short time> - message" CR LF, in Windows-1252, to Trace<name>.log in
  // the temporary folder (TEMP in any case, else TMPDIR, else /tmp), only when that file already
  // exists as a regular file of this process's user that group and others cannot use; it is
  // never created, and a link, FIFO, device or shared file gets nothing but one warning in the
  // trace log. A failing write raises EInOutError.
  void WriteTrace(std::string_view name, std::string_view message) const;

  // text with every {$Name} replaced by the context's value of Name (none: no context), else
  // the InitParams value, else the text the XPath Name selects in Aliases (empty when it
  // selects nothing or fails). Values are inserted as they are, never expanded again; a "{$"
  // without its "}" and everything else is copied unchanged. Never fails on a missing value.
  std::string ExpandParams(std::string_view text, IXMLContext* context) const;
  std::string DoExpandParams(std::string_view text, IXMLContext* context) const;

  // The text of message msgID in the language ZOLT_Language of context (ENGLISH when empty,
  // and when the language lacks it), from MessageFileName (reloaded when its age changes while
  // XMLCursor::CheckFileAgeOn is set), with its macros expanded; msgID itself when it is no
  // message id (letters, digits, '_' and '-'), when there is no file or when the file lacks
  // it. A file that cannot be loaded raises its error, logged to request with
  // "TXMLApplication.GetMessage". request and context may be null.
  std::string GetMessage(std::string_view msgID, IXMLRequest* request, IXMLContext* context);

  // --- The event map: one record per event signature that the configuration binds hooks to
  // (the collection runs the hooks). Filled before requests run, then only read.

  // The id of signature's record (from 1), 0 when the map has none; any letter case.
  int GetEventID(std::string_view signature) const;
  // Adds a record for signature unless it has one; returns its id.
  int AddEvent(std::string_view signature);

  platform::automation::Ref<IXMLCursor> Aliases;
  std::string DLLFileName;
  std::string RootPath;
  bool Initialized = false;
  platform::automation::Ref<IXMLCursor> ConfigDocument;
  platform::automation::Ref<IXMLContext2> GlobalParams;
  platform::automation::Ref<IXMLContext2> InitParams;
  std::string MessageFileName;
  // Dates the trace file's lines.
  const platform::os::Clock* WallClock = &platform::os::SystemClock();

 private:
  // The message document, loaded on demand, and the file age it was loaded at (0: never).
  // Swapped under the lock; a look-up keeps its own reference for as long as it reads.
  std::mutex messageLock_;
  // Signature -> record id (the entry's flags).
  platform::automation::Ref<IXMLContext2> events_;
  platform::automation::Ref<IXMLCursor> messageDocument_;
  int64_t messageFileAge_ = 0;
};

namespace XMLApp {

// The application's ExpandParams (only the context's values before there is an application).
std::string ExpandParams(std::string_view text, IXMLContext* context);
std::string DoExpandParams(std::string_view text, IXMLContext* context);
// The application's WriteTrace (with the system clock before there is an application).
void WriteTrace(std::string_view name, std::string_view message);

}  // namespace XMLApp

// The application of this process; none before start-up and after shut-down.
extern TXMLApplication* XMLApplication;

}  // namespace zolt
