#pragma once
// What the security units of TXMLApplication share (XMLAppSecurity.cpp, XMLAppByPass.cpp,
// XMLAppProfiles.cpp): the immutable objects that hold the security document, the by-pass
// rules and the profiles, and the firing of the collection's decision events (OnAuthenticate,
// OnAuthorize, OnByPass).
//
// Each state object is built whole by a reload and never changed afterwards; the application
// swaps its reference under its state lock and readers keep their own reference while they
// read. The one exception is the security document, which a change edits in place while
// nothing but the application holds it (see TXMLApplication::UpdateSecurityDocument). The user
// profile caches are the one changing object: their lock guards every look-up and every
// replacement of an entry, and an entry is replaced whole.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"

namespace zolt {

// The loaded security file: its document, its last-write time, and the groups map (group id ->
// the name of the context flag of its members), in the file's order.
class TXMLApplication::TSecurityState {
 public:
  platform::automation::Ref<IXMLCursor> Document;
  int64_t Age = 0;
  std::vector<std::pair<std::string, std::string>> Groups;

  // The groups map of document's Groups/Group (ID -> FieldName, or Name when that is empty).
  static std::vector<std::pair<std::string, std::string>> ReadGroups(const IXMLCursor& document);
  // The state of the file fileName, whose last-write time was age before it was read; a load
  // error passes to the caller. A file that does not exist holds no users and no groups.
  static std::shared_ptr<TSecurityState> Load(const std::string& fileName, int64_t age);
  // The flag name of group id (compared without regard to case); empty when unknown.
  std::string GroupFlag(std::string_view id) const;
};

// The by-pass rules: actions (upper-cased name -> the addresses or host names they may be
// called from; none, in an Action without IP children: from anywhere) and peers (upper-cased
// address or host name whose requests all pass), kept apart so that neither can be taken for the
// other.
class TXMLApplication::TByPassRules {
 public:
  struct TAddresses {
    std::vector<std::string> Items;  // upper-cased
    // Set for an Action that has IP children, so that it is never taken as public.
    bool Restricted = false;
  };
  std::unordered_map<std::string, TAddresses> Actions;
  std::unordered_map<std::string, bool> Peers;
  int64_t Age = 0;
  bool Loaded = false;

  // AddByPassEntry's rule on this object.
  void Add(std::string_view key, std::string_view address, bool reset, bool peer);
};

// The application's default profile.
class TXMLApplication::TDefaultProfile {
 public:
  platform::automation::Ref<IXMLContext2> Values;
  platform::automation::Ref<IXMLCursor> Document;
  int64_t Age = 0;
};

// The user profiles loaded so far: upper-cased user id -> the user file's last-write time,
// its items map and its document. Entries are replaced whole, under Lock.
class TXMLApplication::TProfileCaches {
 public:
  struct TEntry {
    int64_t Age = -1;
    platform::automation::Ref<IXMLContext2> Values;
    platform::automation::Ref<IXMLCursor> Document;
  };
  std::mutex Lock;
  std::unordered_map<std::string, TEntry> Entries;
};

namespace XMLAppSecurity {

// One firing of a collection decision event. The listeners, in order: the collection's event
// components (Component), the handlers bound to the slot (Handler), the script bindings
// (each run with ScriptArgs; Signal "1" afterwards decides), then the hooks of Signature (the
// same signal; with HooksAfterScripts false only when no script decided).
struct TDecisionEvent {
  TXMLCollectionEvent Slot;
  std::string_view Name;       // "OnAuthenticate": the debugger's step
  std::string_view Signature;  // "XMLCollection.OnAuthenticate": the hooks
  // Call-stack and error-trace prefix of each listener ("...DoAuthenticate - "); empty: no
  // lines at all, errors pass as they are.
  std::string_view LinePrefix;
  std::string_view Signal;  // "ZOLT_Handled" or "ZOLT_ByPass"
  bool HooksAfterScripts = true;
  TStats& (IXMLCollection2::*Stats)() = nullptr;
  // Calls one component or handler with the current flag; returns the flag it leaves.
  std::function<bool(TCustomXMLCollectionEvents& component, bool flag)> Component;
  std::function<bool(const TMethod& handler, bool flag)> Handler;
  std::vector<platform::automation::TVariant> ScriptArgs;
  // Trace lines around the scripts and hooks (OnByPass); none: no lines.
  std::function<void(std::string_view line)> Trace;
};

// The element children of node named name (every element child for an empty name); names are
// matched as they stand, never read as XPath.
std::vector<platform::xmldom::Node> Children(const platform::xmldom::Node& node,
                                             std::string_view name = {});
// The first of them, none without one, and its text (empty without one).
platform::xmldom::Node Child(const platform::xmldom::Node& node, std::string_view name);
std::string ChildText(const platform::xmldom::Node& node, std::string_view name);
// The security-group id a user's Groups/Group names: its ID child, else its own text (both
// forms are written by hand in security files).
std::string UserGroupID(const platform::xmldom::Node& group);

// The collection as a script argument: its dispatch side (scripts receive it as an adapter);
// an empty argument for a collection without one.
platform::automation::TVariant CollectionArgument(IXMLCollection2* collection);

// Binds event's component and handler calls: each gets a new arguments object (makeArgs with
// the current flag), and the flag it leaves there (args.*flag) is the decision.
template <class Event, class Args, class MakeArgs>
void BindListeners(TDecisionEvent& event, IXMLCollection2* collection,
                   void (TCustomXMLCollectionEvents::*call)(IXMLCollection*, Args*),
                   bool Args::*flag, MakeArgs makeArgs) {
  event.Component = [=](TCustomXMLCollectionEvents& component, bool value) {
    auto args = makeArgs(value);
    (component.*call)(collection, &args);
    return args.*flag;
  };
  event.Handler = [=](const TMethod& handler, bool value) {
    auto args = makeArgs(value);
    if (const auto method = handler.As<Event>()) method(collection, &args);
    return args.*flag;
  };
  event.ScriptArgs.insert(event.ScriptArgs.begin(), CollectionArgument(collection));
}

// Fires event on collection for request with flag; returns the decision.
bool FireDecisionEvent(IXMLCollection2& collection, IXMLRequest* request,
                       const TDecisionEvent& event, bool flag);

}  // namespace XMLAppSecurity

}  // namespace zolt
