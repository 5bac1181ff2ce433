// Recording and replay of a browser session: the three actions of the utilities module, the
// replay of one recorded request, and the host's part of a recording (the request files and
// Session.log). A recording lies in <data folder>/ReplaySessions/<session ID>/, readable by the
// server's user only; the values it keeps never include a password, a confirmation or a
// session key.
//
// Codes: ERR_CANNNOT_RECORD_REPLAY_SESSION_WITHOUT_ZOLT_DEBUG and
// ERR_CANNNOT_REPLAY_REPLAY_SESSION_WITHOUT_ZOLT_DEBUG (ZOLT_AllowReplaySession not "1"),
// ERR_RELATIVE_PATH_NOT_ALLOWED (a name that is no single name, a folder outside the root),
// ERR_MUST_STOP_REPLAY_SESSION_BEFORE_REPLAYING, ERR_NO_REPLAY_SESSION; starting and replaying
// outside design mode need the supervisor (the request's supervisor check).

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Modules/XMLUtilsWM.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "platform/os/CodePage.h"
#include "platform/os/Files.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

constexpr unsigned kFolderMode = 0700;

bool IsFolder(const std::string& path) {
  platform::os::FileInfo info;
  return platform::os::GetFileInfo(path, info) == 0 && info.IsFolder;
}

// The folder and its missing parents, private to the server's user.
void MakePrivateFolder(const std::string& folder) {
  if (platform::os::MakeFolders(folder, kFolderMode) != 0 && !IsFolder(folder))
    throw EInOutError("Cannot create folder " + folder);
  std::error_code ignored;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ignored);
}

// Outside design mode only the supervisor records or replays: a recording holds what every
// request of a client sent, and a replay acts again with those values.
void CheckRecordingRights(TXMLUtilsWM& module, IXMLRequest2& request) {
  if (module.InitParam("ZOLT_Design") != "1") request.CheckSupervisor();
}

// Every Name=Value list of a stored request with its secret values shown as "...".
void MaskRequestDocument(IXMLCursor& document) {
  for (const char* list : {"Context", "Cookies", "HTTPFields", "GlobalParams", "Profile"}) {
    const IXMLCursor::Ref node = document.Select(std::string("/Request/") + list);
    if (node->Eof()) continue;
    TWideStrings values;
    values.SetCommaText(node->GetValue("."));
    for (int i = 0; i < values.Count(); ++i)
      values.SetValueFromIndex(i,
                               XMLUtils::RecordedValue(values.Names(i), values.ValueFromIndex(i)));
    document.SetValue(std::string("/Request/") + list, values.CommaText());
  }
}

// Numbering and Session.log of every recording, one request at a time.
std::mutex recordingLock;

// A recording that the start action opened: its folder's name and the number of its next
// request file, counted here so that recording a request never looks through the folder.
struct TRecording {
  std::string Name;
  int NextNumber = 1;
};

// The open recordings by the key that their client's cookie carries, under recordingLock: a
// client records only after a start gave it a key, and joins no other recording by naming it.
// They end with the stop action or with the process.
std::map<std::string, TRecording>& Recordings() {
  static std::map<std::string, TRecording> recordings;
  return recordings;
}

// Whether an open recording writes into the folder name.
bool IsOpenRecording(const std::string& name) {
  for (const auto& [key, recording] : Recordings())
    if (recording.Name == name) return true;
  return false;
}

}  // namespace

std::string XMLUtilsWM::DataFolder(IXMLContext* initParams) {
  Ref<IXMLContext> params(initParams);
  if (!params && XMLApplication != nullptr) params = XMLApplication->GetInitParams();
  const std::string folder = params ? params->GetValue("ZOLT_DefaultDataDir") : "";
  if (folder.empty() || XMLApplication == nullptr) return folder;
  return XMLUtils::ExpandPath(folder, XMLApplication->GetRootPath());
}

std::string XMLUtilsWM::RecordingRoot(IXMLContext* initParams) {
  return XMLUtils::CombinePath(DataFolder(initParams), "ReplaySessions");
}

