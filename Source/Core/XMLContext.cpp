#include "Source/Core/XMLContext.h"

#include "Source/Core/XMLCursor.h"

namespace zolt {

using platform::automation::Ref;

namespace {

// The layer as a plain map, which answers from the context's prepared key; null for another
// kind of layer.
const TXMLHashMap* PlainMap(IXMLContext2& layer) {
  const TXMLHashMap* map = layer.HashMap();
  return map && static_cast<const IXMLContext2*>(map) == &layer ? map : nullptr;
}

// The value `name` has in one layer of the context: true when the layer holds the name, even
// with an empty value.
bool LayerValue(IXMLContext2& layer, const TXMLHashMap::TKey& key, std::string_view name,
                std::string& value) {
  if (const TXMLHashMap* map = PlainMap(layer)) {
    const std::string* held = map->Value(key);
    if (held) value = *held;
    return held != nullptr;
  }
  value = layer.GetValue(name);
  return !value.empty() || layer.IndexOf(name) >= 0;
}

// AppendValue in one layer: true when the layer holds the name, `appended` then telling
// whether its value was not empty.
bool LayerAppend(IXMLContext2& layer, const TXMLHashMap::TKey& key, std::string_view name,
                 std::string& out, bool& appended) {
  if (const TXMLHashMap* map = PlainMap(layer)) {
    const std::string* held = map->Value(key);
    if (held == nullptr) return false;
    out += *held;
    appended = !held->empty();
    return true;
  }
  appended = layer.AppendValue(name, out);
  return appended || layer.IndexOf(name) >= 0;
}

}  // namespace

TXMLContext::TXMLContext() : local_(platform::automation::MakeRef<TXMLHashMap>()) {}

TXMLContext::~TXMLContext() { local_->Clear(); }

void TXMLContext::Assign(IXMLContext* source) {
  const std::lock_guard<TSpinLock> hold(lock_);
  local_->Clear();
  local_->Merge(source);
  if (auto* other = dynamic_cast<IXMLContext3*>(source)) {
    globalParams_ = other->GetGlobalParams();
    profile_ = other->GetProfile();
  }
}

void TXMLContext::Merge(IXMLContext* source) {
  // The source's fall-backs are taken before this lock, so that no two locks are ever held.
  auto* other = dynamic_cast<IXMLContext3*>(source);
  Ref<IXMLContext2> globalParams = other != nullptr ? other->GetGlobalParams() : nullptr;
  Ref<IXMLContext2> profile = other != nullptr ? other->GetProfile() : nullptr;
  const std::lock_guard<TSpinLock> hold(lock_);
  local_->Merge(source);
  if (other != nullptr) {
    std::swap(globalParams_, globalParams);
    std::swap(profile_, profile);
  }
}

Ref<IXMLContext2> TXMLContext::GetGlobalParams() const {
  const std::lock_guard<TSpinLock> hold(lock_);
  return globalParams_;
}

Ref<IXMLContext2> TXMLContext::GetProfile() const {
  const std::lock_guard<TSpinLock> hold(lock_);
  return profile_;
}

void TXMLContext::SetGlobalParams(IXMLContext2* context) { ReplaceLayer(globalParams_, context); }

void TXMLContext::SetProfile(IXMLContext2* context) { ReplaceLayer(profile_, context); }

void TXMLContext::ReplaceLayer(Ref<IXMLContext2>& layer, IXMLContext2* context) {
  // The layer replaced is released after the lock: its last release may free a whole context.
  Ref<IXMLContext2> replaced(context);
  const std::lock_guard<TSpinLock> hold(lock_);
  std::swap(layer, replaced);
}

Ref<TXMLContext> TXMLContext::CopyForReader() const {
  auto copy = platform::automation::MakeRef<TXMLContext>();
  const std::lock_guard<TSpinLock> hold(lock_);
  copy->local_->Merge(local_.get());
  copy->globalParams_ = globalParams_;
  copy->profile_ = profile_;
  return copy;
}

Ref<IXMLContext> TXMLContext::Clone() { throw Exception("TXMLContext.Clone no implemtened"); }

std::string TXMLContext::GetValue(std::string_view name) const {
  const TXMLHashMap::TKey key(name);
  std::string value;
  if (LayerValue(*local_, key, name, value)) return value;
  if (profile_ && LayerValue(*profile_, key, name, value)) return value;
  if (globalParams_) LayerValue(*globalParams_, key, name, value);
  return value;
}

bool TXMLContext::AppendValue(std::string_view name, std::string& out) const {
  const TXMLHashMap::TKey key(name);
  bool appended = false;
  if (LayerAppend(*local_, key, name, out, appended)) return appended;
  if (profile_ && LayerAppend(*profile_, key, name, out, appended)) return appended;
  if (globalParams_) LayerAppend(*globalParams_, key, name, out, appended);
  return appended;
}

Ref<IXMLCursor> TXMLContext::GetCursor(std::string_view name) const {
  return local_->GetCursor(name);
}

int TXMLContext::IndexOf(std::string_view name) const {
  int index = local_->IndexOf(name);
  if (index == -1 && profile_) index = profile_->IndexOf(name);
  if (index == -1 && globalParams_) index = globalParams_->IndexOf(name);
  return index;
}

}  // namespace zolt
