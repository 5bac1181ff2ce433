/*
 * Declares the module's public actions and carries out the handlers that answer them, from
 * calendar data and hashes to file transfer and forced re-initialisation. StaticClass ties an
 * action to its handler by name; a handler then reads its input from the request's context and its
 * switches through InitParam, and either fills the output document or sends the response itself.
 * Checks come before effects: a refusal goes through RaiseError, and the code after such a call
 * counts on it not returning. File names pass two stages, a test of the text and then a test of
 * the built or resolved path. The upload progress page shares the pool's WaitingPages counter with
 * its fellow pages, and hands a record on its own stack to the application's upload registry.
 */
#include "Source/Modules/XMLUtilsWM.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsCalendar.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Instructions/Progress.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "Source/Server/Gram/XMLGram.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/DateTime.h"
#include "platform/os/Files.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

using ModuleTables::Publish;
using platform::automation::Ref;

namespace {

// Labels the trace lines written by the handlers below.
constexpr const char* kCategory = "TXMLUtilsWM";
// The bound is inclusive: a step of 1000000 passes and 1000001 is refused.
constexpr long long kMaxGeneratorStep = 1000000;

// Whether a name holds a ".." segment between '\' or '/' separators (or is "..").
bool HasParentSegment(std::string_view name) {
  size_t start = 0;
  // start may equal the size after a trailing separator: "a/" gives "a" and then an empty last
  // segment, for which substr is still valid. An empty name is one empty segment and gives false.
  while (start <= name.size()) {
    const size_t end = name.find_first_of("\\/", start);
    const std::string_view segment =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The date of a calendar: the context's value in the short formats, else today.
platform::os::TDateTime CalendarDate(IXMLContext& context) {
  // The current time goes in as the last argument of ParseDateTime, the value used when the
  // context holds no readable date.
  const auto now = platform::os::SystemClock().Now();
  const auto settings = platform::os::CurrentRegionalSettings();
  return XMLUtils::ParseDateTime(context.GetValue("ZOLT_DateValue"), settings->ShortDateFormat,
                                 settings->DateSeparatorText, settings->TimeSeparatorText, now);
}

// The upper case is part of the result's meaning, not only its look: ZOLT_HashString feeds one
// such digest into a second hash, where another letter case would give another digest.
std::string UpperMD5(std::string_view text) {
  return platform::os::AsciiUpperCase(XMLUtils::MD5(text));
}

// A path resolved through its existing symbolic links, so containment is judged on the file
// that would really be read.
std::filesystem::path Resolved(const std::string& path) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and appends the rest normalised, so
  // a file that does not exist yet is no error here.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) resolved = std::filesystem::path(path).lexically_normal();
  return resolved;
}

// The second comparison excludes the folder itself, so a name that resolves to the data folder is
// not taken for a file within it. Both arguments are expected to have gone through Resolved;
// otherwise a link could make two spellings of one place differ.
bool IsResolvedInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return XMLUtils::IsPathInside(path.string(), folder.string()) &&
         path.lexically_normal() != folder.lexically_normal();
}

// Whether a browser opens a file of that type as a document that runs scripts (HTML, SVG and
// the XML types, which may hold either).
bool IsScriptedDocumentType(std::string_view type) {
  // Parameters, blanks and letter case are removed before comparing: "Text/HTML; charset=utf-8" is
  // cut at the semicolon and becomes "text/html". Without a semicolon find gives npos and substr
  // keeps the whole type. The "+xml" ending below covers "image/svg+xml" and
  // "application/xhtml+xml".
  const std::string essence = platform::os::AsciiLowerCase(
      std::string(platform::os::TrimmedAscii(type.substr(0, type.find(';')))));
  return essence == "text/html" || essence == "text/xml" || essence == "application/xml" ||
         essence.ends_with("+xml");
}

}  // namespace

