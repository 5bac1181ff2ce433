// User profiles: the named values every request of a user sees, from the user's own file in
// the profile folder or from the application's default profile, which the defaults and
// profiles master files make.

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsFileLock.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/Security/XMLAppSecurity.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

constexpr std::string_view kCategory = "TXMLApplication";
constexpr std::string_view kLoadProfile = "TXMLApplication.LoadProfile";

// Whether every {$Name} macro of folder expands, for context, to a plain name, so that no
// request value can move the folder elsewhere; the first offending macro's name in bad.
bool MacrosArePlain(const TXMLApplication& app, std::string_view folder, IXMLContext* context,
                    std::string& bad) {
  size_t position = 0;
  for (;;) {
    const size_t start = folder.find("{$", position);
    if (start == std::string_view::npos) return true;
    const size_t end = folder.find('}', start);
    if (end == std::string_view::npos) return true;
    // Each macro is expanded by itself, since separators written in the folder setting are allowed
    // and only the inserted values have to be plain. In "data/{$Site}/users" start is 5 and end is
    // 11, so macro is the 7 characters "{$Site}" and the search goes on at 12.
    const std::string_view macro = folder.substr(start, end + 1 - start);
    if (!XMLUtils::IsPlainFileName(app.ExpandParams(macro, context))) {
      bad = std::string(macro);
      return false;
    }
    position = end + 1;
  }
}

// One child element name -> text per child of node, into values (replacing a same name).
void CopyItems(const platform::xmldom::Node& node, IXMLContext& values) {
  for (const auto& child : XMLAppSecurity::Children(node))
    values.SetValue(child.Name(), child.Text());
}

// The master profile of a master file to use: the first ZOLT_Profile whose ZOLT_ProfileName is
// name (compared as it stands), else the first ZOLT_Profile; a cursor standing on it, or none.
Ref<IXMLCursor> SelectMasterProfile(const Ref<IXMLCursor>& document, const std::string& name) {
  const Ref<IXMLCursor> profiles = document->Select("ZOLT_Profile");
  if (!profiles || profiles->Count() == 0) return nullptr;
  for (int i = 0; i < profiles->Count(); ++i) {
    profiles->MoveTo(i);
    for (const auto& child : XMLAppSecurity::Children(profiles->Node()))
      if (child.Name() == "ZOLT_ProfileName" && child.Text() == name) return profiles;
  }
  // The search has left the cursor on the last profile, so it has to go back to the first; callers
  // read the node the returned cursor stands on.
  profiles->MoveTo(0);
  return profiles;
}

// Pushes the default profile or the user's onto the request.
void GiveProfile(IXMLRequest& request, const Ref<IXMLContext2>& values,
                 const Ref<IXMLCursor>& document) {
  // A context or request that does not offer the interface is passed over without an error.
  if (auto* context = dynamic_cast<IXMLContext3*>(request.Context().get()))
    context->SetProfile(values.get());
  if (auto* request2 = dynamic_cast<IXMLRequest2*>(&request))
    request2->SetProfileDoc(document.get());
}

}  // namespace

std::shared_ptr<const TXMLApplication::TDefaultProfile> TXMLApplication::CurrentDefaultProfile()
    const {
  const std::lock_guard hold(stateLock_);
  return defaultProfile_;
}

// The caches are made on first use, and stateLock_ guards only that step. The entries have a lock
// of their own, which a caller has to take before touching them.
TXMLApplication::TProfileCaches& TXMLApplication::ProfileCaches() {
  const std::lock_guard hold(stateLock_);
  if (!profileCaches_) profileCaches_ = std::make_shared<TProfileCaches>();
  return *profileCaches_;
}

// Before a default profile has been loaded this gives a new empty map, so callers need no null
// test.
Ref<IXMLContext2> TXMLApplication::DefaultProfileValues() const {
  const auto profile = CurrentDefaultProfile();
  return profile ? profile->Values : Ref<IXMLContext2>(MakeRef<TXMLHashMap>());
}

