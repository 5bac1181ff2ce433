/*
 * Keeps one XML profile file per user and mirrors its values in the request's context and profile
 * document. The handlers get the file path from GetProfileFileName, which refuses anonymous
 * callers, and change the file through ChangeProfileFile, which locks, loads, edits and replaces
 * it. ProfileItemsFile is the cached catalogue that decides which items a user may store and which
 * values they take, so CheckProfileItemsFile must run before MayStore or CheckChoice.
 * ZOLT_GenerateProfiles runs the update action once per user of the security document, with
 * trustedUserID_ standing in for a login.
 */
#include "Source/Modules/XMLProfileWM.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Core/XMLUtilsFileLock.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Modules/XMLModuleUsers.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Security/XMLAppSecurity.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/automation/Exceptions.h"

namespace zolt {

using ModuleTables::Publish;
using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::xmldom::Node;
using XMLAppSecurity::Child;
using XMLAppSecurity::Children;
using XMLAppSecurity::ChildText;

namespace {

constexpr std::string_view kCategory = "TXMLProfileWM";
constexpr std::string_view kProfilePrefix = "Profile.";

// Scope comes first and the extra properties follow in the order given. The handler is tied to
// AfterXMLGram, so it must be published under the same name in StaticClass.
TComponentDeclaration Action(const std::string& name, const std::string& handler,
                             TPropertyValues extra = {}) {
  TPropertyValues properties{{"Scope", "scPublic"}};
  for (auto& value : extra) properties.push_back(std::move(value));
  return {&TXMLComponent::StaticClass(), name, std::move(properties), {{"AfterXMLGram", handler}}};
}

void Warn(const std::string& text) {
  if (TraceWarningOn) TraceWarning(TraceLog.load(), nullptr, kCategory, text);
}

Node RootOf(const IXMLCursor& cursor) {
  const auto document = cursor.Document();
  return document ? document->DocumentElement() : Node();
}

// Sets child element item of the element node to value, creating it when missing; the name is
// an element name, never a path, and a name that is no valid element name is skipped.
void SetItem(const Node& node, const std::string& item, const std::string& value) {
  // An empty node makes the call do nothing. InitProfileFromMaster counts on this when the request
  // has no profile document.
  if (!node) return;
  Node child = Child(node, item);
  if (!child) {
    try {
      child = node.AppendChild(node.OwnerDocument()->CreateElement(item));
    } catch (const std::exception&) {
      Warn("TXMLProfileWM - not an item name: " + item);
      return;
    }
  }
  child.SetText(value);
}

// The request's profile document's root element (given one when the document is empty), or
// none without a profile document.
Node RequestProfileRoot(IXMLRequest2& request) {
  const IXMLCursor::Ref document = request.ProfileDoc();
  if (!document) return {};
  if (!RootOf(*document)) document->LoadXML("<ZOLT_Profile/>");
  return RootOf(*document);
}

// One lock per profile file path, shared by every collection of the process.
std::shared_ptr<std::mutex> PathLock(const std::string& path) {
  static std::mutex mapLock;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  // This guard covers the map only. The caller locks the returned mutex after it is released, so a
  // slow write to one profile does not hold up requests for another.
  const std::lock_guard hold(mapLock);
  // Entries are never removed, so a path keeps the same mutex for the life of the process. Paths
  // are compared as plain text, and two spellings of one file would get two mutexes.
  auto& lock = locks[path];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

// Loads the file (when it exists) into a new cursor, lets change edit it and writes it back
// through a temporary file renamed over it, all under the file's lock in this process and its
// lock file for the other processes sharing the profile folder, waited for as long as the
// security file's. A file that start makes none of stays missing, its folder too.
void ChangeProfileFile(const std::string& fileName, const std::function<IXMLCursor::Ref()>& start,
                       const std::function<void(IXMLCursor& profile)>& change) {
  // The shared pointer is declared before the guard, so the mutex still exists when the guard
  // releases it. The lock file is taken after the mutex and released before it.
  const auto lock = PathLock(fileName);
  const std::lock_guard hold(*lock);
  IXMLCursor::Ref profile;
  if (!XMLUtils::FileExists(fileName)) {
    // start runs before the lock file is held. If another process creates the file in between, the
    // profile made here is dropped for the loaded one, though whatever start wrote to the context
    // or the request stays.
    profile = start();
    if (!profile) return;
    XMLCursor::ForceDirectories(std::filesystem::path(fileName).parent_path().string());
  }
  const std::chrono::milliseconds timeout =
      XMLApplication != nullptr ? XMLApplication->SecurityLockTimeout : std::chrono::seconds{5};
  const XMLUtils::TSharedFileLock shared(fileName, std::chrono::steady_clock::now() + timeout,
                                         timeout);
  // Another process may have made the file meanwhile: its values are kept.
  if (XMLUtils::FileExists(fileName)) {
    profile = MakeRef<TXMLCursor>();
    profile->Load(fileName);
  }
  // The edit happens in memory. When change raises an error, ReplaceFile is not reached and the
  // file keeps its old content.
  change(*profile);
  XMLUtils::ReplaceFile(fileName, [&](const std::string& temporary) { profile->Save(temporary); });
}

}  // namespace

// Collects the names that follow "ZOLT_Profile/" in a stylesheet's text. The names are added to
// the caller's list, so scanning several files with one list drops repeats across all of them.
// Case is ignored in that comparison and the first spelling stays: "ZOLT_Profile/Color" followed
// by "ZOLT_Profile/color" gives just "Color".
void ScanProfileItemNames(std::string_view text, std::vector<std::string>& names) {
  constexpr std::string_view kPrefix = "ZOLT_Profile/";
  size_t position = 0;
  for (;;) {
    const size_t found = text.find(kPrefix, position);
    if (found == std::string_view::npos) return;
    const size_t start = found + kPrefix.size();
    // A name ends at the first of these characters or at the end of the text. The hyphen is among
    // them, so "ZOLT_Profile/Font-Size" yields "Font".
    size_t end = text.find_first_of(" \"'),-}", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string name(text.substr(start, end - start));
    const std::string upper = WideUpperCase(name);
    bool known = false;
    for (const auto& existing : names)
      if (WideUpperCase(existing) == upper) known = true;
    if (!known) names.push_back(name);
    // end is never before start, which lies past the prefix just found, so each pass moves forward
    // and the loop ends.
    position = end;
  }
}

TXMLProfileWM::TXMLProfileWM(TComponent* owner) : TXMLModule(owner) {
  ProfileItemsPath = XMLUtils::CombinePath(
      XMLApplication != nullptr ? XMLApplication->GetRootPath() : std::string(),
      "ProfileItems.xml");
}

const TXMLModuleClass& TXMLProfileWM::StaticClass() {
  // The handler names given to Action must each have a Publish entry of the same name below.
  static const TXMLModuleClass moduleClass(
      "TXMLProfileWM", &TXMLModule::StaticClass(),
      [](TComponent* owner) { return new TXMLProfileWM(owner); },
      TComponentTree{
          {},
          {},
          {
              Action("ZOLT_FormProfile", "ZOLT_FormProfileAfterXMLGram",
                     {{"XSL", "ZOLT_FormProfile.xsl"}, {"XMLGram", "ZOLT_FormProfile.xmlgram"}}),
              Action("ZOLT_UpdateProfile", "ZOLT_UpdateProfileAfterXMLGram",
                     {{"NextAction", "ZOLT_FormProfile"}}),
              Action("ZOLT_RestoreProfile", "ZOLT_RestoreProfileAfterXMLGram",
                     {{"NextAction", "ZOLT_FormProfile"}}),
              Action("ZOLT_UpdateProfileValue", "ZOLT_UpdateProfileValueAfterXMLGram"),
              Action("ZOLT_GenerateProfiles", "ZOLT_GenerateProfilesAfterXMLGram"),
              Action("ZOLT_FormProfileXMLService", "ZOLT_FormProfileXMLServiceAfterXMLGram",
                     {{"XSL", "ZOLT_FormProfileXMLService.xsl"},
                      {"XMLGram", "ZOLT_FormProfileXMLService.xmlgram"}}),
          }},
      {Publish<&TXMLProfileWM::ZOLT_FormProfileAfterXMLGram>("ZOLT_FormProfileAfterXMLGram"),
       Publish<&TXMLProfileWM::ZOLT_UpdateProfileAfterXMLGram>("ZOLT_UpdateProfileAfterXMLGram"),
       Publish<&TXMLProfileWM::ZOLT_RestoreProfileAfterXMLGram>("ZOLT_RestoreProfileAfterXMLGram"),
       Publish<&TXMLProfileWM::ZOLT_UpdateProfileValueAfterXMLGram>(
           "ZOLT_UpdateProfileValueAfterXMLGram"),
       Publish<&TXMLProfileWM::ZOLT_GenerateProfilesAfterXMLGram>(
           "ZOLT_GenerateProfilesAfterXMLGram"),
       Publish<&TXMLProfileWM::ZOLT_FormProfileXMLServiceAfterXMLGram>(
           "ZOLT_FormProfileXMLServiceAfterXMLGram")});
  return moduleClass;
}

// Loads the item catalogue and adds to each of its groups the number of member items per
// permission, plus a Display word drawn from those numbers. With CheckFileAgeOn off, the first
// loaded copy is kept for the life of this instance; with it on, the file's age is compared on
// each call.
void TXMLProfileWM::CheckProfileItemsFile() {
  if (!XMLCursor::CheckFileAgeOn && ProfileItemsFile) return;
  const int64_t age = XMLUtils::FileAge64(ProfileItemsPath);
  if (age < 0 || !XMLUtils::FileExists(ProfileItemsPath))
    GetXMLRequest()->RaiseError(
        "ERR_FILE_NOT_FOUND",
        "TXMLProfileWM.CheckProfileItemsFile - File not found: ProfileItems.xml");
  // The test is for equality, so putting back an older file also causes a reload.
  if (age == ProfileItemsDate && ProfileItemsFile) return;
  auto catalogue = MakeRef<TXMLCursor>();
  catalogue->Load(ProfileItemsPath);
  const Node root = RootOf(*catalogue);
  const auto items = Children(root, "ProfileItem");
  for (const auto& group : Children(Child(root, "Groups"), "Group")) {
    // The three standard words start at 0 and are written even when no item has them. Other words
    // follow in the order they first appear. A group with two Public items and one without a
    // permission gets Deprecated 0, Public 2, System 1 and Display "Everyone".
    std::map<std::string, int> counts{{"Deprecated", 0}, {"Public", 0}, {"System", 0}};
    std::vector<std::string> order{"Deprecated", "Public", "System"};
    const std::string name = ChildText(group, "Name");
    for (const auto& item : items) {
      // The flag makes an item that names the same group twice count once.
      bool member = false;
      for (const auto& itemGroup : Children(Child(item, "Groups"), "Group"))
        if (ChildText(itemGroup, "Name") == name) member = true;
      if (!member) continue;
      std::string permission = ChildText(item, "Permissions");
      if (permission.empty()) permission = "System";
      // Has to come before the increment, which creates the missing key and would make every word
      // look known.
      if (!counts.contains(permission)) order.push_back(permission);
      ++counts[permission];
    }
    for (const auto& word : order) SetItem(group, word, std::to_string(counts[word]));
    // The first non-zero count in this order decides, so a single Public item outweighs any number
    // of System ones. A group whose items all have other permission words gets "None".
    SetItem(group, "Display",
            counts["Public"] != 0       ? "Everyone"
            : counts["System"] != 0     ? "Administrators"
            : counts["Deprecated"] != 0 ? "Supervisors"
                                        : "None");
  }
  // Stored only once the counts are complete; an error during loading or counting leaves the
  // previous copy and its date in place.
  ProfileItemsFile = catalogue;
  ProfileItemsDate = age;
}

// Gives the path of the user's profile, the expanded ZOLT_ProfileDir plus the id and ".xml". The
// id becomes part of a path, so it must be a plain file name without a colon. The calls to refuse
// have no return after them: the code relies on RaiseError leaving the method.
std::string TXMLProfileWM::GetProfileFileName(const std::string& userID) {
  const auto request = GetXMLRequest();
  const auto refuse = [&] {
    request->RaiseError("ZOLT_AUTHENTIFICATION_REQUIRED", "TdmdXMLAdm.GetProfileFileName");
  };
  if (!XMLUtils::IsPlainFileName(userID) || userID.find(':') != std::string::npos) refuse();
  // Profiles belong to users the login checked: an anonymous request makes no file.
  if (!Authenticated()) refuse();
  const std::string folderText = XMLApplication->GetInitParams()->GetValue("ZOLT_ProfileDir");
  // Each macro of the folder must stay one folder name, so no request value moves the file.
  for (size_t position = 0;;) {
    // For "p/{$Site}/x" start is 2 and end is 8, so the 7 characters "{$Site}" are expanded and
    // tested by themselves, and the search goes on at 9. Testing the expanded whole would not do,
    // as the folder's own separators are legitimate.
    const size_t start = folderText.find("{$", position);
    if (start == std::string::npos) break;
    const size_t end = folderText.find('}', start);
    if (end == std::string::npos) break;
    if (!XMLUtils::IsPlainFileName(
            XMLCollection()->ExpandParams(folderText.substr(start, end + 1 - start))))
      refuse();
    position = end + 1;
  }
  // A relative folder counts from the application's root, as the application's load does.
  const std::string folder =
      XMLUtils::ExpandPath(XMLCollection()->ExpandParams(folderText), XMLApplication->GetRootPath());
  return XMLUtils::CombinePath(folder, userID + ".xml");
}

// Copies every child element of the named master in Profiles.xml to the context, the request's
// profile and the given profile. It only sets values, so items the master does not name keep what
// they had. Profiles.xml is read on each call, so a change to it takes effect at the next one.
void TXMLProfileWM::InitProfileFromMaster(IXMLCursor& profile, const std::string& profileName) {
  const auto request = GetXMLRequest();
  auto masters = MakeRef<TXMLCursor>();
  masters->Load(XMLUtils::CombinePath(XMLApplication->GetRootPath(), "Profiles.xml"));
  Node master;
  // The first entry with the name wins; later ones of the same name are ignored.
  for (const auto& entry : Children(RootOf(*masters), "ZOLT_Profile"))
    if (!master && ChildText(entry, "ZOLT_ProfileName") == profileName) master = entry;
  if (!master)
    request->RaiseError("ZOLT_PROFILE_NOT_FOUND",
                        "TdmdXMLAdm.InitProfileFromMaster - Profile: " + profileName);
  const auto context = GetContext();
  const Node requestRoot = request->ProfileDoc() ? RootOf(*request->ProfileDoc()) : Node();
  for (const auto& item : Children(master)) {
    const std::string name = item.Name();
    const std::string value = item.Text();
    context->SetValue(name, value);
    SetItem(requestRoot, name, value);
    // Writes at the cursor's current node, not at a root looked up here. Pass a cursor that still
    // stands on its root element.
    SetItem(profile.Node(), name, value);
  }
}

// The default master is the one that ZOLT_ProfileName of the global parameters names.
void TXMLProfileWM::InitProfile(IXMLCursor& profile) {
  InitProfileFromMaster(profile, XMLApplication->GetGlobalParams()->GetValue("ZOLT_ProfileName"));
}

// trustedUserID_ is set only while ZOLT_GenerateProfiles walks the security document's users,
// whose ids come from that document and not from a login.
bool TXMLProfileWM::Authenticated() const {
  return trustedUserID_ || GetContext()->GetValue("ZOLT_Authenticated") == "1";
}

// USER_PSN is used only when ZOLT_UserID is empty. The result can be empty too, and is not checked
// here.
std::string TXMLProfileWM::UserID() const {
  const auto context = GetContext();
  std::string id = context->GetValue("ZOLT_UserID");
  if (id.empty()) id = context->GetValue("USER_PSN");
  return id;
}

// The request gets its profile document and root element before InitProfile runs. In the other
// order the master's values would find no root there and would reach only the context and the new
// profile.
IXMLCursor::Ref TXMLProfileWM::NewProfile() {
  const auto request = GetXMLRequest();
  auto profile = MakeRef<TXMLCursor>();
  profile->LoadXML("<ZOLT_Profile/>");
  if (!request->ProfileDoc()) request->SetProfileDoc(profile.get());
  RequestProfileRoot(*request);
  InitProfile(*profile);
  return profile;
}

// Turns the error of CheckSupervisor into an answer, for callers that treat a plain user
// differently but do not refuse one. Any standard exception counts as no.
bool TXMLProfileWM::IsSupervisor() {
  try {
    GetXMLRequest()->CheckSupervisor();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Needs ProfileItemsFile to be loaded, as it is dereferenced without a test. Names are compared
// exactly, case included; an empty node means not found.
Node TXMLProfileWM::CatalogueItem(const std::string& item) const {
  for (const auto& entry : Children(RootOf(*ProfileItemsFile), "ProfileItem"))
    if (ChildText(entry, "Name") == item) return entry;
  return {};
}

// The order of the tests is the rule. Identity names are refused even to a supervisor, because the
// update handlers also write the item into the context, where it could change who the caller is. A
// supervisor may store any other name, listed in the catalogue or not; other users may store
// ZOLT_Language and Public items.
bool TXMLProfileWM::MayStore(const std::string& item, bool supervisor) {
  if (XMLModuleUsers::IsIdentityName(item)) {
    Warn("ZOLT_UpdateProfile - reserved name skipped: " + item);
    return false;
  }
  if (supervisor || item == "ZOLT_Language") return true;
  if (const Node entry = CatalogueItem(item); entry && ChildText(entry, "Permissions") == "Public")
    return true;
  Warn("ZOLT_UpdateProfile - item not public, skipped: " + item);
  return false;
}

// Raises an error when the catalogue lists choices for the item and the value is none of them.
// With the choices "de" and "en", the value "fr" fails with "takes one of de, en, not: fr". An
// empty value or an item missing from the catalogue passes.
void TXMLProfileWM::CheckChoice(const std::string& item, const std::string& value) {
  const Node entry = CatalogueItem(item);
  if (!entry || value.empty()) return;
  std::string choices;
  for (const auto& choice : Children(Child(entry, "Choices"), "Choice")) {
    if (choice.Text() == value) return;
    choices += (choices.empty() ? "" : ", ") + choice.Text();
  }
  // No choice with any text was found, so the item takes free text.
  if (choices.empty()) return;
  GetXMLRequest()->RaiseError("ZOLT_INVALID_PROFILE_VALUE",
                              "TXMLProfileWM - " + item + " takes one of " + choices +
                                  ", not: " + value);
}

void TXMLProfileWM::ZOLT_FormProfileAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  CheckProfileItemsFile();
  OutputDoc->AppendXMLCursor(ProfileItemsFile);
  const std::string fileName = GetProfileFileName(UserID());
  // The test here is made without a lock. If the file appears before ChangeProfileFile holds its
  // locks, that content is loaded and saved back, not replaced by a new profile. The change step
  // is empty because NewProfile has already filled in the master's values.
  if (!XMLUtils::FileExists(fileName))
    ChangeProfileFile(
        fileName, [this] { return NewProfile(); }, [](IXMLCursor&) {});
  GetContext()->SetValue("ProfileFile", fileName);
}

// Stores the posted values whose names start with "Profile." in the user's file, the context and
// the request's profile. A value outside an item's choices stops the update before the file is
// opened, while an item the user may not store is skipped with a warning and the others go on.
void TXMLProfileWM::ZOLT_UpdateProfileAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  RefuseCrossSiteRequest("TXMLProfileWM.ZOLT_UpdateProfile");
  CheckProfileItemsFile();
  OutputDoc->AppendXMLCursor(ProfileItemsFile);
  const std::string fileName = GetProfileFileName(UserID());
  const auto request = GetXMLRequest();
  const auto context = GetContext();
  // In a run of ZOLT_GenerateProfiles the right to do this was settled before the first user, so
  // it is not asked again for each one.
  const bool supervisor = trustedUserID_ || IsSupervisor();
  // Every value is checked before any is stored; the request's language when none is posted.
  bool languagePosted = false;
  for (int i = 0; i < context->Count(); ++i) {
    const std::string name = context->GetName(i);
    if (name.rfind(kProfilePrefix, 0) != 0) continue;
    // "Profile.Color" gives the item "Color". The name "Profile." alone gives an empty item, which
    // the storing loop below skips.
    const std::string item = name.substr(kProfilePrefix.size());
    CheckChoice(item, context->GetValueFromIndex(i));
    languagePosted = languagePosted || item == "ZOLT_Language";
  }
  if (!languagePosted) CheckChoice("ZOLT_Language", context->GetValue("ZOLT_Language"));
  // For a missing file NewProfile runs first and copies the master's values into the context under
  // their bare names. The posted values are applied after that and so win over the master's.
  ChangeProfileFile(
      fileName, [this] { return NewProfile(); },
      [&](IXMLCursor& profile) {
        const Node root = RootOf(profile);
        const Node requestRoot = RequestProfileRoot(*request);
        // Count is read on every pass, as the SetValue call below can add an entry to the context
        // being walked.
        for (int i = 0; i < context->Count(); ++i) {
          const std::string name = context->GetName(i);
          if (name.rfind(kProfilePrefix, 0) != 0) continue;
          const std::string item = name.substr(kProfilePrefix.size());
          if (item.empty() || !MayStore(item, supervisor)) continue;
          const std::string value = context->GetValueFromIndex(i);
          context->SetValue(item, value);
          SetItem(root, item, value);
          SetItem(requestRoot, item, value);
        }
        // Read after the loop, so a posted language is already in the context. The language is
        // stored on every update, even when none was posted.
        const std::string language = context->GetValue("ZOLT_Language");
        SetItem(root, "ZOLT_Language", language);
        SetItem(requestRoot, "ZOLT_Language", language);
      });
}

// Puts the values of a master back into the user's file: the master named by the request's
// ZOLT_ProfileName, or the default one when that is empty. Items of the file that the master lacks
// stay as they are.
void TXMLProfileWM::ZOLT_RestoreProfileAfterXMLGram(IXMLGram*, TDocument, TDocument) {
  RefuseCrossSiteRequest("TXMLProfileWM.ZOLT_RestoreProfile");
  const std::string fileName = GetProfileFileName(UserID());
  const auto request = GetXMLRequest();
  // Taken as a copy up front, because InitProfileFromMaster writes the master's children, its
  // ZOLT_ProfileName among them, into the context.
  const std::string profileName = GetContext()->GetValue("ZOLT_ProfileName");
  ChangeProfileFile(
      fileName,
      [] {
        IXMLCursor::Ref profile = MakeRef<TXMLCursor>();
        profile->LoadXML("<ZOLT_Profile />");
        return profile;
      },
      [&](IXMLCursor& profile) {
        if (!profileName.empty()) {
          InitProfileFromMaster(profile, profileName);
          return;
        }
        if (!request->ProfileDoc()) {
          // The request shows the file's profile from now on.
          request->SetProfileDoc(&profile);
        }
        RequestProfileRoot(*request);
        InitProfile(profile);
      });
}

// Changes a single item of an existing profile. Unlike the full update it never creates the file,
// and it ends quietly when no item is named, when nobody is logged in or when the item may not be
// stored. A value outside the item's choices does raise an error.
void TXMLProfileWM::ZOLT_UpdateProfileValueAfterXMLGram(IXMLGram*, TDocument, TDocument) {
  RefuseCrossSiteRequest("TXMLProfileWM.ZOLT_UpdateProfileValue");
  const auto context = GetContext();
  const std::string item = context->GetValue("ProfileName");
  if (item.empty()) return;
  const std::string value = context->GetValue("ProfileValue");
  // An anonymous visitor has no profile file, so there is nothing to change (the login form
  // stores a language this way for whoever opens it).
  if (!Authenticated()) return;
  const std::string fileName = GetProfileFileName(UserID());
  if (!XMLUtils::FileExists(fileName)) return;
  CheckProfileItemsFile();
  if (!MayStore(item, IsSupervisor())) return;
  CheckChoice(item, value);
  const auto request = GetXMLRequest();
  // start gives nothing, so a file deleted since the test above is not made again.
  ChangeProfileFile(
      fileName, [] { return IXMLCursor::Ref(); },
      [&](IXMLCursor& profile) {
        SetItem(RootOf(profile), item, value);
        context->SetValue(item, value);
        SetItem(RequestProfileRoot(*request), item, value);
      });
}

// Writes a profile for each user of the security document by running ZOLT_UpdateProfile under that
// user's id. It needs a supervisor unless the ZOLT_Design parameter is "1", and does nothing
// without a security document.
void TXMLProfileWM::ZOLT_GenerateProfilesAfterXMLGram(IXMLGram*, TDocument, TDocument) {
  const auto request = GetXMLRequest();
  if (XMLApplication->GetInitParams()->GetValue("ZOLT_Design") != "1") request->CheckSupervisor();
  const auto document = XMLApplication->SecurityDocument();
  if (!document) return;
  const auto context = GetContext();
  // Each user's id stands in the context only while that user's profile is written: the caller
  // stays who it was for the rest of the request, and goes on with its own next action, not
  // with the profile form that each inner update names.
  struct TRestore {
    // The flag and the context are held by reference and the old values as copies, so the
    // destructor can put them back on every way out, including an error raised by one user's
    // update.
    IXMLContext& context;
    bool& trusted;
    const std::string userID, language, nextAction;
    ~TRestore() {
      trusted = false;
      context.SetValue("ZOLT_UserID", userID);
      context.SetValue("Profile.ZOLT_Language", language);
      context.SetValue("NextAction", nextAction);
    }
  } restore{*context, trustedUserID_, context->GetValue("ZOLT_UserID"),
            context->GetValue("Profile.ZOLT_Language"), context->GetValue("NextAction")};
  // Set only after the restoring object exists, so no exit can leave the flag on for later calls
  // on this instance.
  trustedUserID_ = true;
  for (const auto& user : Children(Child(RootOf(*document), "Users"), "User")) {
    std::string id = ChildText(user, "ID");
    if (id.empty()) id = ChildText(user, "ZOLT_UserID");
    context->SetValue("ZOLT_UserID", id);
    // Passing the language as a posted value matters for a user without a file: the master may
    // overwrite ZOLT_Language in the context, and the posted one is applied after it.
    context->SetValue("Profile.ZOLT_Language", context->GetValue("ZOLT_Language"));
    XMLCollection()->Execute("ZOLT_UpdateProfile");
  }
}

// Lists the profile items that the stylesheets of one service mention, and the groups they belong
// to. Item names are scanned from the stylesheet files, looked up in the catalogue and kept when
// they have a group of the wanted kind. The output gets XMLServiceItems and Groups, both present
// even when empty.
void TXMLProfileWM::ZOLT_FormProfileXMLServiceAfterXMLGram(IXMLGram*, TDocument,
                                                           TDocument OutputDoc) {
  const auto request = GetXMLRequest();
  const auto context = GetContext();
  std::string kind = context->GetValue("GroupKind");
  if (kind.empty()) kind = "Tool";
  const std::string serviceName = context->GetValue("XMLService");
  TComponent* found = XMLCollection()->GetComponent(serviceName);
  if (found == nullptr)
    request->RaiseError("COMPONENT_NOT_FOUND", "Cannot find component[" + serviceName + "]");
  auto* component = dynamic_cast<TCustomXMLComponent*>(found);
  if (component == nullptr)
    request->RaiseError("COMPONENT_NOT_XMLCOMPONENT",
                        "Component[" + serviceName + "] is not a XMLComponent");

  std::vector<std::string> names;
  const auto processor = component->Service().GetUserXSLProc(context.get());
  // A processor without this interface gives no file list, so no names are found and both output
  // lists stay empty.
  if (auto* internal = dynamic_cast<IXSLProcInternal*>(processor.get())) {
    const TWideStrings& files = internal->GetFiles();
    for (int i = 0; i < files.Count(); ++i) {
      // Relative stylesheet names are resolved against the service's own XML folder.
      const std::string path =
          XMLUtils::ExpandPath(files.Strings(i), component->Service().GetXMLPath());
      ScanProfileItemNames(XMLUtils::ReadStringFromFile(path), names);
    }
  }

  // The application's catalogue, read anew (not this instance's copy).
  if (!XMLUtils::FileExists(ProfileItemsPath))
    request->RaiseError("FILE_NOT_FOUND", "FileName not found: " + ProfileItemsPath);
  auto catalogue = MakeRef<TXMLCursor>();
  catalogue->Load(ProfileItemsPath);
  const auto items = Children(RootOf(*catalogue), "ProfileItem");

  const IXMLCursor::Ref serviceItems = OutputDoc->AppendChild("XMLServiceItems", "");
  std::vector<std::string> groups;
  for (const auto& name : names) {
    try {
      Node item;
      for (const auto& entry : items)
        if (!item && ChildText(entry, "Name") == name) item = entry;
      if (!item) {
        Warn("ZOLT_FormProfileXMLService - Cannot find ProfileItem Name[" + name + "]");
        continue;
      }
      Node group;
      // Only the first group of the wanted kind counts. An item in a "Tool" group and in a group
      // of another kind is listed under the "Tool" one when GroupKind is empty.
      for (const auto& entry : Children(Child(item, "Groups"), "Group"))
        if (!group && ChildText(entry, "Kind") == kind) group = entry;
      if (!group) {
        Warn("ZOLT_FormProfileXMLService - Cannot find Group Kind[" + kind +
             "] for ProfileItem Name[" + name + "]");
        continue;
      }
      const std::string groupName = ChildText(group, "Name");
      bool listed = false;
      // Group names are compared without regard to case, and the spelling met first is the one
      // written out.
      for (const auto& existing : groups)
        if (WideUpperCase(existing) == WideUpperCase(groupName)) listed = true;
      if (!listed) groups.push_back(groupName);
      // Reached only by items with a catalogue entry and a matching group; the others have left
      // the loop with a warning.
      serviceItems->AppendChild("XMLServiceItem", name);
    } catch (const std::exception&) {
      // One item's failure never hides the others.
    }
  }
  // The groups are gathered during the loop and written here, so each appears once, in the order
  // its first item was found.
  const IXMLCursor::Ref groupList = OutputDoc->AppendChild("Groups", "");
  for (const auto& group : groups) groupList->AppendChild("Group", group);
}

void RegisterXMLProfileWM() { TXMLApplication::AddModuleClass(TXMLProfileWM::StaticClass()); }

}  // namespace zolt
