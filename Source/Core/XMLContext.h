#pragma once
// IXMLContext3 and TXMLContext: the context of one request. Its own values live in a local
// TXMLHashMap; a name that is not there is looked up in the user's Profile and then in the
// application's GlobalParams, so a request sees those values as its own while everything it
// writes stays local. A local value set to the empty text hides an inherited one.
//
// A context serves one request and is used by the thread that runs it; the shared contexts it
// falls back to are only read through it. Another thread (the administration pages) reads it
// only through CopyForReader: every change of the local values takes the context's lock, which
// the copy takes too, so the copy never sees a half-made change. The running thread's own
// reads take no lock. Changes made through HashMap() bypass the lock: callers that use it are
// the request's own set-up.

#include <mutex>
#include <string>
#include <string_view>

#include "Source/Core/SpinLock.h"
#include "Source/Core/XMLHashMap.h"

namespace zolt {

// The fall-back contexts of a request context.
class IXMLContext3 : public IXMLContext2 {
 public:
  virtual platform::automation::Ref<IXMLContext2> GetGlobalParams() const = 0;
  virtual platform::automation::Ref<IXMLContext2> GetProfile() const = 0;
  virtual void SetGlobalParams(IXMLContext2* context) = 0;
  virtual void SetProfile(IXMLContext2* context) = 0;
};

// Every operation works on the local values, except the lookups GetValue, GetValues and
// IndexOf, which fall back to Profile and GlobalParams, and Merge and Assign, which also take
// over the fall-backs of a source that has them. Clone is refused.
class TXMLContext : public platform::automation::TInterfacedObject<IXMLContext3> {
 public:
  TXMLContext();

  // Local.Merge(source); a source that offers IXMLContext3 also hands over its GlobalParams and
  // Profile (also none).
  void Assign(IXMLContext* source) override;
  void Merge(IXMLContext* source) override;
  void Clear() override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->Clear();
  }
  // Raises "TXMLContext.Clone no implemtened".
  platform::automation::Ref<IXMLContext> Clone() override;
  std::string GetName(int index) const override { return local_->GetName(index); }
  // The local map.
  TXMLHashMap* HashMap() override { return local_->HashMap(); }
  // The local value when it is set (also to the empty text); else the Profile's value when
  // Profile holds the name (also with the empty text); else the GlobalParams value.
  std::string GetValue(std::string_view name) const override;
  // GetValue's value, by the same rule, appended without a copy.
  bool AppendValue(std::string_view name, std::string& out) const override;
  std::string GetValueFromIndex(int index) const override {
    return local_->GetValueFromIndex(index);
  }
  std::string AsXML(std::string_view root) const override { return local_->AsXML(root); }
  // The first index other than -1 of Local, Profile and GlobalParams, in that order: an index
  // into the context that holds the name.
  int IndexOf(std::string_view name) const override;
  void SetValue(std::string_view name, std::string_view value) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetValue(name, value);
  }
  std::string CommaText() const override { return local_->CommaText(); }
  void SetCommaText(std::string_view text) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetCommaText(text);
  }
  int Count() const override { return local_->Count(); }
  std::string Text() const override { return local_->Text(); }
  void SetText(std::string_view text) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetText(text);
  }
  std::string GetValues(std::string_view name) const override { return GetValue(name); }
  void SetValues(std::string_view name, std::string_view value) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetValues(name, value);
  }
  platform::automation::Ref<IXMLCursor> GetCursor(std::string_view name) const override;
  void SetCursor(std::string_view name, IXMLCursor* cursor) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetCursor(name, cursor);
  }

  TContextFlags GetFlags(std::string_view name) const override { return local_->GetFlags(name); }
  TContextFlags GetFlagsFromIndex(int index) const override {
    return local_->GetFlagsFromIndex(index);
  }
  platform::automation::Ref<platform::automation::IInterface> GetObject(
      std::string_view name) const override {
    return local_->GetObject(name);
  }
  platform::automation::Ref<platform::automation::IInterface> GetObjectFromIndex(
      int index) const override {
    return local_->GetObjectFromIndex(index);
  }
  void SetFlags(std::string_view name, TContextFlags flags) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetFlags(name, flags);
  }
  void SetObject(std::string_view name, platform::automation::IInterface* object) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetObject(name, object);
  }
  void SetFlagsFromIndex(int index, TContextFlags flags) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetFlagsFromIndex(index, flags);
  }
  void SetValueFromIndex(int index, std::string_view value) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetValueFromIndex(index, value);
  }
  void SetValueAndObject(std::string_view name, std::string_view value,
                         platform::automation::IInterface* object) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetValueAndObject(name, value, object);
  }
  void SetValueAndFlags(std::string_view name, std::string_view value,
                        TContextFlags flags) override {
    const std::lock_guard<TSpinLock> hold(lock_);
    local_->SetValueAndFlags(name, value, flags);
  }

  // The fall-backs, under the lock: a reader's CopyForReader may take them meanwhile.
  platform::automation::Ref<IXMLContext2> GetGlobalParams() const override;
  platform::automation::Ref<IXMLContext2> GetProfile() const override;
  void SetGlobalParams(IXMLContext2* context) override;
  void SetProfile(IXMLContext2* context) override;

  // For a thread other than the running one: a new context holding a copy of the local values
  // (objects and cursors shared, not copied) with the same fall-backs, taken under the lock.
  platform::automation::Ref<TXMLContext> CopyForReader() const;

 protected:
  ~TXMLContext() override;

 private:
  // Puts context in layer (globalParams_ or profile_) under the lock.
  void ReplaceLayer(platform::automation::Ref<IXMLContext2>& layer, IXMLContext2* context);

  platform::automation::Ref<IXMLContext2> local_;
  platform::automation::Ref<IXMLContext2> globalParams_;
  platform::automation::Ref<IXMLContext2> profile_;
  // Taken by every change of the local values, by the fall-backs' getters and setters and by
  // CopyForReader.
  mutable TSpinLock lock_;
};

}  // namespace zolt