std::string XMLUtilsWM::RecordRequest(IXMLRequest2& request, IXMLContext* initParams) {
  Ref<IXMLContext> params(initParams);
  if (!params) params = request.GetInitParams();
  if (!params && XMLApplication != nullptr) params = XMLApplication->GetInitParams();
  if (!params || params->GetValue("ZOLT_AllowReplaySession") != "1") return "";
  const std::string key = request.GetCookie("ZOLT_ReplaySessionID");
  if (key.empty()) return "";

  const std::lock_guard<std::mutex> hold(recordingLock);
  const auto recording = Recordings().find(key);
  if (recording == Recordings().end()) return "";
  const std::string sessionID = recording->second.Name;
  const std::string folder = XMLUtils::CombinePath(RecordingRoot(params.get()), sessionID);
  MakePrivateFolder(folder);
  char name[16];
  std::snprintf(name, sizeof name, "%04d.xml", recording->second.NextNumber++);
  const std::string fileName = name;
  const Ref<IXMLContext> context = request.Context();
  context->SetValue("ZOLT_ReplaySessionID", sessionID);
  context->SetValue("ZOLT_ReplaySessionFileName", fileName);

  const auto document = MakeRef<TXMLCursor>();
  request.InternalSaveToXML(*document);
  MaskRequestDocument(*document);
  XMLUtils::SaveXMLWithEncoding(document->XML(), XMLUtils::CombinePath(folder, fileName), true);

  const std::string log = XMLUtils::CombinePath(folder, "Session.log");
  const bool fresh = !XMLUtils::FileExists(log);
  const std::string line =
      platform::os::FromUtf8(request.GetAction() + "=" + fileName + "\r\n", platform::os::kUtf16LE);
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    if (fresh) out << "\xFF\xFE";
    out << line;
    out.close();
    if (!out) throw EInOutError("Cannot write file " + log);
  }
  std::error_code ignored;
  std::filesystem::permissions(
      log, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ignored);
  return fileName;
}

void TXMLUtilsWM::ZOLT_StartReplaySessionBeforeXMLService(IXMLService*,
                                                          TBeforeXMLServiceEventArgs* e) {
  static constexpr const char* kWhere = "TXMLUtilsWM.ZOLT_StartRecordHTTPSessionBeforeXMLService";
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  if (InitParam("ZOLT_AllowReplaySession") != "1")
    request->RaiseError("ERR_CANNNOT_RECORD_REPLAY_SESSION_WITHOUT_ZOLT_DEBUG", kWhere);
  CheckRecordingRights(*this, *request);
  const std::string root = XMLUtilsWM::RecordingRoot(request->GetInitParams().get());
  MakePrivateFolder(root);
  std::string name = context->GetValue("ZOLT_ReplaySessionName");
  if (!name.empty()) {
    if (!XMLUtilsWM::IsSingleName(name))
      request->RaiseError("ERR_RELATIVE_PATH_NOT_ALLOWED", kWhere);
    const std::string folder = XMLUtils::CombinePath(root, name);
    if (IsFolder(folder)) XMLUtils::DeleteTree(folder, false);
    MakePrivateFolder(folder);
  }
  const std::string key = TXMLSecurityWM::NewSessionKey();
  {
    const std::lock_guard<std::mutex> hold(recordingLock);
    if (name.empty()) {
      for (int number = 1;; ++number) {
        name = std::to_string(number);
        if (!IsFolder(XMLUtils::CombinePath(root, name)) && !IsOpenRecording(name)) break;
      }
    }
    Recordings()[key] = TRecording{name};
  }
  context->SetValue("ZOLT_ReplaySessionID", name);
  request->SetCookieValue("ZOLT_ReplaySessionID", key);
  e->Handled = true;
}

void TXMLUtilsWM::ZOLT_StopReplaySessionBeforeXMLService(IXMLService*,
                                                         TBeforeXMLServiceEventArgs* e) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  if (InitParam("ZOLT_AllowReplaySession") != "1")
    request->RaiseError("ERR_CANNNOT_RECORD_REPLAY_SESSION_WITHOUT_ZOLT_DEBUG",
                        "TXMLUtilsWM.ZOLT_StopRecordHTTPSessionBeforeXMLService");
  RefuseCrossSiteRequest("TXMLUtilsWM.ZOLT_StopRecordHTTPSessionBeforeXMLService");
  {
    const std::lock_guard<std::mutex> hold(recordingLock);
    Recordings().erase(request->GetCookie("ZOLT_ReplaySessionID"));
  }
  request->Context()->SetValue("ZOLT_ReplaySessionID", "");
  request->SetCookieValue("ZOLT_ReplaySessionID", "");
  e->Handled = true;
}

