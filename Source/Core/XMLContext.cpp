#include "Source/Core/XMLContext.h"

#include "Source/Core/XMLCursor.h"

namespace zolt {

using platform::automation::Ref;

namespace {

// The value `name` has in one layer of the context: true when the layer holds the name, even
// with an empty value. A plain map answers with one look-up instead of two.
bool LayerValue(IXMLContext2& layer, std::string_view name, std::string& value) {
  if (const TXMLHashMap* map = layer.HashMap();
      map && static_cast<const IXMLContext2*>(map) == &layer)
    return map->Lookup(name, value);
  value = layer.GetValue(name);
  return !value.empty() || layer.IndexOf(name) >= 0;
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
  const std::lock_guard<TSpinLock> hold(lock_);
  local_->Merge(source);
  if (auto* other = dynamic_cast<IXMLContext3*>(source)) {
    globalParams_ = other->GetGlobalParams();
    profile_ = other->GetProfile();
  }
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
  std::string value;
  if (LayerValue(*local_, name, value)) return value;
  if (profile_ && LayerValue(*profile_, name, value)) return value;
  return globalParams_ ? globalParams_->GetValue(name) : std::string();
}

bool TXMLContext::AppendValue(std::string_view name, std::string& out) const {
  if (local_->AppendValue(name, out)) return true;
  if (local_->IndexOf(name) >= 0) return false;
  if (profile_) {
    if (profile_->AppendValue(name, out)) return true;
    if (profile_->IndexOf(name) >= 0) return false;
  }
  return globalParams_ && globalParams_->AppendValue(name, out);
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
