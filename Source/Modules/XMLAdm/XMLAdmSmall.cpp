// The administration module's small actions: the liveness check, queueing a stored request
// file, the regional formats for client pages, the two process-wide switches and the menu.

#include <filesystem>
#include <system_error>

#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Modules/XMLAdm/XMLAdmInternal.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

using platform::automation::Ref;

namespace {

// A path resolved through its existing symbolic links, so containment is judged on the file
// that would really be read.
std::filesystem::path Resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) resolved = path.lexically_normal();
  return resolved;
}

// The switch value of a context parameter: only "0" switches off.
bool SwitchOn(IXMLContext& context, std::string_view name) { return context.GetValue(name) != "0"; }

}  // namespace

void TdmdXMLAdm::ZOLT_PingBeforeXMLService(IXMLService*, bool& Handled) {
  GetXMLRequest()->SetContent("ZOLT_PONG");
  Handled = true;
}

// A stored request file is queued only from inside the asynchronous queue's own folder, so a
// client cannot make the server replay an arbitrary file as a request.
void TdmdXMLAdm::ZOLT_EnqueueFileBeforeXMLService(IXMLService*, bool& Handled) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  TXMLApplication& app = XMLAdm::Application();
  if (!app.AsyncThread) throw Exception("TdmdXMLAdm.ZOLT_EnqueueFile - No Async thread");
  TXMLRequestQueue& queue = app.AsyncThread->Queue();
  const std::filesystem::path folder = Resolved(queue.Folder());
  const std::filesystem::path given = request->Context()->GetValue("FileName");
  const std::filesystem::path fileName = Resolved(given.is_absolute() ? given : folder / given);
  if (given.empty() || queue.Folder().empty() ||
      !XMLUtils::IsPathInside(fileName.string(), folder.string()) ||
      fileName.lexically_normal() == folder.lexically_normal())
    throw Exception("TdmdXMLAdm.ZOLT_EnqueueFile - File name outside the queue folder");
  queue.EnqueueFile(fileName.string());
  app.WakeAsyncThread();
  request->SetContentType("text/html");
  request->SetContent("1");
  Handled = true;
}

void TdmdXMLAdm::ZOLT_FormatSettingsAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  const auto settings = platform::os::CurrentRegionalSettings();
  OutputDoc->SetValue("ShortDateFormat", settings->ShortDateFormat);
  OutputDoc->SetValue("LongDateFormat", settings->LongDateFormat);
  OutputDoc->SetValue("ShortTimeFormat", settings->ShortTimeFormat);
  OutputDoc->SetValue("LongTimeFormat", settings->LongTimeFormat);
  OutputDoc->SetValue("DecimalSeparator", settings->DecimalSeparator);
  OutputDoc->SetValue("UserAgent", GetContext()->GetValue("ZOLT_UserAgent"));
}

void TdmdXMLAdm::ZOLT_SetZOLT_StackBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  CallStackOn = SwitchOn(*GetContext(), "ZOLT_Stack");
}

void TdmdXMLAdm::ZOLT_SetZOLT_CheckfileAgeBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  XMLCursor::CheckFileAgeOn = SwitchOn(*GetContext(), "ZOLT_CheckFileAge");
}

// The menu shows its traces entry only when the console's folder holds Traces.xml.
void TdmdXMLAdm::ZOLT_AdmMenuBeforeInstruction(IXMLInstruction* XMLInstruction, TDocument,
                                               TDocument, TDocument, TDocument, bool& Skip) {
  if (XMLInstruction == nullptr || XMLInstruction->GetName() != "Traces") return;
  auto* menu = dynamic_cast<TCustomXMLComponent*>(FindComponent("ZOLT_AdmMenu"));
  std::string folder = menu != nullptr ? menu->Service().GetXMLPath() : std::string();
  if (folder.empty()) folder = ExpandedPath.empty() ? XMLPath() : ExpandedPath;
  if (!XMLUtils::FileExists(XMLUtils::CombinePath(folder, "Traces.xml"))) Skip = true;
}

void TdmdXMLAdm::ZOLT_AdmMenuAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  TXMLApplication& app = XMLAdm::Application();
  const IXMLCursor::Ref pools = OutputDoc->AppendChild("Pools", "");
  for (int i = 0; i < static_cast<int>(app.Pools.size()); ++i)
    pools->AppendChild("Pool", app.GetPool(i).Name);
}

}  // namespace zolt
