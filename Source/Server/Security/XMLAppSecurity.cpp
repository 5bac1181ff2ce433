// Authentication: who the caller of a request is, checked against the security file, and the
// security file itself (reload by file date, saves); the firing of the collection's decision
// events shared with authorization and the by-pass rules.

#include "Source/Server/Security/XMLAppSecurity.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

#include "Source/Core/TraceLog.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFileLock.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/Security/PasswordHash.h"
#include "platform/os/Files.h"
#include "platform/os/NumberFormat.h"
#include "platform/os/RegionalSettings.h"
#include "platform/os/SystemError.h"

namespace zolt {

using platform::automation::Ref;
using XMLAppSecurity::Child;
using XMLAppSecurity::Children;
using XMLAppSecurity::ChildText;

namespace {

constexpr std::string_view kCategory = "TXMLApplication";
constexpr std::string_view kCheckAuthentication = "TXMLApplication.CheckAuthentication";
constexpr std::string_view kAuthenticationRequired = "ZOLT_AUTHENTICATION_REQUIRED";
constexpr std::string_view kUnknownUser = "ZOLT_UNKNOWN_USER";

// A warning line of the application's security.
void Warn(const std::string& text) {
  if (TraceWarningOn) TraceWarning(TraceLog.load(), nullptr, kCategory, text);
}

// The document's root element.
platform::xmldom::Node Root(const IXMLCursor& document) {
  // A cursor without a DOM document gives an empty node. Children and Child accept one and find
  // nothing, so callers can chain them without checks.
  const auto doc = document.Document();
  return doc ? doc->DocumentElement() : platform::xmldom::Node();
}

// The Users/User element whose Name_ is upperName; none without one.
platform::xmldom::Node FindUser(const IXMLCursor* document, std::string_view upperName) {
  if (document == nullptr) return {};
  // The comparison is exact, so the caller must pass the name already upper-cased. With duplicate
  // names the first user in document order wins.
  for (const auto& user : Children(Child(Root(*document), "Users"), "User"))
    if (ChildText(user, "Name_") == upperName) return user;
  return {};
}

// Whether id is the ID of a user of document.
bool IsRegisteredUserID(const IXMLCursor* document, std::string_view id) {
  // The empty id is refused up front, because ChildText gives the same empty text for a user
  // without an ID element and would otherwise match it.
  if (document == nullptr || id.empty()) return false;
  for (const auto& user : Children(Child(Root(*document), "Users"), "User"))
    if (ChildText(user, "ID") == id) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// State objects

std::vector<std::pair<std::string, std::string>> TXMLApplication::TSecurityState::ReadGroups(
    const IXMLCursor& document) {
  std::vector<std::pair<std::string, std::string>> groups;
  for (const auto& group : Children(Child(Root(document), "Groups"), "Group")) {
    // The flag is the context value that tells membership: FieldName, or Name where that is blank.
    // A group with ID 5, no FieldName and Name "Sales" gives the pair "5", "Sales". With both
    // blank the flag stays empty, and those who set flags skip it.
    std::string flag = ChildText(group, "FieldName");
    if (flag.empty()) flag = ChildText(group, "Name");
    groups.emplace_back(ChildText(group, "ID"), std::move(flag));
  }
  return groups;
}

// Builds a complete state before anyone can see it. When reading fails it throws, and the state in
// use stays as it was. The caller takes age before the call, so a file replaced during the read
// carries an older stamp and is loaded again at the next check.
std::shared_ptr<TXMLApplication::TSecurityState> TXMLApplication::TSecurityState::Load(
    const std::string& fileName, int64_t age) {
  auto state = std::make_shared<TSecurityState>();
  auto document = platform::automation::MakeRef<TXMLCursor>();
  // An absent file holds no users: nobody logs in, and what needs a group stays closed.
  if (age == XMLUtils::kNoSharedFileStamp)
    document->LoadXML("<Security/>");
  else
    document->Load(fileName);
  // Groups must be read before the next line moves the document away.
  state->Groups = ReadGroups(*document);
  state->Document = std::move(document);
  state->Age = age;
  return state;
}

// Compares IDs without regard to case, so "ab1" finds the group "AB1". An unknown group and a
// group without a flag both give the empty string.
std::string TXMLApplication::TSecurityState::GroupFlag(std::string_view id) const {
  const std::string upper = WideUpperCase(id);
  for (const auto& [groupID, flag] : Groups)
    if (WideUpperCase(groupID) == upper) return flag;
  return {};
}

std::vector<std::pair<std::string, std::string>> TXMLApplication::GroupFields() const {
  const auto state = CurrentSecurity();
  return state ? state->Groups : std::vector<std::pair<std::string, std::string>>{};
}

// Hands out a counted reference taken under the lock, so a snapshot stays valid after SetSecurity
// publishes another. Take it once and work from that one, as two calls may give different states.
// While a reader keeps it, ChangeSecurityInPlace declines to work in place.
std::shared_ptr<const TXMLApplication::TSecurityState> TXMLApplication::CurrentSecurity() const {
  const std::lock_guard hold(stateLock_);
  return security_;
}

// Replaces the state as a whole. Readers holding the previous one keep it alive until they let go.
// Must not be called with stateLock_ already held.
void TXMLApplication::SetSecurity(std::shared_ptr<const TSecurityState> state) {
  const std::lock_guard hold(stateLock_);
  security_ = std::move(state);
}

// The cursor returned outlives the state it came from, which is why ChangeSecurityInPlace counts
// the references to the cursor as well as those to the state.
Ref<IXMLCursor> TXMLApplication::SecurityDocument() const {
  const auto state = CurrentSecurity();
  return state ? state->Document : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The security file

std::unique_lock<std::timed_mutex> TXMLApplication::HoldSecurity(
    std::chrono::steady_clock::time_point deadline) {
  // The deadline is a point in time, not a length, so a caller can pass the same one to the file
  // lock that follows. The mutex is not recursive: code already holding it must not come back
  // here.
  std::unique_lock hold(securityLock_, deadline);
  if (!hold.owns_lock())
    throw std::runtime_error("Cannot change the security file " +
                             std::filesystem::path(SecurityFileName).filename().string() +
                             ": another change held it for " +
                             std::to_string(SecurityLockTimeout.count()) + " ms");
  return hold;
}

void TXMLApplication::CheckSecurityFile() {
  if (SecurityFileName.empty()) return;
  const auto current = CurrentSecurity();
  // With file age checks switched off, the file is loaded once and this check does not look at it
  // again.
  if (!XMLCursor::CheckFileAgeOn && current) return;
  // The usual case ends here without securityLock_, so requests do not queue behind a change as
  // long as the stamp is the same.
  if (current && current->Age == XMLUtils::SharedFileStamp(SecurityFileName)) return;
  const auto hold = HoldSecurity(std::chrono::steady_clock::now() + SecurityLockTimeout);
  // Another request may have loaded the same change while this one waited.
  LoadChangedSecurityFile();
}

// The caller must hold securityLock_. The stamp is read before the content, so a write that falls
// between the two leaves an outdated Age and causes one more load, rather than a missed change.
void TXMLApplication::LoadChangedSecurityFile() {
  const int64_t age = XMLUtils::SharedFileStamp(SecurityFileName);
  const auto now = CurrentSecurity();
  if (now && now->Age == age) return;
  SetSecurity(TSecurityState::Load(SecurityFileName, age));
}

// Returns the stamp of the file just written. It has to become the Age of the published state, or
// the next check would take this process's own save for a change from outside and load the file
// again.
int64_t TXMLApplication::WriteSecurityFile(const IXMLCursor& document) const {
  XMLUtils::ReplaceFile(SecurityFileName, [&](const std::string& temporaryName) {
    const_cast<IXMLCursor&>(document).Save(temporaryName);
  });
  return XMLUtils::SharedFileStamp(SecurityFileName);
}

void TXMLApplication::SaveSecurityFile() {
  // One deadline covers both waits. With a timeout of 5000 ms, 3000 ms spent waiting for the other
  // threads leave 2000 ms for the file lock.
  const auto deadline = std::chrono::steady_clock::now() + SecurityLockTimeout;
  const auto hold = HoldSecurity(deadline);
  const XMLUtils::TSharedFileLock shared(SecurityFileName, deadline, SecurityLockTimeout);
  const auto current = CurrentSecurity();
  if (SecurityFileName.empty() || !current || !current->Document) return;
  // A published state is const and may be in use by readers, so the new Age goes into a copy. The
  // copy shares the same document.
  auto state = std::make_shared<TSecurityState>(*current);
  state->Age = WriteSecurityFile(*current->Document);
  SetSecurity(std::move(state));
}

// Gives the state to publish after a failed change, when the document in memory may no longer
// agree with the file. It does not take stateLock_, so it can be called with or without it.
std::shared_ptr<const TXMLApplication::TSecurityState> TXMLApplication::RestoredSecurity(
    const std::shared_ptr<const TSecurityState>& changed) const {
  try {
    return TSecurityState::Load(SecurityFileName, XMLUtils::SharedFileStamp(SecurityFileName));
  } catch (const std::exception& e) {
    Warn(std::string("TXMLApplication.UpdateSecurityDocument - cannot read the security file "
                     "again: ") +
         e.what());
    // Without a readable file the document in memory is kept, but under the stamp of an absent
    // file. That differs from the stamp of an existing one, so the next age check tries to load
    // again.
    auto state = std::make_shared<TSecurityState>(*changed);
    state->Age = XMLUtils::kNoSharedFileStamp;
    return state;
  }
}

// Saves copying the document when nobody else is using it. False means that nothing was touched
// and the caller must take the copying way; change has not run then. An exception means that
// change or the save failed and the state was restored. The caller holds securityLock_.
bool TXMLApplication::ChangeSecurityInPlace(const std::function<void(IXMLCursor& document)>& change,
                                            const platform::xmldom::Node& held) {
  if (SecurityFileName.empty()) return false;
  // Read before stateLock_ is taken, so that readers do not wait for a file access.
  const int64_t fileAge = XMLUtils::SharedFileStamp(SecurityFileName);
  std::unique_lock state(stateLock_);
  // Nobody may hold the state, its cursor or the cursor's DOM document: with stateLock_ held no
  // reader reaches them before the change is done. A count read after a holder let go comes
  // with what the holder did before (acquire after its release).
  if (!security_ || !security_->Document || security_->Age != fileAge || security_.use_count() != 1)
    return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  // The state may be free while a reader still holds its cursor, obtained through
  // SecurityDocument, so the cursor's own count is checked too.
  const auto* cursor = dynamic_cast<const TXMLCursor*>(security_->Document.get());
  if (cursor == nullptr || cursor->RefCount() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  if (!cursor->HoldsDocumentAlone(held ? &held : nullptr)) return false;

  // This second reference may be taken only after the count above was found to be 1.
  const Ref<IXMLCursor> document = security_->Document;
  auto changed = std::make_shared<TSecurityState>();
  try {
    // Runs with stateLock_ held, so change must work on the document it is given and must not ask
    // the application for the current security state.
    change(*document);
    changed->Groups = TSecurityState::ReadGroups(*document);
  } catch (...) {
    // Assigned directly, because stateLock_ is still held here and SetSecurity would take it
    // again.
    security_ = RestoredSecurity(security_);
    throw;
  }
  changed->Document = document;
  // The old stamp is kept until the save is done. The file on disk still carries it, so requests
  // checking the age meanwhile find no difference and do not reload the old content over the
  // change.
  changed->Age = security_->Age;
  security_ = changed;
  // Released before the slow file write, and also because SetSecurity below takes this lock
  // itself.
  state.unlock();
  // Readers read alongside the save: both only read the document.
  int64_t age = 0;
  try {
    age = WriteSecurityFile(*document);
  } catch (...) {
    // Readers may already have seen the change, but it did not reach the file, so the state goes
    // back to what the file holds.
    SetSecurity(RestoredSecurity(changed));
    throw;
  }
  // A reader that sees the new file stamp before this state is published waits for securityLock_,
  // then finds the Age equal in LoadChangedSecurityFile and loads nothing.
  auto saved = std::make_shared<TSecurityState>(*changed);
  saved->Age = age;
  SetSecurity(std::move(saved));
  return true;
}

// Changes and saves the document in this order: both locks, the newest file content, then the
// change in place or on a copy. change runs at most once. It must not call this method again, as
// securityLock_ is held throughout. The file is written even when change alters nothing.
void TXMLApplication::UpdateSecurityDocument(
    const std::function<void(IXMLCursor& document)>& change, const platform::xmldom::Node& held) {
  const auto deadline = std::chrono::steady_clock::now() + SecurityLockTimeout;
  const auto hold = HoldSecurity(deadline);
  const XMLUtils::TSharedFileLock shared(SecurityFileName, deadline, SecurityLockTimeout);
  // Another process sharing the file may have saved a change since this one read it.
  if (XMLUtils::FileExists(SecurityFileName)) LoadChangedSecurityFile();
  if (ChangeSecurityInPlace(change, held)) return;
  const auto current = CurrentSecurity();
  // Readers keep using the current document while the copy is changed and saved.
  auto document = platform::automation::MakeRef<TXMLCursor>();
  if (current && current->Document && current->Document->Document())
    document->LoadCopy(*current->Document->Document());
  // If change throws here, only the private copy is affected and the published state stays.
  change(*document);
  auto state = std::make_shared<TSecurityState>();
  state->Groups = TSecurityState::ReadGroups(*document);
  // Saved before it is published, so a failed write leaves readers with the state that matches the
  // file. Without a file name the state lives in memory only, with Age 0.
  state->Age = SecurityFileName.empty() ? 0 : WriteSecurityFile(*document);
  state->Document = std::move(document);
  SetSecurity(std::move(state));
}

// ---------------------------------------------------------------------------------------------
// Identity

void TXMLApplication::CopyUserIdentity(IXMLContext& context, const platform::xmldom::Node& node,
                                       std::string_view userName) const {
  context.SetValue("ZOLT_UserID", ChildText(node, "ID"));
  std::string fullName = ChildText(node, "FullName");
  // A blank full name falls back to the login name as the caller typed it, not to the upper-cased
  // Name_. The messenger name below does the same.
  context.SetValue("ZOLT_UserFullName", fullName.empty() ? std::string(userName) : fullName);
  std::string messenger = ChildText(node, "Messenger");
  context.SetValue("ZOLT_UserMessenger", messenger.empty() ? std::string(userName) : messenger);
  const auto state = CurrentSecurity();
  if (!state) return;
  // Every known flag is first set to 0, so none survives from earlier in the request. With the
  // flags "IsAdmin" and "IsSales" and a user in the second group only, the context ends with
  // IsAdmin 0 and IsSales 1.
  for (const auto& [id, flag] : state->Groups)
    if (!flag.empty()) context.SetValue(flag, "0");
  for (const auto& group : Children(Child(node, "Groups"), "Group")) {
    // A user may list a group that the file no longer defines. Its flag comes back empty and the
    // entry is passed over.
    const std::string flag = state->GroupFlag(XMLAppSecurity::UserGroupID(group));
    if (!flag.empty()) context.SetValue(flag, "1");
  }
}

namespace {

// One run of the user check of CheckAuthentication.
class TUserCheck {
 public:
  TUserCheck(TXMLApplication& app, IXMLRequest& request, bool strict)
      : app_(app), request_(request), context_(*request.Context()), strict_(strict) {}

  // Goes through the check in order: name, password if one was sent, known user, session and its
  // expiry. Each failure ends in Refuse followed by a return, as Refuse itself comes back when the
  // check is lenient.
  void Run();

 private:
  // Ends the check: returns when lenient (the caller stays unauthenticated; most anonymous
  // requests come this way, so no exception), else raises the request error after a warning
  // line. Either way a user id of a registered user goes, so that it cannot stand for a caller
  // that did not prove to be that user.
  void Refuse(std::string_view code, const std::string& text,
              const std::string& warning = std::string()) {
    if (IsRegisteredUserID(document_.get(), context_.GetValue("ZOLT_UserID")))
      context_.SetValue("ZOLT_UserID", "");
    if (!strict_) return;
    if (TraceWarningOn)
      TraceWarning(TraceLog.load(), nullptr, kCategory, warning.empty() ? text : warning);
    request_.RaiseError(code, text);
  }
  // The password check; on a match the caller is authenticated.
  bool CheckPassword(const platform::xmldom::Node& user, const std::string& password);
  // Stores a new hash of password for the user upperName when the file still holds oldHash.
  void Rehash(const std::string& upperName, const std::string& oldHash,
              const std::string& password);

  TXMLApplication& app_;
  IXMLRequest& request_;
  IXMLContext& context_;
  bool strict_;
  // Keeps the document alive for the nodes used during the run. As a second reference to the
  // cursor it also makes an update started by Rehash work on a copy, so the user node in hand does
  // not change midway.
  Ref<IXMLCursor> document_;
};

bool TUserCheck::CheckPassword(const platform::xmldom::Node& user, const std::string& password) {
  // An unknown user fails like a wrong password, so a caller that sent a password gets the same
  // answer in both cases.
  if (!user) return false;
  const std::string stored = ChildText(user, "Password");
  const TPasswordHash::TVerdict verdict = TPasswordHash::Verify(stored, password);
  if (!verdict.Matched) return false;
  // The plain password is at hand only during such a login, so this is the moment to replace a
  // hash of the old form.
  if (verdict.Legacy) Rehash(ChildText(user, "Name_"), stored, password);
  // The caller takes over the session stored for the user, the value that Run compares when a
  // later request comes without a password.
  context_.SetValue("ZOLT_Session", ChildText(user, "Session"));
  context_.SetValue("ZOLT_Authenticated", "1");
  return true;
}

void TUserCheck::Rehash(const std::string& upperName, const std::string& oldHash,
                        const std::string& password) {
  try {
    const std::string hash = TPasswordHash::Hash(password);
    app_.UpdateSecurityDocument([&](IXMLCursor& document) {
      // The user is looked up again, because the document being changed may be a copy or a newer
      // load, not the one the login was checked against.
      const platform::xmldom::Node user = FindUser(&document, upperName);
      // Another request may have stored a new hash meanwhile.
      if (!user || ChildText(user, "Password") != oldHash) return;
      Child(user, "Password").SetText(hash);
    });
  } catch (const std::exception& e) {
    // The password matched: the caller is let in, and the old form stays until a later login
    // can store the new one.
    Warn(std::string("TXMLApplication.CheckAuthentication - cannot store the new password "
                     "hash: ") +
         e.what());
  }
}

void TUserCheck::Run() {
  // Set first, so every early return leaves the caller unauthenticated.
  context_.SetValue("ZOLT_Authenticated", "0");
  const std::string userName = context_.GetValue("ZOLT_UserName");
  const std::string session = context_.GetValue("ZOLT_Session");
  document_ = app_.SecurityDocument();
  if (userName.empty()) {
    Refuse(kAuthenticationRequired, std::string(kCheckAuthentication),
           "TXMLApplication.CheckAuthentication - ZOLT_UserName is blank");
    return;
  }
  const std::string upperName = WideUpperCase(userName);
  const platform::xmldom::Node user = FindUser(document_.get(), upperName);
  const std::string password = context_.GetValue("ZOLT_Password");
  bool matched = false;
  // A password that was sent decides alone: when it is wrong, a valid session does not help. When
  // it matches, the session and expiry checks below are skipped.
  if (!password.empty()) {
    matched = CheckPassword(user, password);
    if (!matched) {
      Refuse(
          kAuthenticationRequired,
          "TXMLApplication.CheckAuthentication - AutoLogin failed ZOLT_UserName[" + userName + "]");
      return;
    }
  }
  if (!user) {
    Refuse(kUnknownUser, "TXMLApplication.CheckAuthentication - Cannot find user ZOLT_UserName[" +
                             userName + "] in Security.xml");
    return;
  }
  if (!matched) {
    const std::string stored = ChildText(user, "Session");
    // A user without a stored session is refused here. Otherwise the blank stored value would
    // equal the blank session of a caller that sent none.
    if (stored.empty() || !TPasswordHash::SameText(stored, session)) {
      Refuse(kAuthenticationRequired, "TXMLApplication.CheckAuthentication - Session mismatch");
      return;
    }
    const std::string expiration = ChildText(user, "SessionExpiration");
    // A session without an expiration does not expire.
    if (!expiration.empty()) {
      const std::string separator = platform::os::CurrentRegionalSettings()->DecimalSeparator;
      double end = 0;
      // The text is read with the decimal separator of the current regional settings, so with a
      // comma "45000,5" is 45000.5. Text that is no number raises an exception even in the lenient
      // check, since it does not pass through Refuse.
      if (!platform::os::TextToFloat(expiration, separator, end))
        throw platform::os::EConvertError("'" + expiration +
                                          "' is not a valid floating point value");
      const double now = app_.WallClock->Now();
      // The end itself still counts as valid: with an end of 45000.5, a clock at 45000.5 passes
      // and one at 45000.51 is refused.
      if (now > end) {
        Refuse(kAuthenticationRequired,
               "TXMLApplication.CheckAuthentication - Session expired Now[" +
                   platform::os::FloatToStr(now, separator) + "] > SessionExpiration[" +
                   expiration + "]");
        return;
      }
    }
  }
  app_.CopyUserIdentity(context_, user, userName);
  context_.SetValue("ZOLT_Authenticated", "1");
  app_.WriteTrace("", "dans CheckUser");
}

void RunUserCheck(TXMLApplication& app, IXMLRequest& request, bool strict) {
  TUserCheck(app, request, strict).Run();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CheckAuthentication

void TXMLApplication::CheckAuthentication(IXMLCollection2* collection, IXMLRequest* request) {
  const XMLInstruction::TStackLine line(request, [] { return std::string(kCheckAuthentication); });
  try {
    const Ref<IXMLContext> context = request->Context();
    // Nothing the client sent may stand for an identity the checks below did not give.
    context->SetValue("ZOLT_Authenticated", "0");
    // The by-pass test comes before the regular file check, yet the flags below need the group
    // list, so the first request tries to load it here.
    if (!CurrentSecurity()) {
      try {
        CheckSecurityFile();
      } catch (const std::exception&) {
        // Raised again by the file check below for every request that is not by-passed.
      }
    }
    // Group flags sent by the client are wiped before the by-pass test, so a by-passed request
    // does not carry them either.
    if (const auto state = CurrentSecurity())
      for (const auto& [id, flag] : state->Groups)
        if (!flag.empty()) context->SetValue(flag, "0");

    WriteTrace("", "dans CheckAuthentication -> " + collection->GetPoolName());
    if (IsByPass(collection, request)) {
      WriteTrace("", "dans CheckAuthentication -> ByPassed");
      return;
    }
    WriteTrace("", "dans CheckAuthentication -> avant DoAuthenticate");
    // Components and handlers answer through the returned flag, scripts and hooks by setting
    // ZOLT_Handled to 1 in the context.
    XMLAppSecurity::TDecisionEvent event;
    event.Slot = TXMLCollectionEvent::OnAuthenticate;
    event.Name = "OnAuthenticate";
    event.Signature = "XMLCollection.OnAuthenticate";
    event.LinePrefix = "TXMLApplication.CheckAuthentication.DoAuthenticate - ";
    event.Signal = "ZOLT_Handled";
    event.Stats = &IXMLCollection2::GetOnAuthenticateStats;
    XMLAppSecurity::BindListeners<TAuthenticateEvent>(
        event, collection, &TCustomXMLCollectionEvents::DoAuthenticate,
        &TAuthenticateEventArgs::Authenticated,
        [](bool flag) { return TAuthenticateEventArgs(flag); });
    // A listener that handled the event replaces the whole check below. The identity it put in the
    // context stands, and ZOLT_Authenticated remains 0 unless the listener set it.
    if (XMLAppSecurity::FireDecisionEvent(*collection, request, event, false)) {
      WriteTrace("", "dans CheckAuthentication -> exit handled true");
      return;
    }

    // A page of another site never acts as the user whose cookies its request carries.
    if (const auto* web = dynamic_cast<const IXMLRequest2*>(request);
        web != nullptr && web->IsCrossSiteRequest(false)) {
      // With session and password blank, the user check cannot succeed, so the request goes on as
      // one from an anonymous caller.
      context->SetValue("ZOLT_Session", "");
      context->SetValue("ZOLT_Password", "");
    }
    const std::string level = WideUpperCase(InitParams->GetValue("ZOLT_SecurityLevel"));
    const bool design = InitParams->GetValue("ZOLT_Design") == "1";
    WriteTrace("", "dans CheckAuthentication -> appel de CheckSecurityFile");
    // Unlike the early attempt above, a failure here ends the request.
    CheckSecurityFile();
    if (level != "GLOBAL") {
      RunUserCheck(*this, *request, false);
      // A guest number is given only when no id is left after the check. A caller that sent the id
      // of a registered user without proving it had it blanked by Refuse, and so gets a new one;
      // an unregistered id already in the context is kept.
      if (level == "GUEST" && context->GetValue("ZOLT_Authenticated") != "1" &&
          context->GetValue("ZOLT_UserID").empty()) {
        const std::string id = ZOLTGenID::NextValue("GENERAL");
        context->SetValue("ZOLT_UserID", id);
        request->SetCookieValue("ZOLT_UserID", id);
        context->SetValue("ZOLT_Guest", "1");
        request->SetCookieValue("ZOLT_Guest", "1");
      }
    } else {
      // Filled in before the check so that even a caller who fails it has an id. On success
      // CopyUserIdentity overwrites it with the user's own.
      if (context->GetValue("ZOLT_UserID").empty())
        context->SetValue("ZOLT_UserID", ZOLTGenID::NextValue("GENERAL"));
      WriteTrace("", "dans CheckAuthentication -> appel de CheckUser");
      // Strict, so a failed check raises the request error, except in design mode, where the
      // caller goes on unauthenticated.
      RunUserCheck(*this, *request, !design);
    }
  } catch (const std::exception&) {
    request->LogError(kCheckAuthentication);
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Decision events

namespace XMLAppSecurity {

// Takes direct element children only, skipping text and comments; an empty name takes them all.
// The result is a separate list, so a caller may change the siblings while going through it.
std::vector<platform::xmldom::Node> Children(const platform::xmldom::Node& node,
                                             std::string_view name) {
  std::vector<platform::xmldom::Node> children;
  if (!node) return children;
  for (platform::xmldom::Node child = node.FirstChild(); child; child = child.NextSibling())
    if (child.Type() == platform::xmldom::NodeType::Element && (name.empty() || child.NameIs(name)))
      children.push_back(child);
  return children;
}

platform::xmldom::Node Child(const platform::xmldom::Node& node, std::string_view name) {
  if (!node) return {};
  for (platform::xmldom::Node child = node.FirstChild(); child; child = child.NextSibling())
    if (child.Type() == platform::xmldom::NodeType::Element && child.NameIs(name)) return child;
  return {};
}

// A missing element and an empty one both give the empty string; callers that must tell them apart
// need Child.
std::string ChildText(const platform::xmldom::Node& node, std::string_view name) {
  const platform::xmldom::Node child = Child(node, name);
  return child ? child.Text() : std::string();
}

// Accepts both ways of writing a membership: a Group with an ID child holding 5, and a Group whose
// own text is 5, both give "5".
std::string UserGroupID(const platform::xmldom::Node& group) {
  const platform::xmldom::Node id = Child(group, "ID");
  return id ? id.Text() : group.Text();
}

namespace {

std::string ListenerLine(const TDecisionEvent& event, std::string_view name) {
  return std::string(event.LinePrefix) + std::string(name);
}

}  // namespace

// A collection that offers no IDispatch, or a null one, gives an empty variant instead of an
// error.
platform::automation::TVariant CollectionArgument(IXMLCollection2* collection) {
  auto* dispatch = dynamic_cast<platform::automation::IDispatch*>(collection);
  if (dispatch == nullptr) return {};
  return platform::automation::TVariant(Ref<platform::automation::IDispatch>(dispatch));
}

// Asks the listeners in a fixed order: components, handlers, scripts, then hooks. flag is the
// starting answer, and is returned unchanged when nobody listens. Components and handlers stop at
// the first true; scripts and hooks can turn the answer to true but not back to false.
bool FireDecisionEvent(IXMLCollection2& collection, IXMLRequest* request,
                       const TDecisionEvent& event, bool flag) {
  auto* request2 = dynamic_cast<IXMLRequest2*>(request);
  const bool debug = request2 != nullptr && request2->GetDebug();
  if (debug) {
    request2->DebugStack("Step", "", event.Name, false, false);
    request2->DebugDump(nullptr, event.Name, nullptr, nullptr);
  }
  const XMLInstruction::TDebugItem step(debug ? request2 : nullptr);
  const bool timing = XMLCursor::TimingStatsOn;
  // The counter is read only while timing is on; otherwise the booking gets a null target.
  const XMLInstruction::TBooking booking(timing ? &(collection.*event.Stats)() : nullptr,
                                         timing ? XMLUtils::PerformanceCounter() : 0);

  const int slot = static_cast<int>(event.Slot);
  TWideStrings& components = collection.GetXMLCollectionEvents();
  const int handlers = collection.GetEventHandlerCount(slot);
  const int scripts = collection.GetScriptEventCount(slot);
  const TXMLEventRecord* record =
      XMLApplication != nullptr ? XMLApplication->FindEvent(event.Signature) : nullptr;
  // Leaves before the context is touched, so without listeners the signal value keeps whatever it
  // held.
  if (components.Count() == 0 && handlers == 0 && scripts == 0 &&
      (record == nullptr || record->Hooks.empty()))
    return flag;

  const Ref<IXMLContext> context = request->Context();
  const bool lines = !event.LinePrefix.empty();
  // Runs one listener with its call-stack line, debugger item and error-trace line.
  const auto listener = [&](std::string_view name, const std::function<void()>& call) {
    std::optional<XMLInstruction::TStackLine> line;
    // Held in an optional outside the try block, so the stack line is still in place when the
    // catch below logs the error.
    if (lines) line.emplace(request, [&] { return ListenerLine(event, name); });
    if (debug) request2->DebugStack("Event", "", name, false, true);
    const XMLInstruction::TDebugItem item(debug ? request2 : nullptr);
    try {
      call();
    } catch (const std::exception&) {
      if (lines) request->LogError(ListenerLine(event, name));
      throw;
    }
  };

  for (int i = 0; i < components.Count() && !flag; ++i) {
    auto* component = dynamic_cast<TCustomXMLCollectionEvents*>(components.Objects(i));
    if (component == nullptr) continue;
    listener(component->Name(), [&] { flag = event.Component(*component, flag); });
  }
  for (int i = 0; i < handlers && !flag; ++i) {
    const TMethod handler = collection.GetEventHandler(slot, i);
    listener(collection.GetEventHandlerModule(slot, i),
             [&] { flag = event.Handler(handler, flag); });
  }
  bool scriptDecided = false;
  // Unlike the two loops above, this one does not test flag, so scripts run even when a component
  // or handler already said true.
  for (int i = 0; i < scripts; ++i) {
    const TScriptEvent binding = collection.GetScriptEvent(slot, i);
    // Blanked before each script, so that a 1 left by an earlier step or sent with the request is
    // not taken for this script's answer.
    context->SetValue(event.Signal, "");
    if (event.Trace) event.Trace("avant ScriptInvike : ");
    listener(collection.GetScriptEventModule(slot, i),
             [&] { XMLGram::ScriptInvoke(collection, binding, event.ScriptArgs); });
    if (event.Trace) event.Trace("après ScriptInvike : ");
    if (context->GetValue(event.Signal) == "1") {
      flag = true;
      scriptDecided = true;
      break;
    }
  }
  // Only a script's decision can keep the hooks from running, and then only if the event does not
  // ask for them after scripts. A true from a component or handler does not hold them back.
  if (event.HooksAfterScripts || !scriptDecided) {
    // Blanked again, so that the 1 of a deciding script is not read as the answer of the hooks.
    context->SetValue(event.Signal, "");
    if (event.Trace) event.Trace("avant ExecuteHooks : ");
    collection.ExecuteHooks(event.Signature, nullptr, nullptr);
    if (event.Trace) event.Trace("après ExecuteHooks : ");
    if (context->GetValue(event.Signal) == "1") flag = true;
  }
  return flag;
}

}  // namespace XMLAppSecurity

}  // namespace zolt
