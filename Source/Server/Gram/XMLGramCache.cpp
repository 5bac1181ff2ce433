// Cache and ResetCache.

#include "Source/Server/Gram/XMLGramCache.h"

#include <charconv>
#include <mutex>
#include <optional>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace XMLGram {

int32_t DosDateTime(platform::os::TDateTime value) {
  const platform::os::DateTimeFields f = platform::os::DecodeDateTime(value);
  if (f.Year < 1980 || f.Year > 2107) return 0;
  const uint32_t date = static_cast<uint32_t>((f.Year - 1980) << 9 | f.Month << 5 | f.Day);
  const uint32_t time = static_cast<uint32_t>(f.Hour << 11 | f.Minute << 5 | f.Second / 2);
  return static_cast<int32_t>(date << 16 | time);
}

}  // namespace XMLGram

namespace {

constexpr const char* kCacheFlag = "ZOLT_Cache";

// The entry's expiry; 0 when its text is absent or not an integer.
int32_t StoredExpiry(const IXMLContext2& cache, const std::string& key) {
  const std::string text = cache.GetValue(key);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

platform::os::TDateTime Now() {
  return XMLApplication != nullptr ? XMLApplication->WallClock->Now()
                                   : platform::os::SystemClock().Now();
}

void TraceCacheLine(TXMLInstruction& instruction, const std::string& text) {
  const auto request = instruction.GetXMLRequest();
  TraceDetail(TraceLog.load(), request ? request->GetInstance() : nullptr, "Cache", text);
}

// Deep copies of the child nodes of document's root element under output; the first copy gets
// ZOLT_Cache="1" when the document came from the cache.
void CopyOut(const IXMLCursor& document, const IXMLCursor::Ref& output, bool fromCache) {
  const IXMLCursor::Ref nodes = document.Select("*");
  if (nodes->Eof()) return;
  const int before = output->Select("*")->Count();
  output->AppendXMLCursor(nodes);
  if (fromCache)
    output->Select("*[" + std::to_string(before + 1) + "]")->SetAttribute(kCacheFlag, "1");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCache

TCache::~TCache() {
  if (!ownCache_) return;
  try {
    for (int i = 0; i < CacheKeys.Count(); ++i) ownCache_->SetObject(CacheKeys.Strings(i), nullptr);
  } catch (const Exception& e) {
    // A destructor cannot raise: the failure goes to the trace instead.
    TraceError(TraceLog.load(), nullptr, "Cache",
               "TCache.Destroy - Name=" + Name + "\r\n" + e.Message());
  }
}

void TCache::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TCache.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    const double milliseconds =
        XMLUtils::StrToFloatW(XMLInstruction::GetElementValue(*node, "Expires"), -1);
    Expires = milliseconds == -1 ? -1 : milliseconds / 1000 / 60 / 60 / 24;
    Shared = WideUpperCase(XMLInstruction::GetElementValue(*node, "Shared")) == "1";
    Params = node->Select("Params/Param");
  });
}

std::string TCache::Key(IXMLContext* context, const IXMLCursor::Ref& input) const {
  std::string key = Shared || !Gram ? Name : Gram->GetName() + "." + Name;
  for (Params->First(); !Params->Eof(); Params->Next()) {
    std::string name = Params->GetValue("Name");
    if (name.empty()) name = Params->GetValue(".");
    if (name.empty()) continue;
    std::string value = input ? input->GetValue(name) : std::string();
    if (value.empty()) value = context->GetValue(name);
    key += "." + name + "=" + value;
  }
  return key;
}

void TCache::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                       const IXMLCursor::Ref& output) {
  XMLGram::LogFailure(*this, "TCache.DoProcess - ", [&] { Run(context, input, output); });
}

void TCache::Run(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) {
  if (!output) throw Exception("TCache.DoProcess - Output is nil");
  const Ref<IXMLContext2> cache = Gram->GetXMLCollection()->GetXMLCache();
  const bool shared = XMLApp::XMLCacheShared();
  if (!shared) ownCache_ = cache;
  const std::string key = Key(context, input);
  const platform::os::TDateTime now = Now();
  const int32_t newExpiry = XMLGram::DosDateTime(now + Expires);
  const bool resetAsked = context->GetValue("ZOLT_ResetCache") == "1";

  {
    const auto lock = XMLApp::LockXMLCache(shared);
    IXMLCursor::Ref cached;
    if (const auto object = cache->GetObject(key))
      cached = platform::automation::QueryInterface<IXMLCursor>(object);
    if (cached) {
      const bool expired = Expires != -1 && StoredExpiry(*cache, key) < XMLGram::DosDateTime(now);
      if (resetAsked || expired) {
        cache->SetObject(key, nullptr);
        if (TraceDetailOn) TraceCacheLine(*this, key + " reseted");
      } else {
        CopyOut(*cached, output, true);
        return;
      }
    }
  }

  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  document->LoadXML("<document></document>");
  TXMLInstruction::DoProcess(context, input, document);
  // Copied before the store: once stored, the document belongs to every request of the cache.
  CopyOut(*document, output, false);
  {
    const auto lock = XMLApp::LockXMLCache(shared);
    cache->SetValueAndObject(key, std::to_string(newExpiry), document.get());
  }
  if (TraceDetailOn) TraceCacheLine(*this, key + " added in XMLCollection.XMLCache");
  if (CacheKeys.IndexOf(key) < 0) CacheKeys.Add(key);
}

// ---------------------------------------------------------------------------------------------
// TResetCache

void TResetCache::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TResetCache.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    CacheName = node->GetValue("CacheName");
    Params = node->Select("Params/Param");
  });
}

void TResetCache::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                            const IXMLCursor::Ref& output) {
  XMLGram::LogFailure(*this, "TResetCache.DoProcess - ", [&] {
    std::string key = CacheName;
    for (Params->First(); !Params->Eof(); Params->Next()) {
      const std::string name = Params->GetValue("Name");
      const std::string value = input ? input->GetValue(name) : context->GetValue(name);
      key += "." + name + "=" + value;
    }
    const Ref<IXMLContext2> cache = Gram->GetXMLCollection()->GetXMLCache();
    {
      const auto lock = XMLApp::LockXMLCache(XMLApp::XMLCacheShared());
      cache->SetObject(key, nullptr);
    }
    TXMLInstruction::DoProcess(context, input, output);
  });
}

}  // namespace zolt
