#pragma once
// TDispatchAdapter: what scripts receive in place of the framework's objects. A script engine
// keeps every object it is given for as long as the engine lives, and the collection's engines
// outlive their requests; the application, the generator, the collection, the request, its
// context and the objects handed to script procedures must not stay reachable after their
// request. So scripts get an adapter, which forwards every call to a target that the
// collection sets for a run and clears afterwards.
//
// A detached adapter (no target) swallows calls: FindMember answers every name and Invoke does
// nothing and returns an empty value. Listing its members fails with
// "TDispatchAdapter.GetTypeInfoCount - Dispatch is nil - <Name>". QueryInterface (the platform's
// helper) finds the adapter's own interfaces first, then the target's; a detached adapter
// answers no other.
//
// An adapter is used by the thread that holds its collection and by the engines that thread
// drives; it takes no lock.

#include <string>
#include <string_view>

#include "platform/automation/Dispatch.h"
#include "platform/automation/Ref.h"

namespace zolt {

class IDispatchAdapter : public platform::automation::IDispatch {
 public:
  static constexpr std::string_view kIdentifier = "{7648EB37-4CFA-11D5-88CD-0060087D03E0}";

  // The target; none when detached.
  virtual platform::automation::Ref<platform::automation::IDispatch> GetDispatch() const = 0;
  // The name shown in error messages.
  virtual std::string GetName() const = 0;
  // Attaches the adapter to dispatch; none detaches it.
  virtual void SetDispatch(
      const platform::automation::Ref<platform::automation::IDispatch>& dispatch) = 0;
  virtual void SetName(std::string_view name) = 0;
};

class TDispatchAdapter final : public platform::automation::TInterfacedObject<IDispatchAdapter>,
                               public platform::automation::IInterfaceForwarder {
 public:
  TDispatchAdapter() = default;
  explicit TDispatchAdapter(std::string_view name) : Name(name) {}

  platform::automation::Ref<platform::automation::IDispatch> GetDispatch() const override {
    return Dispatch;
  }
  std::string GetName() const override { return Name; }
  void SetDispatch(
      const platform::automation::Ref<platform::automation::IDispatch>& dispatch) override {
    Dispatch = dispatch;
  }
  void SetName(std::string_view name) override { Name = name; }

  // Forwarded to the target; detached, every name is a method that does nothing.
  std::optional<platform::automation::TDispatchMember> FindMember(
      std::string_view name) const override;
  // Forwarded to the target; detached, raises the "Dispatch is nil" message.
  std::vector<platform::automation::TDispatchMember> Members() const override;
  // Forwarded to the target with its arguments; detached, an empty value.
  platform::automation::TVariant Invoke(
      std::string_view name, platform::automation::TInvokeKind kind,
      const std::vector<platform::automation::TVariant>& args) override;

  // IInterfaceForwarder: the target.
  platform::automation::Ref<platform::automation::IInterface> ForwardTarget() const override {
    return Dispatch;
  }

  platform::automation::Ref<platform::automation::IDispatch> Dispatch;
  std::string Name;

 private:
  ~TDispatchAdapter() override = default;
};

}  // namespace zolt
