// The request log line, written when a request starts or is queued.

#include "Source/Core/TraceLog.h"
#include "Source/Core/WideText.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt {

namespace {

constexpr int kLoggedFields = 21;
constexpr size_t kLoggedValueLength = 128;

// Control characters as '?', so that a logged text stays on its own line.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// A field's value as the log shows it: hidden for documents, secrets masked as in the dumps,
// as 8-bit text, cut to its first 128 characters.
std::string LoggedFieldValue(const std::string& name, std::string_view value) {
  if (name == "InputDoc" || name == "ZOLT_InputDoc") return "...";
  std::string text =
      platform::os::AnsiToUtf8(platform::os::Utf8ToAnsi(XMLUtils::DumpedValue(name, value)));
  if (WideLength(text) > kLoggedValueLength) text = WideCopy(text, 1, kLoggedValueLength) + "...";
  return text;
}

}  // namespace

void TXMLApplication::LogRequest(IXMLRequest2* request, std::string_view category) const {
  if (request == nullptr || InitParams->GetValue("ZOLT_LogRequest") != "1") return;
  std::string line = Printable(request->GetRemoteHost());
  if (request->GetAsync()) line += " Async";
  if (InitParams->GetValue("ZOLT_LogRequestParams") == "1") {
    TWideStrings& fields = request->GetHTTPFields();
    for (int i = 0; i < fields.Count(); ++i) {
      if (i == kLoggedFields) {
        line += " Params[20+] not logged.";
        break;
      }
      const std::string name = fields.Names(i);
      line +=
          " " + Printable(name) + "=" + Printable(LoggedFieldValue(name, fields.ValueFromIndex(i)));
    }
  }
  TraceInfo(TraceLog.load(), request->GetInstance(), category, line);
}

}  // namespace zolt