// Builds the class description on the first call and returns the same object afterwards; the
// language makes that first initialisation thread-safe. A handler name appears twice, once in an
// action's declaration and once in the Publish list, and the two spellings must agree. A new
// action therefore needs an entry in both lists.
const TXMLModuleClass& TXMLUtilsWM::StaticClass() {
  const auto action = [](const TComponentClass& kind, std::string name, TPropertyValues values,
                         std::string event, std::string handler) {
    // Puts the public scope in front of the action's own properties, so an action added through
    // this helper is callable from outside and its handler must check its own permissions.
    values.insert(values.begin(), {"Scope", "scPublic"});
    return TComponentDeclaration{
        &kind, std::move(name), std::move(values), {{std::move(event), std::move(handler)}}};
  };
  const TComponentClass& component = TXMLComponent::StaticClass();
  const TComponentClass& business = BusinessService::StaticClass();
  static const TXMLModuleClass moduleClass(
      "TXMLUtilsWM", &TXMLModule::StaticClass(),
      [](TComponent* owner) { return new TXMLUtilsWM(owner); },
      TComponentTree{
          {},
          {},
          {
              action(component, "ZOLT_Calendar",
                     {{"InputParams", "ZOLT_DateValue"}, {"XSL", "ZOLT_Calendar"}}, "BeforeXMLGram",
                     "ZOLT_CalendarBeforeXMLGram"),
              action(component, "ZOLT_PopupCalendar",
                     {{"InputParams",
                       "ZOLT_DateValue\r\nZOLT_HTMLForm\r\nZOLT_CallbackFunction\r\n"
                       "ZOLT_FieldName\r\nZOLT_EndFieldName\r\nZOLT_PopID\r\n"},
                      {"XSL", "ZOLT_PopupCalendar.xsl"}},
                     "BeforeXMLGram", "ZOLT_PopupCalendarBeforeXMLGram"),
              action(component, "ZOLT_HashString",
                     {{"InputParams", "ZOLT_String\r\nZOLT_Challenge\r\n"}}, "BeforeXMLGram",
                     "ZOLT_HashStringBeforeXMLGram"),
              action(component, "ZOLT_GetNewID", {}, "BeforeXMLService",
                     "ZOLT_GetNewIDBeforeXMLService"),
              action(component, "ZOLT_SendFile", {{"InputParams", "ZOLT_FileName"}},
                     "BeforeXMLService", "ZOLT_SendFileBeforeXMLService"),
              action(business, "ZOLT_UploadFile", {}, "BeforeXMLService",
                     "ZOLT_UploadFileBeforeXMLService"),
              action(component, "ZOLT_UploadProgress", {{"XMLGram", "ZOLT_UploadProgress.xmlgram"}},
                     "BeforeXMLGram", "ZOLT_UploadProgressBeforeXMLGram"),
              action(WebForm::StaticClass(), "ZOLT_GetUserAgent", {}, "BeforeXMLService",
                     "ZOLT_GetUserAgentBeforeXMLService"),
              action(business, "ZOLT_ResetSession", {}, "BeforeXMLGram",
                     "ZOLT_ResetSessionBeforeXMLGram"),
              action(component, "ZOLT_SetNeedToInitialize", {{"NextAction", "ZOLT_Dashboard"}},
                     "BeforeXMLGram", "ZOLT_SetNeedToInitializeBeforeXMLGram"),
              action(business, "ZOLT_StartReplaySession", {}, "BeforeXMLService",
                     "ZOLT_StartReplaySessionBeforeXMLService"),
              action(business, "ZOLT_StopReplaySession", {}, "BeforeXMLService",
                     "ZOLT_StopReplaySessionBeforeXMLService"),
              action(business, "ZOLT_ReplaySession",
                     {{"InputParams", "ZOLT_ReplaySessionID"},
                      {"XMLGram", "ZOLT_ReplaySession.xmlgram"}},
                     "BeforeXMLGram", "ZOLT_ReplaySessionBeforeXMLGram"),
          }},
      {
          Publish<&TXMLUtilsWM::ZOLT_CalendarBeforeXMLGram>("ZOLT_CalendarBeforeXMLGram"),
          Publish<&TXMLUtilsWM::ZOLT_PopupCalendarBeforeXMLGram>("ZOLT_PopupCalendarBeforeXMLGram"),
          Publish<&TXMLUtilsWM::ZOLT_HashStringBeforeXMLGram>("ZOLT_HashStringBeforeXMLGram"),
          Publish<&TXMLUtilsWM::ZOLT_GetNewIDBeforeXMLService>("ZOLT_GetNewIDBeforeXMLService"),
          Publish<&TXMLUtilsWM::ZOLT_SendFileBeforeXMLService>("ZOLT_SendFileBeforeXMLService"),
          Publish<&TXMLUtilsWM::ZOLT_UploadFileBeforeXMLService>("ZOLT_UploadFileBeforeXMLService"),
          Publish<&TXMLUtilsWM::ZOLT_UploadProgressBeforeXMLGram>(
              "ZOLT_UploadProgressBeforeXMLGram"),
          Publish<&TXMLUtilsWM::ZOLT_GetUserAgentBeforeXMLService>(
              "ZOLT_GetUserAgentBeforeXMLService"),
          Publish<&TXMLUtilsWM::ZOLT_ResetSessionBeforeXMLGram>("ZOLT_ResetSessionBeforeXMLGram"),
          Publish<&TXMLUtilsWM::ZOLT_SetNeedToInitializeBeforeXMLGram>(
              "ZOLT_SetNeedToInitializeBeforeXMLGram"),
          Publish<&TXMLUtilsWM::ZOLT_StartReplaySessionBeforeXMLService>(
              "ZOLT_StartReplaySessionBeforeXMLService"),
          Publish<&TXMLUtilsWM::ZOLT_StopReplaySessionBeforeXMLService>(
              "ZOLT_StopReplaySessionBeforeXMLService"),
          Publish<&TXMLUtilsWM::ZOLT_ReplaySessionBeforeXMLGram>("ZOLT_ReplaySessionBeforeXMLGram"),
      });
  return moduleClass;
}

