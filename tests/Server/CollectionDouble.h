#pragma once
// A collection for the tests of modules, components and script events: it holds named modules
// and a current request, hands out per-call adapters that record their names and targets, and
// records every script procedure it is asked to run. It is no collection of the product: it
// keeps nothing else.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Source/Server/Collection/XMLCollectionIntf.h"
#include "platform/os/AsciiCase.h"

namespace zolt::testsupport {

using platform::automation::IDispatch;
using platform::automation::Ref;
using platform::automation::TVariant;

// An object with no members of its own: what the doubles below need of the dispatch side.
class TMemberlessDispatch : public platform::automation::TInterfacedObject<IDispatch> {
 public:
  std::optional<platform::automation::TDispatchMember> FindMember(std::string_view) const override {
    return {};
  }
  std::vector<platform::automation::TDispatchMember> Members() const override { return {}; }
  TVariant Invoke(std::string_view name, platform::automation::TInvokeKind,
                  const std::vector<TVariant>&) override {
    throw platform::automation::EDispatchError("Unknown name " + std::string(name));
  }
};

// A per-call adapter: the object the script receives in place of target.
class TAdapterDouble : public TMemberlessDispatch {
 public:
  TAdapterDouble(std::string name, Ref<IDispatch> target)
      : Name(std::move(name)), Target(std::move(target)) {}
  std::string Name;
  Ref<IDispatch> Target;  // none once released
};

// A plain object, seen by scripts through its dispatch side.
class TObjectDouble : public TMemberlessDispatch {};

class TCollectionDouble : public platform::automation::TInterfacedObject<IXMLCollection2> {
 public:
  struct TCall {
    std::string Language, Module, MethodName, FileName;
    std::vector<TVariant> Params;
  };

  Ref<IXMLRequest2> GetXMLRequest() override { return Request; }
  TXMLModule* GetModule(std::string_view name) override {
    const auto found = Modules.find(platform::os::AsciiUpperCase(std::string(name)));
    return found == Modules.end() ? nullptr : found->second;
  }
  void SetNeedToInitialize(bool value) override { NeedToInitialize = value; }
  int GetDispatchAdapterIndex() override { return AdapterIndex; }
  Ref<IDispatch> GetDispatchAdapter(std::string_view name,
                                    const Ref<IDispatch>& dispatch) override {
    auto adapter = platform::automation::MakeRef<TAdapterDouble>(std::string(name), dispatch);
    if (static_cast<int>(Adapters.size()) <= AdapterIndex) Adapters.resize(AdapterIndex + 1);
    Adapters[AdapterIndex++] = adapter;
    return adapter;
  }
  void ReleaseDispatchAdapters(int fromIndex) override {
    Releases.push_back(fromIndex);
    for (size_t i = fromIndex; i < Adapters.size(); ++i)
      if (Adapters[i]) Adapters[i]->Target = nullptr;
    AdapterIndex = fromIndex;
  }
  void ExecuteMethod(std::string_view language, std::string_view moduleName,
                     std::string_view methodName, std::string_view fileName,
                     std::vector<TVariant>& params) override {
    Calls.push_back({std::string(language), std::string(moduleName), std::string(methodName),
                     std::string(fileName), params});
    if (!FailWith.empty()) throw Exception(FailWith);
    params.clear();  // what a script does to its array stays with it
  }

  void AddModule(const std::string& name, TXMLModule* module) {
    Modules[platform::os::AsciiUpperCase(name)] = module;
  }

  Ref<IXMLRequest2> Request;
  std::map<std::string, TXMLModule*> Modules;
  bool NeedToInitialize = false;
  int AdapterIndex = 0;
  std::vector<Ref<TAdapterDouble>> Adapters;
  std::vector<int> Releases;
  std::vector<TCall> Calls;
  std::string FailWith;  // ExecuteMethod raises this message when set
};

}  // namespace zolt::testsupport
