// Session replay files: the request's context and the run's output, written into the open
// recording (<data folder>/ReplaySessions/<session ID>/) beside the recorded requests.

#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/os/CodePage.h"
#include "platform/os/Files.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

// A value used as one name inside the recording: no folder separators, drive colons or "..",
// so a request's values can never place files elsewhere. The empty session ID stands for the
// ReplaySessions folder itself.
bool IsRecordingName(const std::string& name) {
  return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

// The name without its extension.
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A recording holds what a user sent: readable by the server's user only, in UTF-16LE after
// its byte-order mark.
void WriteRecordingFile(const std::string& text, const std::string& fileName) {
  try {
    XMLUtils::WriteAnsiStringToFile(
        "\xFF\xFE" + platform::os::FromUtf8(text, platform::os::kUtf16LE), fileName, true);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "XMLUtils.WriteStringToFile - FileName=" + fileName);
  }
}

// The context as XML, secrets shown as "...".
std::string ContextText(IXMLContext& context) {
  const Ref<TXMLHashMap> copy = MakeRef<TXMLHashMap>();
  for (int i = 0; i < context.Count(); ++i) {
    const std::string name = context.GetName(i);
    if (!name.empty())
      copy->SetValue(name, XMLUtils::RecordedValue(name, context.GetValueFromIndex(i)));
  }
  return copy->AsXML("Context");
}

}  // namespace

void TXMLService::SaveReplaySession(const IXMLCursor::Ref& result) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  const std::string sessionID = context->GetValue("ZOLT_ReplaySessionID");
  const std::string fileName = context->GetValue("ZOLT_ReplaySessionFileName");
  if (!IsRecordingName(sessionID) || fileName.empty() || !IsRecordingName(fileName)) return;
  const std::string base = WithoutExtension(fileName);
  if (base.empty()) return;

  Ref<IXMLContext> initParams = request->GetInitParams();
  if (!initParams && XMLApplication != nullptr) initParams = XMLApplication->GetInitParams();
  const std::string dataDir = initParams ? initParams->GetValue("ZOLT_DefaultDataDir") : "";
  const std::string folder = XMLUtils::CombinePaths({dataDir, "ReplaySessions", sessionID});
  platform::os::FileInfo info;
  if (platform::os::GetFileInfo(folder, info) != 0 || !info.IsFolder) return;

  WriteRecordingFile(ContextText(*context), XMLUtils::CombinePath(folder, base + ".Context.xml"));
  WriteRecordingFile(result ? result->XML() : std::string(),
                     XMLUtils::CombinePath(folder, base + ".OutputDoc.xml"));
}

}  // namespace zolt