bool XMLUtilsWM::IsSingleName(std::string_view name) {
  // The colon is refused on top of what IsPlainFileName refuses, because on Windows it introduces
  // a drive or a stream, as in "C:notes.txt".
  return XMLUtils::IsPlainFileName(name) && name.find(':') == std::string_view::npos;
}

void RegisterXMLUtilsWM() { TXMLApplication::AddModuleClass(TXMLUtilsWM::StaticClass()); }

// The request's settings replace the application's as a whole: once the request has InitParams, a
// name missing there is not looked up in the application. With neither available the result is
// empty, so switches compared with "1" count as off.
std::string TXMLUtilsWM::InitParam(std::string_view name) const {
  Ref<IXMLContext> initParams;
  if (const Ref<IXMLRequest2> request = GetXMLRequest()) initParams = request->GetInitParams();
  if (!initParams && XMLApplication != nullptr) initParams = XMLApplication->GetInitParams();
  return initParams ? initParams->GetValue(name) : std::string();
}

void TXMLUtilsWM::ZOLT_CalendarBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc, bool&) {
  // The date only selects the year: for 17 May 2024 the steps start from 1 January 2024 and the
  // twelve calendars cover January to December 2024.
  const platform::os::TDateTime date = CalendarDate(*GetContext());
  platform::os::DateTimeFields start = platform::os::DecodeDateTime(date);
  start.Month = 1;
  start.Day = 1;
  start.Hour = start.Minute = start.Second = start.Millisecond = 0;
  const IXMLCursor::Ref calendars = OutputDoc->AppendChild("Calendars", "");
  // A year and a month back, a month and a year on.
  XMLUtils::DateStepsXML(*calendars, platform::os::EncodeDateTime(start), -12, -1, 1, 12);
  for (int month = 1; month <= 12; ++month) {
    // Copies start, whose day is already 1, so changing the month cannot produce a date such as 31
    // February.
    platform::os::DateTimeFields first = start;
    first.Month = month;
    XMLUtils::CalendarXML(std::to_string(month), *calendars, platform::os::EncodeDateTime(first));
  }
}

void TXMLUtilsWM::ZOLT_PopupCalendarBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc,
                                                  bool&) {
  const Ref<IXMLContext> context = GetContext();
  const IXMLCursor::Ref params = OutputDoc->AppendChild("PARAMS", "");
  // An element is written for each of these names even when the context has no value, so the
  // stylesheet finds the same set of elements under PARAMS.
  for (const char* name : {"ZOLT_HTMLForm", "ZOLT_CallbackFunction", "ZOLT_FieldName",
                           "ZOLT_EndFieldName", "ZOLT_PopID", "ZOLT_AutoResize"})
    params->AppendChild(name, context->GetValue(name));
  // Unlike ZOLT_Calendar, the chosen date is used as it is: one calendar and the steps around that
  // date go directly under the document, after PARAMS.
  const platform::os::TDateTime date = CalendarDate(*context);
  XMLUtils::CalendarXML("", *OutputDoc, date);
  XMLUtils::DateStepsXML(*OutputDoc, date, -12, -1, 1, 12);
}