void TXMLUtilsWM::ZOLT_ReplaySessionBeforeXMLGram(IXMLGram* Sender, TBeforeXMLGramEventArgs* e) {
  static constexpr const char* kWhere = "TXMLUtilsWM.ZOLT_ReplaySessionBeforeXMLGram";
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  if (InitParam("ZOLT_AllowReplaySession") != "1")
    request->RaiseError("ERR_CANNNOT_REPLAY_REPLAY_SESSION_WITHOUT_ZOLT_DEBUG",
                        "TXMLUtilsWM.ZOLT_ReplayHTTPSessionBeforeXMLGram");
  if (!context->GetValue("ZOLT_ReplaySessionID").empty())
    request->RaiseError("ERR_MUST_STOP_REPLAY_SESSION_BEFORE_REPLAYING", kWhere);
  CheckRecordingRights(*this, *request);

  const std::string root = XMLUtilsWM::RecordingRoot(request->GetInitParams().get());
  std::string folder = context->GetValue("ReplaySessionPath");
  if (folder.empty()) {
    const std::string id = context->GetValue("ReplaySessionID");
    if (!XMLUtilsWM::IsSingleName(id)) request->RaiseError("ERR_RELATIVE_PATH_NOT_ALLOWED", kWhere);
    folder = XMLUtils::CombinePath(root, id);
  } else {
    // A path must name a recording below the root, also through links.
    std::error_code error;
    const auto resolved =
        std::filesystem::weakly_canonical(XMLUtils::BackslashesToSlashes(folder), error);
    const auto resolvedRoot = std::filesystem::weakly_canonical(root, error);
    if (!XMLUtils::IsPathInside(resolved.string(), resolvedRoot.string()) ||
        resolved.lexically_normal() == resolvedRoot.lexically_normal())
      request->RaiseError("ERR_RELATIVE_PATH_NOT_ALLOWED", kWhere);
    folder = resolved.string();
  }
  const std::string log = XMLUtils::CombinePath(folder, "Session.log");
  if (!XMLUtils::FileExists(log)) request->RaiseError("ERR_NO_REPLAY_SESSION", kWhere);

  TXMLInstruction* progress = nullptr;
  if (const Ref<IXMLInstruction> instruction = Sender->FindInstruction("ProgressReplay"))
    progress = instruction->GetInstructionObject();

  TWideStrings lines;
  lines.SetText(XMLUtils::ReadStringFromFile(log));
  context->SetValue("HTTPSessionRequestCount", std::to_string(lines.Count()));
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string action = lines.Names(i);
    const std::string fileName = lines.ValueFromIndex(i);
    context->SetValue("HTTPSessionAction", action);
    if (!XMLUtilsWM::IsSingleName(fileName))
      request->RaiseError("ERR_RELATIVE_PATH_NOT_ALLOWED", kWhere);
    ReplayRequest(action, XMLUtils::CombinePath(folder, fileName));
    if (progress != nullptr) progress->DoProcess(context.get(), nullptr, nullptr);
  }
  e->Skip = true;
}

void XMLUtilsWM::DispatchThroughApplication(IXMLRequest2* request, std::string_view action) {
  if (XMLApplication == nullptr)
    throw Exception("TXMLUtilsWM.ReplayRequest - No request dispatch");
  XMLApplication->DispatchRequest(request, action);
}

void TXMLUtilsWM::ReplayRequest(const std::string& Action, const std::string& FileName) {
  const XMLUtilsWM::TReplayDispatch dispatch = XMLUtilsWM::ReplayDispatch.load();
  if (dispatch == nullptr) throw Exception("TXMLUtilsWM.ReplayRequest - No request dispatch");
  const auto replayed = MakeRef<TXMLRequest>(nullptr, nullptr);
  replayed->LoadFromFile(FileName);
  replayed->Context()->SetValue("ZOLT_ReplaySessionID", "");
  dispatch(replayed.get(), Action);
}

}  // namespace zolt