Ref<IXMLCursor> TXMLApplication::DefaultProfileDocument() const {
  const auto profile = CurrentDefaultProfile();
  return profile ? profile->Document : Ref<IXMLCursor>(MakeRef<TXMLCursor>());
}

// Looks in the cache only: it loads nothing, does not compare the file's stamp, and gives null for
// a user whose profile LoadProfile has not stored.
Ref<IXMLCursor> TXMLApplication::CachedProfileDocument(std::string_view userID) {
  TProfileCaches& caches = ProfileCaches();
  const std::lock_guard hold(caches.Lock);
  const auto found = caches.Entries.find(std::string(userID));
  return found != caches.Entries.end() ? found->second.Document : nullptr;
}

void TXMLApplication::CheckProfilesFile() {
  if (ProfilesFileName.empty()) {
    if (TraceWarningOn)
      TraceWarning(TraceLog.load(), nullptr, kCategory,
                   "CheckProfilesFile - blank Profiles Filename");
    return;
  }
  if (ProfileDefaultsFileName.empty()) {
    if (TraceDetailOn)
      TraceDetail(TraceLog.load(), nullptr, kCategory,
                  "CheckProfilesFile - blank Profiles Defaults Filename");
    return;
  }
  const auto current = CurrentDefaultProfile();
  if (!XMLCursor::CheckFileAgeOn && current) return;
  // The age watched is that of the profiles file; when it differs, both files are read again.
  const int64_t age = XMLUtils::FileAge64(ProfilesFileName);
  if (current && current->Age == age) return;
  const std::lock_guard hold(profilesLock_);
  const auto now = CurrentDefaultProfile();
  // This second look spares a thread that waited for the lock from repeating a load just done by
  // another.
  if (now && now->Age == age) return;

  const std::string profileName = GlobalParams ? GlobalParams->GetValue("ZOLT_ProfileName") : "";
  auto profile = std::make_shared<TDefaultProfile>();
  profile->Values = MakeRef<TXMLHashMap>();
  const auto detail = [](const std::string& text) {
    if (TraceDetailOn) TraceDetail(TraceLog.load(), nullptr, kCategory, text);
  };
  Ref<IXMLCursor> defaults;
  if (XMLUtils::FileExists(ProfileDefaultsFileName)) {
    detail("CheckProfilesFile - loading Profiles Defaults: " + ProfileDefaultsFileName);
    auto document = MakeRef<TXMLCursor>();
    document->Load(ProfileDefaultsFileName);
    defaults = SelectMasterProfile(document, profileName);
    if (defaults) CopyItems(defaults->Node(), *profile->Values);
  } else {
    detail("CheckProfilesFile - File not found: " + ProfileDefaultsFileName);
  }
  Ref<IXMLCursor> profiles;
  if (XMLUtils::FileExists(ProfilesFileName)) {
    detail("CheckProfilesFile - loading Profiles: " + ProfilesFileName);
    auto document = MakeRef<TXMLCursor>();
    document->Load(ProfilesFileName);
    profiles = SelectMasterProfile(document, profileName);
    if (profiles) {
      // The profile's values go in after the defaults and replace those of the same name, so the
      // order of the two copies matters: defaults of Lang=en and Size=10 with a profile of Lang=fr
      // give Lang=fr and Size=10.
      CopyItems(profiles->Node(), *profile->Values);
      // Repeats the merge in the loaded defaults document, so that Document agrees with Values.
      // Only the document in memory changes; nothing here writes it to a file.
      if (defaults) {
        for (const auto& child : XMLAppSecurity::Children(profiles->Node()))
          defaults->SetValue(child.Name(), child.Text());
      }
    }
  } else {
    detail("CheckProfilesFile - File not found: " + ProfilesFileName);
  }
  // The defaults document is preferred because it already carries the merge. With neither file
  // present the profile is still usable, with an empty map and a new cursor.
  profile->Document = defaults   ? defaults
                      : profiles ? profiles
                                 : Ref<IXMLCursor>(MakeRef<TXMLCursor>());
  profile->Age = age;
  // Taken only for the swap, after the loading, so readers of the earlier profile are not held up
  // by file access.
  const std::lock_guard swap(stateLock_);
  defaultProfile_ = std::move(profile);
}