void TXMLUtilsWM::ZOLT_HashStringBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc, bool&) {
  const Ref<IXMLContext> context = GetContext();
  std::string hash;
  const std::string challenge = context->GetValue("ZOLT_Challenge");
  // With challenge C and string S the result is MD5(MD5(C) + S), both digests in upper case.
  // Without a challenge hash stays empty and the result is plain MD5(S). A client computing the
  // same value must use the same order and letter case.
  if (!challenge.empty()) hash = UpperMD5(challenge);
  hash = UpperMD5(hash + context->GetValue("ZOLT_String"));
  context->SetValue("ZOLT_HashedString", hash);
  OutputDoc->AppendChild("ZOLT_HashedString", hash);
}

void TXMLUtilsWM::ZOLT_GetNewIDBeforeXMLService(IXMLService*, bool& Handled) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  // Returns the first non-empty value in the order of the names, so an empty "ZOLT_GeneratorStep"
  // falls through to "Step" and then to the fallback.
  const auto first = [&](std::initializer_list<const char*> names, const char* fallback) {
    for (const char* name : names) {
      std::string value = context->GetValue(name);
      if (!value.empty()) return value;
    }
    return std::string(fallback);
  };
  const std::string step = first({"ZOLT_GeneratorStep", "Step"}, "1");
  // The chosen step and name are written back under their long names, so later readers of the
  // context see the values in use whichever spelling the caller sent.
  context->SetValue("ZOLT_GeneratorStep", step);
  const std::string name = first({"ZOLT_GeneratorName", "GeneratorName", "Name"}, "GENERAL");
  context->SetValue("ZOLT_GeneratorName", name);
  // The action is public: a caller may draw ids but not move a counter by any amount it likes.
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old error has to be cleared first or it would
  // refuse a valid step.
  errno = 0;
  const long long stepValue = std::strtoll(step.c_str(), &end, 10);
  // The whole text must be a number in range: "5x" stops at the x, "-1" is negative, and a number
  // too long for long long sets errno. "0" is allowed. The check must precede IncValue, which
  // receives the step as text.
  if (errno != 0 || end == step.c_str() || *end != '\0' || stepValue < 0 ||
      stepValue > kMaxGeneratorStep)
    request->RaiseError("ERR_GENERATOR_STEP_NOT_ALLOWED", "TXMLUtilsWM.ZOLT_GetNewID");
  // The pointer is loaded once, so the null test and the call use the same generator. With none
  // installed the response still goes out, with an empty body.
  IZOLTGenerator* generator = ZOLTGenerator.load();
  const std::string value = generator != nullptr ? generator->IncValue(name, step) : "";
  request->SetContentType("text/html");
  request->SetContent(value);
  request->SendResponse();
  Handled = true;
}

void TXMLUtilsWM::ZOLT_GetUserAgentBeforeXMLService(IXMLService*, TBeforeXMLServiceEventArgs* e) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  // The answer is the context's ZOLT_UserAgent value, sent as the complete response; Handled is
  // set once it has gone out.
  const std::string agent = request->Context()->GetValue("ZOLT_UserAgent");
  if (TraceInfoOn) TraceInfo(TraceLog.load(), nullptr, kCategory, "UserAgent: " + agent);
  request->SetContent(agent);
  request->SendResponse();
  e->Handled = true;
}

