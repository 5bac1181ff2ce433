/*
 * Passes script calls on to whichever target is attached at the moment of the call; each method
 * handles a missing target itself.
 */
#include "Source/Server/Collection/DispatchAdapter.h"

namespace zolt {

using platform::automation::TDispatchMember;
using platform::automation::TInvokeKind;
using platform::automation::TVariant;

std::optional<TDispatchMember> TDispatchAdapter::FindMember(std::string_view name) const {
  // Answering with a method for any name lets a late call get past the name look-up and reach
  // Invoke, which then yields an empty value.
  if (!Dispatch)
    return TDispatchMember{std::string(name), platform::automation::TMemberKind::Method};
  return Dispatch->FindMember(name);
}

std::vector<TDispatchMember> TDispatchAdapter::Members() const {
  if (!Dispatch) throw Exception("TDispatchAdapter.GetTypeInfoCount - Dispatch is nil - " + Name);
  return Dispatch->Members();
}

TVariant TDispatchAdapter::Invoke(std::string_view name, TInvokeKind kind,
                                  const std::vector<TVariant>& args) {
  // The target may drop the adapter's last reference to itself while it runs.
  const platform::automation::Ref<platform::automation::IDispatch> target = Dispatch;
  if (!target) return {};
  return target->Invoke(name, kind, args);
}

}  // namespace zolt
