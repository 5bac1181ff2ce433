#pragma once
// Intrusive reference counting for the framework's interfaces, standing in for COM's IUnknown.
//
// Every interface derives from IInterface; an implementation derives from TInterfacedObject<...>
// listing the interfaces it answers. Ref<T> holds one counted reference. Counting is atomic, so
// references may be taken and dropped on any thread; the object itself is not made thread-safe.

#include <atomic>
#include <cstddef>
#include <utility>

namespace platform::automation {

class IInterface {
 public:
  virtual void AddRef() const noexcept = 0;
  virtual void Release() const noexcept = 0;

 protected:
  virtual ~IInterface() = default;
};

// The counted implementation of one or more interfaces. The object frees itself when its last
// reference goes; it starts with no reference, so it is handed straight to a Ref.
template <class... Interfaces>
class TInterfacedObject : public Interfaces... {
 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  void AddRef() const noexcept override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const noexcept override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

 protected:
  ~TInterfacedObject() override = default;

 private:
  mutable std::atomic<int> refs_{0};
};

// A counted reference; null is a valid value.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) noexcept : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& other) noexcept : Ref(static_cast<T*>(other.get())) {}
  ~Ref() {
    if (p_) p_->Release();
  }

  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

// Creates an implementation object and returns its first reference.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// An object that stands in for another (a forwarding adapter): where its own interfaces do not
// answer, QueryInterface asks the object it forwards to.
class IInterfaceForwarder {
 public:
  // The object asked for the interfaces this one lacks; none: nothing more answers.
  virtual Ref<IInterface> ForwardTarget() const = 0;

 protected:
  virtual ~IInterfaceForwarder() = default;
};

// The counterpart of QueryInterface: the same object seen through another of its interfaces,
// or null when it does not answer that interface. A forwarder's own interfaces answer first,
// then those of the object it forwards to.
template <class To, class From>
Ref<To> QueryInterface(const Ref<From>& from) {
  if (To* own = dynamic_cast<To*>(from.get())) return Ref<To>(own);
  if (const auto* forwarder = dynamic_cast<const IInterfaceForwarder*>(from.get()))
    return QueryInterface<To>(forwarder->ForwardTarget());
  return nullptr;
}

}  // namespace platform::automation
