// The Request XML document: how a request is kept in a file (the asynchronous queue), shown by
// the administration pages and read back into a new request.

#include <optional>

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::QueryInterface;

// StartTime is stored in this one form, whatever the culture, so that it reads back the same.
constexpr std::string_view kStartTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";

// A time written in kStartTimeFormat; none for any other text.
std::optional<TDateTime> StoredTime(std::string_view text) {
  // yyyy-mm-dd hh:nn:ss.zzz: the digit runs and the characters between them.
  static constexpr std::string_view kShape = "0000-00-00 00:00:00.000";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != kShape[i])
      return std::nullopt;
  const auto number = [&](size_t from, size_t count) {
    return XMLUtils::StrToIntDef(text.substr(from, count), 0);
  };
  try {
    return platform::os::EncodeDateTime({number(0, 4), number(5, 2), number(8, 2), number(11, 2),
                                         number(14, 2), number(17, 2), number(20, 3)});
  } catch (const Exception&) {
    return std::nullopt;
  }
}

}  // namespace

void TXMLRequest::InternalSaveToXML(IXMLCursor& cursor) {
  try {
    const IXMLCursor::Ref request = cursor.AppendChild("Request", "");
    const auto add = [&](std::string_view name, std::string_view text) {
      request->AppendChild(name, text);
    };
    add("Action", action_);
    add("Async", async_ ? "1" : "0");
    // The console dumps requests that other threads are running: the call stack and the
    // context are read under the locks their changes take.
    std::string callStack;
    {
      const std::lock_guard hold(callStackLock_);
      callStack = callStack_.CommaText();
    }
    add("CallStack", callStack);
    if (const auto fallBacks = QueryInterface<IXMLContext3>(context_)) {
      if (const auto globals = fallBacks->GetGlobalParams())
        add("GlobalParams", globals->CommaText());
      if (const auto profile = fallBacks->GetProfile()) add("Profile", profile->CommaText());
    }
    add("Context", CopyForReader().Context->CommaText());
    add("Cookies", cookies_.CommaText());
    add("EntryContext", entryContext_);
    add("ErrorCode", errorCode_);
    add("HTTPFields", httpFields_.CommaText());
    add("Killed", killed_ ? "1" : "0");
    if (logErrors_) add("LogErrors", logErrors_->CommaText());
    add("MaxWaitingTime", std::to_string(maxWaitingTime_));
    add("RequestNo", std::to_string(requestNo_));
    add("RemoteHost", remoteHost_);
    add("StartTime", platform::os::FormatDateTime(kStartTimeFormat, startTime_));
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLRequest.InternalSaveToXML");
  }
}

void TXMLRequest::InternalLoadFromXML(IXMLCursor& cursor) {
  try {
    action_ = cursor.GetValue("Action");
    async_ = XMLUtils::StrToIntDef(cursor.GetValue("Async"), 0) == 1;
    {
      const std::string callStack = cursor.GetValue("CallStack");
      const std::lock_guard<TSpinLock> hold(callStackLock_);
      callStack_.SetCommaText(callStack);
    }
    // The Profile before the Context, so that a name in both lands in each as it was.
    if (const auto fallBacks = QueryInterface<IXMLContext3>(context_)) {
      auto profile = MakeRef<TXMLHashMap>();
      profile->SetCommaText(cursor.GetValue("Profile"));
      fallBacks->SetProfile(profile.get());
    }
    context_->SetCommaText(cursor.GetValue("Context"));
    cookies_.SetCommaText(cursor.GetValue("Cookies"));
    entryContext_ = cursor.GetValue("EntryContext");
    errorCode_ = cursor.GetValue("ErrorCode");
    httpFields_.SetCommaText(cursor.GetValue("HTTPFields"));
    killed_ = XMLUtils::StrToIntDef(cursor.GetValue("Killed"), 0) == 1;
    if (const std::string errors = cursor.GetValue("LogErrors"); !errors.empty()) {
      if (!logErrors_) logErrors_ = std::make_unique<TWideStrings>();
      logErrors_->SetCommaText(errors);
    }
    maxWaitingTime_ = XMLUtils::StrToIntDef(cursor.GetValue("MaxWaitingTime"), 2000);
    remoteHost_ = cursor.GetValue("RemoteHost");
    // A document written elsewhere may carry the time as the culture writes it.
    const std::string startTime = cursor.GetValue("StartTime");
    const std::optional<TDateTime> stored = StoredTime(startTime);
    startTime_ = stored ? *stored : XMLUtils::StrToCultureDateTime(this, startTime, 0, wallClock_);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLRequest.InternalLoadFromXML");
  }
}

void TXMLRequest::SaveToFile(const std::string& fileName) {
  auto cursor = MakeRef<TXMLCursor>();
  InternalSaveToXML(*cursor);
  // Cookies and context values may be secrets: only the owner reads the file.
  XMLUtils::SaveXMLWithEncoding(cursor->XML(), fileName, true);
}

void TXMLRequest::LoadFromFile(const std::string& fileName) {
  auto cursor = MakeRef<TXMLCursor>();
  cursor->Load(fileName);
  InternalLoadFromXML(*cursor);
}

}  // namespace zolt
