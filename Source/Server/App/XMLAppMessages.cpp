// Localised message texts from the application's message file.

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Server/App/XMLApp.h"

namespace zolt {

namespace {

// Turns a message ID into text by finding the language's element in the message file, then the
// ID's element inside it, and expanding the macros in its text. An ID that cannot be resolved
// comes back unchanged. Requests share one parsed document, replaced when the file's age changes;
// the lock covers only reading and swapping the document and its age, while each call searches
// through its own reference.
constexpr std::string_view kDefaultLanguage = "ENGLISH";

// Only ASCII letters, digits, '_' and '-' pass, so a ready-made text such as "Not found." is
// returned by GetMessage as it is.
bool IsMessageID(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// The child element of parent named name, by name: the name is never read as a path.
platform::xmldom::Node ChildElement(const platform::xmldom::Node& parent, std::string_view name) {
  if (!parent) return {};
  for (platform::xmldom::Node child = parent.FirstChild(); child; child = child.NextSibling())
    if (child.Type() == platform::xmldom::NodeType::Element && child.Name() == name) return child;
  return {};
}

// Pushes a call-stack line for as long as it lives.
class TCallStackEntry {
 public:
  // The choice is made once, so a later change of CallStackOn cannot unbalance Stack and Unstack.
  TCallStackEntry(IXMLRequest* request, std::string_view text)
      : request_(CallStackOn && request != nullptr ? request : nullptr) {
    if (request_ != nullptr) request_->Stack(text);
  }
  ~TCallStackEntry() {
    // An exception leaving a destructor would end the program, so it is traced instead.
    try {
      if (request_ != nullptr) request_->Unstack();
    } catch (const std::exception& e) {
      if (TraceErrorOn)
        TraceError(TraceLog.load(), nullptr, "TXMLApplication",
                   std::string("TXMLApplication.GetMessage\r\n") + e.what());
    }
  }
  TCallStackEntry(const TCallStackEntry&) = delete;
  TCallStackEntry& operator=(const TCallStackEntry&) = delete;

 private:
  IXMLRequest* request_;
};

}  // namespace

std::string TXMLApplication::GetMessage(std::string_view msgID, IXMLRequest* request,
                                        IXMLContext* context) {
  const std::string id(msgID);
  if (!IsMessageID(id)) return id;
  const TCallStackEntry entry(request, "TXMLApplication.GetMessage");
  try {
    if (MessageFileName.empty()) return id;

    std::unique_lock lock(messageLock_);
    platform::automation::Ref<IXMLCursor> document = messageDocument_;
    const int64_t age = messageFileAge_;
    lock.unlock();
    // With age checks off, the file is looked at only while the stored age is 0.
    if (XMLCursor::CheckFileAgeOn || age == 0) {
      const int64_t fileAge = XMLUtils::FileAge64(MessageFileName);
      if (fileAge != age) {
        // Loaded outside the lock; when two requests see the change, the last load stays.
        auto loaded = platform::automation::MakeRef<TXMLCursor>();
        // A load that throws leaves the shared document and age as they were.
        loaded->Load(MessageFileName);
        document = loaded;
        lock.lock();
        messageDocument_ = std::move(loaded);
        messageFileAge_ = fileAge;
        lock.unlock();
      }
    }
    const platform::xmldom::Node root = document ? document->Node() : platform::xmldom::Node();
    if (!root) return id;

    std::string language = context != nullptr ? context->GetValue("ZOLT_Language") : "";
    if (language.empty()) language = kDefaultLanguage;
    platform::xmldom::Node message = ChildElement(ChildElement(root, language), id);
    // With language GERMAN, an ID missing there is tried under ENGLISH before the ID itself is
    // returned.
    if (!message && language != kDefaultLanguage)
      message = ChildElement(ChildElement(root, kDefaultLanguage), id);
    if (!message) return id;
    return ExpandParams(message.Text(), context);
  } catch (const Exception&) {
    if (request != nullptr) request->LogError("TXMLApplication.GetMessage");
    throw;
  }
}

}  // namespace zolt