void TXMLUtilsWM::ZOLT_SendFileBeforeXMLService(IXMLService*, bool& Handled) {
  static constexpr const char* kWhere = "TXMLUtilsWM.ZOLT_SendFile";
  const Ref<IXMLRequest2> request = GetXMLRequest();
  // Anything but exactly "1" refuses, including a setting that is absent.
  if (InitParam("ZOLT_AllowSendFile") != "1")
    request->RaiseError("ERR_SEND_FILE_NOT_ALLOWED", kWhere);
  const std::string name = request->Context()->GetValue("ZOLT_FileName");
  // Tested on the raw name, before it is joined to the data folder, so a climbing name gets its
  // own error code even if it would come back inside.
  if (HasParentSegment(name)) request->RaiseError("ERR_RELATIVE_PATH_NOT_ALLOWED", kWhere);
  const std::string dataDir = XMLUtilsWM::DataFolder(nullptr);
  // For "docs\a.txt" the path becomes the data folder followed by docs/a.txt.
  const std::string path = XMLUtils::CombinePath(dataDir, XMLUtils::BackslashesToSlashes(name));
  // A link inside the data folder may point anywhere, and the recordings hold what users
  // typed: judge the file that would really be read.
  const std::filesystem::path file = Resolved(path);
  // Two tests are needed: the recordings lie below the data folder and would pass the first one.
  // The folders are resolved as well as the file, because a data folder reached through a link
  // would otherwise never contain its own resolved files.
  if (!IsResolvedInside(file, Resolved(dataDir)) ||
      XMLUtils::IsPathInside(file.string(), Resolved(XMLUtilsWM::RecordingRoot(nullptr)).string()))
    request->RaiseError("ERR_SEND_FILE_NOT_ALLOWED", kWhere);
  if (TraceDetailOn)
    TraceDetail(TraceLog.load(), dynamic_cast<ITracedRequest*>(request.get()), kCategory,
                "ZOLT_SendFile - FileName: " + path);
  request->StreamFile(path, InitParam("ZOLT_SendFilePreload") == "1");
  // The data folder holds what users uploaded, and the type comes from the link: a file sent
  // as a page shows without running its scripts as the site's own.
  if (IsScriptedDocumentType(request->Context()->GetValue("ZOLT_OutputContentType")))
    request->SetCustomHeader("Content-Security-Policy", "sandbox");
  Handled = true;
}

void TXMLUtilsWM::ZOLT_UploadFileBeforeXMLService(IXMLService*, TBeforeXMLServiceEventArgs* e) {
  static constexpr const char* kWhere = "TXMLUtilsWM.ZOLT_UploadFile";
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  if (InitParam("ZOLT_AllowFileUpload") != "1")
    request->RaiseError("ERR_FILE_UPLOAD_NOT_ALLOWED", kWhere);
  // The cross-site refusal comes before the login test, since a request sent from a foreign page
  // can carry the login of the user whose browser sends it.
  RefuseCrossSiteRequest(kWhere);
  // Files belong to a logged-in user: an anonymous caller stores nothing, whatever its cookies
  // claim.
  if (context->GetValue("ZOLT_Authenticated") != "1")
    request->RaiseError("ERR_NOT_LOGGED_IN", kWhere);
  if (request->UploadedFileCount() == 0) {
    if (TraceInfoOn)
      TraceInfo(TraceLog.load(), nullptr, kCategory, "ZOLT_UploadFile - No file uploaded");
    // Leaves Handled as it came in, unlike the normal end of the method, which sets it once the
    // files are stored.
    return;
  }
  std::string uploadDir = InitParam("ZOLT_FileUploadDir");
  if (uploadDir.empty()) uploadDir = "Upload";
  std::string folder = XMLUtils::CombinePath(XMLUtilsWM::DataFolder(nullptr), uploadDir);
  // With this switch on, files go into a subfolder named after the user. The id becomes part of a
  // path, so it has to pass the same single-name test as an uploaded file name.
  if (InitParam("ZOLT_FileUploadCreateUserDir") == "1") {
    const std::string userID = context->GetValue("ZOLT_UserID");
    if (userID.empty()) request->RaiseError("ERR_NOT_LOGGED_IN", kWhere);
    if (!XMLUtilsWM::IsSingleName(userID))
      request->RaiseError("ERR_RELATIVE_PATH_NOT_ALLOWED", kWhere);
    folder = XMLUtils::CombinePath(folder, userID);
  }
  // Files are checked and stored one after another: a refusal at the second file leaves the first
  // one in place.
  for (int i = 0; i < request->UploadedFileCount(); ++i) {
    const std::string name = request->GetUploadedFileName(i);
    if (!XMLUtilsWM::IsSingleName(name))
      request->RaiseError("ERR_RELATIVE_PATH_NOT_ALLOWED", kWhere);
    const std::string path = XMLUtils::CombinePath(folder, name);
    // Collects the paths as one text separated by ", ": after a.txt and b.txt it holds both full
    // paths in that order. The path is added before the existence check, so after a refusal the
    // list also names the refused file.
    const std::string listed = context->GetValue("ZOLT_UploadedFileName");
    context->SetValue("ZOLT_UploadedFileName", listed.empty() ? path : listed + ", " + path);
    const std::string where = std::string(kWhere) + " - FileName[" + path + "]";
    // This early test avoids saving data for a name already taken. It cannot replace the check at
    // the rename, as another request may create the file in between.
    if (XMLUtils::FileExists(path)) request->RaiseError("ERR_UPLOADED_FILE_ALREADY_EXISTS", where);
    // Stored under a private name first and moved without replacing, so a file that appears
    // meanwhile is never overwritten.
    XMLUtils::ForceDirectories(folder);
    // Request 42 storing report.pdf as its second file uses ".report.pdf.42-1.upload". The request
    // number and index keep the names of parallel requests and of equal names in one request
    // apart; using the target folder keeps the rename within one directory.
    const std::string temporary =
        XMLUtils::CombinePath(folder, "." + name + "." + std::to_string(request->GetRequestNo()) +
                                          "-" + std::to_string(i) + ".upload");
    request->SaveUploadedFile(i, temporary);
    if (platform::os::RenameFile(temporary, path, false) != 0) {
      // errno is copied before RemoveFile, which may change it, because the next test depends on
      // the rename's own error.
      const int error = errno;
      platform::os::RemoveFile(temporary);
      if (error == EEXIST) request->RaiseError("ERR_UPLOADED_FILE_ALREADY_EXISTS", where);
      throw EInOutError(where + " - Cannot store the uploaded file");
    }
    if (TraceInfoOn)
      TraceInfo(TraceLog.load(), nullptr, kCategory,
                "ZOLT_UploadFile - File uploaded [" + path + "]");
  }
  e->Handled = true;
}

