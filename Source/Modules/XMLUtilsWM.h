#pragma once
// TXMLUtilsWM: the utilities module every application gets. Its public actions give calendar
// data for date pickers (ZOLT_Calendar, ZOLT_PopupCalendar), an MD5 hash with an optional
// challenge (ZOLT_HashString, a client utility that stays MD5), new ids of the id generator
// (ZOLT_GetNewID), the client's user agent, a file of the data folder (ZOLT_SendFile), stored
// uploads and the page watching an upload (ZOLT_UploadFile, ZOLT_UploadProgress), an emptied
// session document (ZOLT_ResetSession) and re-initialisation (ZOLT_SetNeedToInitialize).
// XMLUtilsWMReplay.cpp adds the recording and replay of a browser session for testers.
//
// Settings (InitParams, a switch is on only when "1"): ZOLT_AllowSendFile, ZOLT_SendFilePreload,
// ZOLT_DefaultDataDir, ZOLT_AllowFileUpload, ZOLT_FileUploadDir, ZOLT_FileUploadCreateUserDir,
// ZOLT_UploadWait, ZOLT_Design, ZOLT_AllowReplaySession.
//
// Refusals are request errors (IXMLRequest::RaiseError) at "TXMLUtilsWM.<action>":
// ERR_GENERATOR_STEP_NOT_ALLOWED (a step below 0 or above 1,000,000), ERR_SEND_FILE_NOT_ALLOWED
// (switch off, or a file that resolves outside the data folder or inside the recordings),
// ERR_RELATIVE_PATH_NOT_ALLOWED (a name that climbs or is no single name),
// ERR_FILE_UPLOAD_NOT_ALLOWED, ERR_NOT_LOGGED_IN (an upload of an anonymous caller),
// ERR_UPLOADED_FILE_ALREADY_EXISTS (an upload never replaces a file), REQUEST_KILLED, and the
// recording codes listed in XMLUtilsWMReplay.cpp.
//
// Threads: a module instance serves its collection's one request at a time. The upload
// progress page meets the uploading request only through the application's upload registry
// and the record's FinishEvent. Recording (RecordRequest) runs on the host's request threads and
// serialises the numbering of a recording's files under one process-wide lock.

#include <atomic>
#include <string>
#include <string_view>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"

namespace zolt {

class TXMLInstruction;

class TXMLUtilsWM : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  void ZOLT_CalendarBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                  bool& Skip);
  void ZOLT_PopupCalendarBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                       bool& Skip);
  void ZOLT_HashStringBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                    bool& Skip);
  void ZOLT_GetNewIDBeforeXMLService(IXMLService* XMLService, bool& Handled);
  void ZOLT_SendFileBeforeXMLService(IXMLService* XMLService, bool& Handled);
  void ZOLT_UploadFileBeforeXMLService(IXMLService* Sender, TBeforeXMLServiceEventArgs* e);
  void ZOLT_UploadProgressBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc,
                                        bool& Skip);
  void ZOLT_GetUserAgentBeforeXMLService(IXMLService* Sender, TBeforeXMLServiceEventArgs* e);
  void ZOLT_ResetSessionBeforeXMLGram(IXMLGram* Sender, TBeforeXMLGramEventArgs* e);
  void ZOLT_SetNeedToInitializeBeforeXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                             TDocument OutputDoc, bool& Skip);
  // Recording and replay (XMLUtilsWMReplay.cpp).
  void ZOLT_StartReplaySessionBeforeXMLService(IXMLService* Sender, TBeforeXMLServiceEventArgs* e);
  void ZOLT_StopReplaySessionBeforeXMLService(IXMLService* Sender, TBeforeXMLServiceEventArgs* e);
  void ZOLT_ReplaySessionBeforeXMLGram(IXMLGram* Sender, TBeforeXMLGramEventArgs* e);

  // The waiting half of the upload progress page: registers a record holding Progress and
  // Request under context ZOLT_RequestID, tries ZOLT_UploadWait / 100 times (1000 ms when not a
  // number) every 100 ms to meet the upload, then waits for its FinishEvent in steps of 1 s.
  // Not met in time, the context shows a finished upload (ContentLength, ContentLengthKB,
  // BytesSentKB "1", ZOLT_Progress.Current "0"). The record is withdrawn in every case. At most
  // half of the pool's collections (one at least) wait so at once: a page beyond them raises
  // EZOLTExit "WAIT_TIMEOUT" (answered 503) before it waits.
  void WaitUploadProgress(IXMLRequest2& Request, IXMLContext& Context, TXMLInstruction* Progress);

  // One recorded request dispatched again: loaded from FileName into a request without server
  // objects, its ZOLT_ReplaySessionID emptied so it is not recorded again, and dispatched as
  // Action on the current thread through ReplayDispatch.
  void ReplayRequest(const std::string& Action, const std::string& FileName);

  // The setting name of the application (the request's InitParams, else the application's).
  std::string InitParam(std::string_view name) const;
};

namespace XMLUtilsWM {

// How a replayed request reaches the application's dispatch (the request, its action): by
// default TXMLApplication::DispatchRequest of XMLApplication; tests put their own in its place.
// Without an application a replay fails with "TXMLUtilsWM.ReplayRequest - No request dispatch".
using TReplayDispatch = void (*)(IXMLRequest2* request, std::string_view action);
void DispatchThroughApplication(IXMLRequest2* request, std::string_view action);
inline std::atomic<TReplayDispatch> ReplayDispatch{&DispatchThroughApplication};

// Whether a name from a request can stand as one file or folder name: no '\', '/', ':' and not
// "..", so whatever is built from it stays inside its folder.
bool IsSingleName(std::string_view name);

// The data folder: InitParams ZOLT_DefaultDataDir (of initParams, else of the application),
// a relative one counted from the application's root, whatever the working folder.
std::string DataFolder(IXMLContext* initParams);
// The recording root: <data folder>/ReplaySessions.
std::string RecordingRoot(IXMLContext* initParams);

// The host's part of a recording, called for every request before it is dispatched: with
// ZOLT_AllowReplaySession "1" and a cookie ZOLT_ReplaySessionID holding the key that
// ZOLT_StartReplaySession gave this client (and ZOLT_StopReplaySession has not withdrawn), the
// recording's folder under the recording root is created when missing (0700), the request gets
// the next file name NNNN.xml of that recording, counted in memory (context
// ZOLT_ReplaySessionID, the folder's name, and ZOLT_ReplaySessionFileName set), its document
// is saved there (0600) with secret values shown as "...", and the line Action=NNNN.xml CR LF
// is appended to Session.log (UTF-16LE after FF FE, 0600). Returns the file name; empty when
// nothing is recorded. Write failures raise.
std::string RecordRequest(IXMLRequest2& request, IXMLContext* initParams);

}  // namespace XMLUtilsWM

// Registers TXMLUtilsWM with the application's module classes (once).
void RegisterXMLUtilsWM();

}  // namespace zolt