void TXMLApplication::LoadProfile(IXMLRequest* request) {
  // Without a profile folder the request is given no profile here, not even the default one.
  const std::string folderText = InitParams ? InitParams->GetValue("ZOLT_ProfileDir") : "";
  if (folderText.empty()) return;
  const XMLInstruction::TStackLine line(request, [] { return std::string(kLoadProfile); });
  try {
    const Ref<IXMLContext> context = request->Context();
    std::string userID = context->GetValue("ZOLT_UserID");
    if (userID.empty()) userID = context->GetValue("USER_PSN");

    const auto giveDefault = [&] {
      CheckProfilesFile();
      GiveProfile(*request, DefaultProfileValues(), DefaultProfileDocument());
    };
    std::string bad;
    if (!MacrosArePlain(*this, folderText, context.get(), bad)) {
      if (TraceWarningOn)
        TraceWarning(TraceLog.load(), nullptr, kCategory,
                     "TXMLApplication.LoadProfile - " + bad +
                         " is no plain name: the default profile is used");
      giveDefault();
      return;
    }
    // A relative folder counts from the application's root, whatever the working folder.
    const std::string folder = XMLUtils::ExpandPath(ExpandParams(folderText, context.get()), RootPath);
    std::string fileName;
    // A user ID that is no plain file name leaves fileName empty, which leads to the default
    // profile below. The ID is joined to the folder only after this test.
    if (XMLUtils::IsPlainFileName(userID)) {
      // Set before the file is looked for, so the value is there even when the user has no file
      // and gets the default profile.
      context->SetValue("ZOLT_USER_PROFILE_PATH", XMLUtils::CombinePath(folder, userID, true));
      fileName = XMLUtils::CombinePath(folder, userID + ".xml");
    }
    if (fileName.empty() || !XMLUtils::FileExists(fileName)) {
      if (TraceInfoOn)
        TraceInfo(TraceLog.load(), nullptr, kCategory,
                  std::string(kLoadProfile) + " - File not found: " + fileName);
      giveDefault();
      return;
    }

    // Another process sharing the folder may have changed the file within the same tick.
    const int64_t age = XMLUtils::SharedFileStamp(fileName);
    TProfileCaches& caches = ProfileCaches();
    {
      const std::lock_guard hold(caches.Lock);
      const auto found = caches.Entries.find(userID);
      // An entry counts only when its stamp equals the file's present one and both parts are
      // there; otherwise the file is loaded and the entry replaced.
      if (found != caches.Entries.end() && found->second.Age == age && found->second.Values &&
          found->second.Document) {
        GiveProfile(*request, found->second.Values, found->second.Document);
        return;
      }
    }
    const auto detail = [](const std::string& text) {
      if (TraceDetailOn) TraceDetail(TraceLog.load(), nullptr, kCategory, text);
    };
    detail(std::string(kLoadProfile) + " - Loading profile: " + fileName);
    detail("begin LoadProfile.Load");
    auto document = MakeRef<TXMLCursor>();
    // The cache lock is not held while loading, so a slow file does not hold up other users. Two
    // requests of one user may both load it; each goes on with its own objects, and the entry
    // stored last stays.
    document->Load(fileName);
    detail("end LoadProfile.Load");
    Ref<IXMLContext2> values = MakeRef<TXMLHashMap>();
    detail("begin LoadProfile.Items");
    CopyItems(document->Node(), *values);
    detail("end LoadProfile.Items Count:" + std::to_string(values->Count()));
    {
      // The entry is replaced whole: a reader gets the old one or the new one.
      const std::lock_guard hold(caches.Lock);
      // The stamp stored was read before the load, so if the file's stamp changes meanwhile, a
      // later request finds a mismatch and loads again.
      caches.Entries[userID] = TProfileCaches::TEntry{age, values, document};
    }
    GiveProfile(*request, values, document);
  } catch (const std::exception&) {
    request->LogError(kLoadProfile);
    throw;
  }
}

}  // namespace zolt