void TXMLUtilsWM::ZOLT_UploadProgressBeforeXMLGram(IXMLGram* XMLGram, TDocument, TDocument,
                                                   bool& Skip) {
  static constexpr const char* kWhere = "TXMLUtilsWM.ZOLT_UploadProgressBeforeXMLGram";
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  // The id is what pairs this page with its upload in the registry, so without one there would be
  // nothing to wait for.
  if (context->GetValue("ZOLT_RequestID").empty())
    request->RaiseError("Blank ZOLT_RequestID", kWhere);
  const Ref<IXMLInstruction> instruction = XMLGram->FindInstruction("ProgressUpload");
  TXMLInstruction* progress = instruction ? instruction->GetInstructionObject() : nullptr;
  // A missing instruction leaves progress null, and dynamic_cast of null gives null, so this one
  // test covers both a missing instruction and one of the wrong type. The local instruction
  // reference stays in scope during the wait that uses the raw pointer.
  if (dynamic_cast<TProgress*>(progress) == nullptr)
    request->RaiseError("Cannot find XMLInstruction Progress named Progress", kWhere);
  WaitUploadProgress(*request, *context, progress);
  Skip = true;
}

void TXMLUtilsWM::WaitUploadProgress(IXMLRequest2& Request, IXMLContext& Context,
                                     TXMLInstruction* Progress) {
  static constexpr const char* kWhere = "TXMLUtilsWM.ZOLT_UploadProgressBeforeXMLGram";
  const std::string requestID = Context.GetValue("ZOLT_RequestID");
  // A page holds its collection as long as the upload lasts, which its client decides: pages
  // beyond half of the pool's collections are answered as requests that found none.
  TXMLCollectionPool* pool = XMLApplication != nullptr && XMLCollection() != nullptr
                                 ? XMLApplication->FindPool(XMLCollection()->GetPoolName())
                                 : nullptr;
  // Takes the page off the counter on every way out, including the exceptions below. It is created
  // before the increment, so a page that is refused is counted and then uncounted again.
  struct TWaitingPage {
    TXMLCollectionPool* pool;
    ~TWaitingPage() {
      if (pool != nullptr) --pool->WaitingPages;
    }
  } waiting{pool};
  // The page counts itself before comparing, so two pages arriving together cannot both take the
  // last place. With 5 collections the limit is 2 and the third page is refused; with 1 collection
  // max keeps the limit at 1.
  if (pool != nullptr && ++pool->WaitingPages > std::max(1, pool->Count() / 2))
    throw EZOLTExit("WAIT_TIMEOUT");
  // The record lives on this stack frame and is registered by address. It must be detached before
  // the method ends, which is why withdraw is declared after it and so destroyed first.
  TXMLUploadProgress record(requestID);
  record.ProgressInstruction = Ref<platform::automation::IInterface>(
      Progress != nullptr ? static_cast<IXMLInstruction*>(Progress) : nullptr);
  record.Request = Ref<IXMLRequest>(&Request);
  struct TWithdraw {
    TXMLApplication* app;
    const std::string& id;
    TXMLUploadProgress* record;
    ~TWithdraw() {
      // Only the record goes: the id stays for its upload, which unregisters it itself; one
      // that ended meanwhile is not registered again.
      if (app != nullptr) app->UploadDetach(id, record);
    }
  };
  bool registered = false;
  {
    // The setting is in milliseconds and the division drops the remainder: 2550 gives 25 tries,
    // and a value below 100 gives none, so the page goes straight to the values of an upload not
    // met.
    int tries = XMLUtils::StrToIntDef(InitParam("ZOLT_UploadWait"), 1000) / 100;
    for (; tries > 0; --tries) {
      if (XMLApplication != nullptr && XMLApplication->UploadRegister(requestID, &record)) {
        registered = true;
        break;
      }
      // A killed request gives up between tries. Nothing is registered at this point, so there is
      // no record to withdraw.
      if (Request.Killed()) Request.RaiseError("REQUEST_KILLED", kWhere);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // The null application marks a record that was never registered, for which the destructor must
  // not detach anything.
  TWithdraw withdraw{registered ? XMLApplication : nullptr, requestID, &record};
  if (registered) {
    // Waiting in slices of a second instead of without limit lets a killed request be noticed
    // within about a second; raising the error then runs both destructors, which detach the record
    // and free the place.
    while (!record.FinishEvent.WaitFor(std::chrono::milliseconds(1000)))
      if (Request.Killed()) Request.RaiseError("REQUEST_KILLED", kWhere);
    return;
  }
  Context.SetValue("ContentLength", "1");
  Context.SetValue("ContentLengthKB", "1");
  Context.SetValue("BytesSentKB", "1");
  Context.SetValue("ZOLT_Progress.Current", "0");
}

void TXMLUtilsWM::ZOLT_ResetSessionBeforeXMLGram(IXMLGram*, TBeforeXMLGramEventArgs*) {
  // Emptying a session changes state for the user, so a foreign page must not be able to trigger
  // it.
  RefuseCrossSiteRequest("TXMLUtilsWM.ZOLT_ResetSession");
  if (const IXMLCursor::Ref session = GetXMLRequest()->Session())
    session->LoadXML("<ZOLT_RequestSession/>");
}

void TXMLUtilsWM::ZOLT_SetNeedToInitializeBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  // In design mode any caller may do this; otherwise the supervisor check has to pass before the
  // application is touched.
  if (InitParam("ZOLT_Design") != "1") request->CheckSupervisor();
  if (XMLApplication == nullptr) return;
  // The application-wide mark is set for every permitted call. The rest of the method is reached
  // only when XMLModule names a module, and marks the collections holding that module.
  XMLApplication->SetNeedToInitialize(true);
  const std::string moduleName = context->GetValue("XMLModule");
  if (moduleName.empty()) return;
  if (context->GetValue("ZOLT_NextAction") == "NONE") context->SetValue("NextAction", "");
  TXMLCollectionPool* pool = XMLApplication->FindPool("");
  if (pool == nullptr) return;
  // Held for the whole walk, so code that changes the list under the same lock cannot invalidate
  // the loop.
  const std::lock_guard<std::mutex> hold(pool->Lock);
  for (const Ref<IXMLCollection2>& collection : pool->Collections) {
    // Empty slots and collections without the named module are passed over and keep their state.
    TXMLModule* module = collection ? collection->GetModule(moduleName) : nullptr;
    if (module == nullptr) continue;
    module->ServicesFileAge = 0;
    collection->SetNeedToInitializeModules(true);
  }
}

}  // namespace zolt
