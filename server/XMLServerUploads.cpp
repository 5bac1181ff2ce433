#include "server/XMLServerUploads.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Instructions/Progress.h"
#include "platform/os/AsciiCase.h"

namespace zolt::XMLServer {

namespace {

using platform::host::THttpWebRequest;

// The id of an upload: only a multipart body counts, since the progress page that watches it
// names the same id and must not meet itself.
std::string UploadID(const THttpWebRequest& web) {
  if (!platform::os::StartsWithAsciiText(web.GetFieldByName("Content-Type"), "multipart/form-data"))
    return {};
  for (const auto& [name, value] : web.QueryFields())
    if (platform::os::SameAsciiText(name, "ZOLT_RequestID")) return value;
  return {};
}

void TraceFailure(const char* where, const std::string& message) noexcept {
  try {
    TraceError(TraceLog.load(), nullptr, "XMLServer", std::string(where) + " - " + message);
  } catch (...) {
  }
}

template <class Call>
void Guarded(const char* where, Call&& call) noexcept {
  try {
    call();
  } catch (const std::exception& e) {
    TraceFailure(where, e.what());
  }
}

// The Progress instruction of a watching page; none when it has none (or its step failed).
TProgress* ProgressOf(const TXMLUploadProgress& page) {
  auto* instruction = dynamic_cast<IXMLInstruction*>(page.ProgressInstruction.get());
  return instruction ? dynamic_cast<TProgress*>(instruction->GetInstructionObject()) : nullptr;
}

// One step of a watching page with the upload's figures; the last one reaches the maximum.
void StepPage(TXMLUploadProgress& page, const THttpWebRequest& web, bool complete) {
  TProgress* progress = ProgressOf(page);
  if (progress == nullptr || !page.Request) return;
  const uint64_t length = std::max(web.RequestContentLength(), web.RequestContentReadClient());
  const uint64_t lengthKB = std::max<uint64_t>(1, (length + 1023) / 1024);
  const uint64_t sentKB =
      complete ? lengthKB : std::min(web.RequestContentReadClient() / 1024, lengthKB);
  const platform::automation::Ref<IXMLContext> context = page.Request->Context();
  const std::string sent = std::to_string(sentKB);
  // A step per kilobyte: the page's first, then whenever the count grows.
  if (!complete && context->GetValue("ZOLT_FirstWrite") == "0" &&
      context->GetValue("BytesSentKB") == sent)
    return;
  try {
    context->SetValue("ContentLength", std::to_string(length));
    context->SetValue("ContentLengthKB", std::to_string(lengthKB));
    context->SetValue("BytesSentKB", sent);
    context->SetValue("ZOLT_Progress.Current", std::to_string(static_cast<int64_t>(sentKB) - 1));
    progress->DoProcess(context.get(), nullptr, nullptr);
  } catch (const std::exception& e) {
    page.ProgressInstruction = nullptr;
    TraceFailure("UploadRead", e.what());
  }
}

}  // namespace

void BeginUpload(TXMLApplication& application, const THttpWebRequest& web) {
  Guarded("BeginUpload", [&] {
    if (const std::string id = UploadID(web); !id.empty()) application.UploadRegister(id, nullptr);
  });
}

void UploadRead(TXMLApplication& application, const THttpWebRequest& web, bool complete) {
  Guarded("UploadRead", [&] {
    const std::string id = UploadID(web);
    if (id.empty()) return;
    const auto step = [&](TXMLUploadProgress& page) { StepPage(page, web, complete); };
    if (complete)
      application.UploadUnregister(id, step);
    else
      application.UploadVisit(id, step);
  });
}

void EndUpload(TXMLApplication& application, const THttpWebRequest& web) {
  // An upload whose body arrived has gone already; another one may hold its id by now.
  if (web.BodyRead()) return;
  Guarded("EndUpload", [&] {
    if (const std::string id = UploadID(web); !id.empty()) application.UploadUnregister(id);
  });
}

}  // namespace zolt::XMLServer
