// Authorization and the by-pass rules: which requests skip the login altogether, and whether
// the caller may run an action's service.

#include "Source/Core/TraceLog.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/Security/XMLAppSecurity.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt {

using platform::automation::Ref;
using XMLAppSecurity::Children;
using XMLAppSecurity::ChildText;

namespace {

constexpr std::string_view kCategory = "TXMLApplication";

std::string Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The text an Action element names its action by: its Name child, else its own text.
std::string ActionName(const platform::xmldom::Node& action) {
  std::string name = Trimmed(ChildText(action, "Name"));
  // A blank Name child counts as none. The text pieces around the child elements are then joined
  // and trimmed, so an Action holding " Home " before an IP child gives "Home".
  if (name.empty()) {
    // The element's own text nodes only, not those of its IP children.
    for (platform::xmldom::Node child = action.FirstChild(); child; child = child.NextSibling())
      if (child.Type() == platform::xmldom::NodeType::Text ||
          child.Type() == platform::xmldom::NodeType::CDATASection)
        name += child.Text();
    name = Trimmed(name);
  }
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The rules

void TXMLApplication::TByPassRules::Add(std::string_view key, std::string_view address, bool reset,
                                        bool peer) {
  // Keys are stored trimmed and in upper case because IsByPass looks them up in upper case; a key
  // stored otherwise would not be found. A blank key adds nothing.
  const std::string name = WideUpperCase(Trimmed(key));
  if (name.empty()) return;
  if (peer) {
    Peers[name] = true;
    return;
  }
  auto found = Actions.find(name);
  if (found == Actions.end()) found = Actions.emplace(name, TAddresses()).first;
  TAddresses& entry = found->second;
  // A reset clears the Restricted mark along with the addresses. IsByPass opens an entry that has
  // neither addresses nor that mark to every caller, so creating an entry is itself a rule, even
  // when address is blank.
  if (reset) entry = TAddresses();
  const std::string item = WideUpperCase(Trimmed(address));
  if (!item.empty() && std::find(entry.Items.begin(), entry.Items.end(), item) == entry.Items.end())
    entry.Items.push_back(item);
}

// Hands out the current rules as a shared snapshot. A published set is replaced, not changed, so
// readers need the lock only to copy the pointer, and a set stays alive while anyone still holds
// it.
std::shared_ptr<const TXMLApplication::TByPassRules> TXMLApplication::CurrentByPassRules() const {
  const std::lock_guard hold(stateLock_);
  return byPassRules_;
}

void TXMLApplication::AddByPassEntry(std::string_view key, std::string_view address, bool reset,
                                     bool peer) {
  // Held from the read to the swap: without it two writers could start from the same set and one
  // addition would be lost. CurrentByPassRules takes stateLock_ itself, so it is called before
  // that lock is taken here.
  const std::lock_guard hold(byPassLock_);
  const auto current = CurrentByPassRules();
  // The copy keeps Loaded and Age, so an addition does not by itself cause the file to be read
  // again. A later reload starts from an empty set and drops the added entry.
  auto rules =
      current ? std::make_shared<TByPassRules>(*current) : std::make_shared<TByPassRules>();
  rules->Add(key, address, reset, peer);
  const std::lock_guard swap(stateLock_);
  byPassRules_ = std::move(rules);
}

void TXMLApplication::CheckByPassFile() {
  try {
    if (ByPassFileName.empty()) return;
    const auto current = CurrentByPassRules();
    if (!XMLCursor::CheckFileAgeOn && current && current->Loaded) return;
    const int64_t age = XMLUtils::FileAge64(ByPassFileName);
    // Any difference in age counts, not just a newer one, so putting back an older file also
    // reloads the rules.
    if (current && current->Loaded && current->Age == age) return;
    const std::lock_guard hold(byPassLock_);
    const auto now = CurrentByPassRules();
    // Checked again because another thread may have loaded the file while this one waited for the
    // lock. The age was read before loading, so if the file's age changes during the load, a later
    // check sees the difference.
    if (now && now->Loaded && now->Age == age) return;

    auto document = platform::automation::MakeRef<TXMLCursor>();
    document->Load(ByPassFileName);
    const auto doc = document->Document();
    const platform::xmldom::Node root = doc ? doc->DocumentElement() : platform::xmldom::Node();
    // The file alone makes the new rules: a rule removed from it no longer applies.
    auto rules = std::make_shared<TByPassRules>();
    for (const auto& actions : Children(root, "Actions"))
      for (const auto& action : Children(actions, "Action")) {
        const std::string name = ActionName(action);
        // The reset makes the entry or empties an earlier one, so of two Action elements with the
        // same name the last one stands. Its addresses are then added without a reset and add up.
        rules->Add(name, "", true, false);
        const auto addresses = Children(action, "IP");
        // An Action that lists addresses is never public, even when they are all blank.
        if (!addresses.empty() && !name.empty())
          rules->Actions[WideUpperCase(name)].Restricted = true;
        for (const auto& address : addresses) rules->Add(name, address.Text(), false, false);
      }
    for (const auto& peers : Children(root, "IPs"))
      for (const auto& peer : Children(peers, "IP")) rules->Add(peer.Text(), "", true, true);
    rules->Age = age;
    rules->Loaded = true;
    // The new set is published only once it is complete, so a file that fails to load leaves the
    // earlier rules in force.
    const std::lock_guard swap(stateLock_);
    byPassRules_ = std::move(rules);
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.CheckByPassFile");
  }
}

// ---------------------------------------------------------------------------------------------
// IsByPass

bool TXMLApplication::IsByPass(IXMLCollection2* collection, IXMLRequest* request) {
  const XMLInstruction::TStackLine line(request, [] { return "TXMLApplication.IsByPass"; });
  try {
    const Ref<IXMLContext> context = request->Context();
    const auto trace = [&](std::string_view text) {
      WriteTrace("", "dans isBypass - " + std::string(text) + context->GetValue("ZOLT_ByPass"));
    };
    trace("debut : ");
    XMLAppSecurity::TDecisionEvent event;
    event.Slot = TXMLCollectionEvent::OnByPass;
    event.Name = "OnByPass";
    event.Signature = "XMLCollection.OnByPass";
    event.Signal = "ZOLT_ByPass";
    event.HooksAfterScripts = false;
    event.Stats = &IXMLCollection2::GetOnByPassStats;
    XMLAppSecurity::BindListeners<TByPassEvent>(
        event, collection, &TCustomXMLCollectionEvents::DoByPass, &TByPassEventArgs::ByPass,
        [](bool flag) { return TByPassEventArgs(flag); });
    event.Trace = trace;
    bool byPass = XMLAppSecurity::FireDecisionEvent(*collection, request, event, false);

    // The rules are asked only when the listeners have not granted the by-pass, so they can add to
    // that answer but not take it back. The caller's address is tried first, then its host name,
    // then the action; a peer match holds for whatever action is asked for.
    if (!byPass) {
      CheckByPassFile();
      // One snapshot serves the whole decision, so found stays valid even if another thread
      // replaces the rules meanwhile.
      const auto rules = CurrentByPassRules();
      const std::string address = WideUpperCase(context->GetValue("Request.RemoteAddr"));
      const std::string host = WideUpperCase(context->GetValue("Request.RemoteHost"));
      const std::string action = WideUpperCase(context->GetValue("ACTION"));
      if (rules) {
        const auto isPeer = [&](const std::string& peer) {
          return !peer.empty() && rules->Peers.count(peer) != 0;
        };
        const auto found = action.empty() ? rules->Actions.end() : rules->Actions.find(action);
        if (isPeer(address)) {
          trace("dans test 1 : ");
          byPass = true;
        } else if (isPeer(host)) {
          trace("dans test 2 : ");
          byPass = true;
        } else if (found != rules->Actions.end()) {
          const auto& allowed = found->second;
          const auto listed = [&](const std::string& peer) {
            return !peer.empty() && std::find(allowed.Items.begin(), allowed.Items.end(), peer) !=
                                        allowed.Items.end();
          };
          // An Action with a single blank IP child has no Items but is Restricted, so this test
          // fails, neither listed test can match, and the rules give no by-pass. With no IP child
          // at all it is not Restricted, and every caller gets the by-pass.
          if (allowed.Items.empty() && !allowed.Restricted) {
            trace("dans test 3 : ");
            WriteTrace("", "dans isBypass - dans test 3 : " + action);
            WriteTrace("",
                       "dans isBypass - dans test 3 : " + context->GetValue("ZOLT_InnerRedirect"));
            byPass = true;
          } else if (listed(address)) {
            trace("dans test 4 : ");
            byPass = true;
          } else if (listed(host)) {
            trace("dans test 5 : ");
            byPass = true;
          }
        }
      }
    }
    // The answer is also left in the context as "1" or "0". CheckAuthorization reads it from
    // there, so IsByPass has to run first for it to count.
    if (byPass) {
      trace("avant finally : ");
      context->SetValue("ZOLT_ByPass", "1");
      trace("après finally : ");
    } else {
      context->SetValue("ZOLT_ByPass", "0");
    }
    return byPass;
  } catch (const std::exception&) {
    request->LogError("TXMLApplication.IsByPass");
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// CheckAuthorization

namespace {

// Whether the caller may run service by its security list; raises otherwise.
void CheckXMLServiceSecurity(const std::vector<std::pair<std::string, std::string>>& groups,
                             IXMLRequest& request, const TXMLService& service) {
  const TWideStrings& list = service.Security();
  // A service with an empty security list is open to any caller, before authentication is even
  // looked at.
  if (list.Count() == 0) return;
  const Ref<IXMLContext> context = request.Context();
  if (context->GetValue("ZOLT_Authenticated") != "1") {
    if (TraceWarningOn)
      TraceWarning(TraceLog.load(), nullptr, kCategory,
                   "TXMLApplication.CheckAuthorization.CheckXMLServiceSecurity - "
                   "ZOLT_Authenticated <> 1");
    request.RaiseError("ZOLT_AUTHENTICATION_REQUIRED",
                       "TXMLApplication.CheckAuthorization.CheckXMLServiceSecurity");
  }
  const auto listed = [&](const std::string& id) {
    // An empty ID is turned away first, so that a blank entry in the list cannot match a caller
    // without a user ID.
    if (id.empty()) return false;
    const std::string upper = WideUpperCase(id);
    for (int i = 0; i < list.Count(); ++i)
      if (WideUpperCase(list.Strings(i)) == upper) return true;
    return false;
  };
  if (listed(context->GetValue("ZOLT_UserID"))) return;
  // Each pair holds a group's ID and the name of the context value that is "1" for its members.
  // With the pair "STAFF" and "InStaff", the caller passes when InStaff is "1" and STAFF is on the
  // list; one such group is enough.
  for (const auto& [id, flag] : groups)
    if (!flag.empty() && context->GetValue(flag) == "1" && listed(id)) return;
  request.RaiseError("ZOLT_ACCESS_DENIED", "TXMLApplication.CheckAuthorization");
}

}  // namespace

void TXMLApplication::CheckAuthorization(IXMLCollection2* collection,
                                         TCustomXMLComponent* component, std::string_view action,
                                         IXMLRequest* request) {
  (void)action;  // the component is the action; the name is what the caller resolved
  const XMLInstruction::TStackLine line(request,
                                        [] { return "TXMLApplication.CheckAuthorization"; });
  try {
    if (request->Context()->GetValue("ZOLT_ByPass") == "1") return;
    if (component == nullptr) return;
    XMLAppSecurity::TDecisionEvent event;
    event.Slot = TXMLCollectionEvent::OnAuthorize;
    event.Name = "OnAuthorize";
    event.Signature = "XMLCollection.OnAuthorize";
    event.LinePrefix = "TXMLApplication.CheckAuthorization.DoAuthorize - ";
    event.Signal = "ZOLT_Handled";
    event.Stats = &IXMLCollection2::GetOnAuthorizeStats;
    const std::string componentName = component->Name();
    event.ScriptArgs = {platform::automation::TVariant(componentName)};
    XMLAppSecurity::BindListeners<TAuthorizeEvent>(
        event, collection, &TCustomXMLCollectionEvents::DoAuthorize,
        &TAuthorizeEventArgs::Authorized,
        [componentName](bool flag) { return TAuthorizeEventArgs(flag, componentName); });
    // A true answer settles the matter, and the service's security list is then not consulted.
    if (XMLAppSecurity::FireDecisionEvent(*collection, request, event, false)) return;

    CheckSecurityFile();
    const auto state = CurrentSecurity();
    if (!state || !state->Document) return;
    CheckXMLServiceSecurity(state->Groups, *request, component->Service());
  } catch (const std::exception&) {
    // Logged and thrown on, since the method returns nothing and a caller can learn of a refusal
    // only from the exception.
    request->LogError("TXMLApplication.CheckAuthorization");
    throw;
  }
}

}  // namespace zolt
