#pragma once
// TXMLProfileWM: the built-in module through which users see and change their profile, the
// named values kept in one XML file per user (root ZOLT_Profile, one child per item) in the
// folder ZOLT_ProfileDir. New profiles start from a master profile of Profiles.xml; the
// catalogue ProfileItems.xml describes the items, their groups and who may change them.
//
// Who may write what: a posted item is stored only when the catalogue calls it "Public" (and
// ZOLT_Language), any item for the supervisor; an item whose catalogue entry lists Choices takes
// only one of them (ZOLT_INVALID_PROFILE_VALUE, nothing stored). Profile files are made and
// written for authenticated callers only (and the supervisor's ZOLT_GenerateProfiles), and a
// page of another site changes no profile (ZOLT_CROSS_SITE_REQUEST). Saves of one file are
// serialised across collections by a lock per path and across processes by its lock file, and
// replace the file atomically, so two requests of one user never interleave their writes.
//
// Each collection holds its own instance (and its own catalogue copy) and serves one request
// at a time through it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"

namespace zolt {

class TXMLProfileWM : public TXMLModule {
 public:
  // ProfileItemsPath := the application's root folder + "ProfileItems.xml".
  explicit TXMLProfileWM(TComponent* owner = nullptr);
  static const TXMLModuleClass& StaticClass();
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  // The catalogue as loaded, with each group's figures (Deprecated, Public, System counts and
  // Display), its path and its last-write time when loaded (0 before the first load).
  IXMLCursor::Ref ProfileItemsFile;
  std::string ProfileItemsPath;
  int64_t ProfileItemsDate = 0;

  // Loads the catalogue the first time and, with file watching on, again when its time
  // changes. Raises ERR_FILE_NOT_FOUND when it is missing.
  void CheckProfileItemsFile();
  // The expanded ZOLT_ProfileDir joined with userID + ".xml". Raises
  // ZOLT_AUTHENTIFICATION_REQUIRED for an empty or not plain user id, a folder macro that does
  // not expand to a plain name, or an unauthenticated caller.
  std::string GetProfileFileName(const std::string& userID);
  // Copies the items of the master profile profileName into the context, the request's profile
  // document and profile (a cursor on a ZOLT_Profile element). Raises ZOLT_PROFILE_NOT_FOUND.
  void InitProfileFromMaster(IXMLCursor& profile, const std::string& profileName);
  // InitProfileFromMaster with the GlobalParams value ZOLT_ProfileName.
  void InitProfile(IXMLCursor& profile);

  void ZOLT_FormProfileAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_UpdateProfileAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_RestoreProfileAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc, TDocument OutputDoc);
  void ZOLT_UpdateProfileValueAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                           TDocument OutputDoc);
  void ZOLT_GenerateProfilesAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                         TDocument OutputDoc);
  void ZOLT_FormProfileXMLServiceAfterXMLGram(IXMLGram* XMLGram, TDocument InputDoc,
                                              TDocument OutputDoc);

 private:
  // The caller is a user the login checked, or ZOLT_GenerateProfiles writes for one.
  bool Authenticated() const;
  // The user id of the request: ZOLT_UserID, else USER_PSN.
  std::string UserID() const;
  // A new profile document (root ZOLT_Profile) initialised from the default master profile;
  // the request's profile document when it had none.
  IXMLCursor::Ref NewProfile();
  // Whether a posted item may be stored by this caller (warning trace when not).
  bool MayStore(const std::string& item, bool supervisor);
  // The catalogue's ProfileItem of that name; none when it has no such item.
  platform::xmldom::Node CatalogueItem(const std::string& item) const;
  // Raises ZOLT_INVALID_PROFILE_VALUE when the item's catalogue entry lists Choices/Choice and
  // value (not empty) is none of them.
  void CheckChoice(const std::string& item, const std::string& value);
  bool IsSupervisor();

  // Set while ZOLT_GenerateProfiles, which the supervisor runs, writes the users' files.
  bool trustedUserID_ = false;
};

// Adds to names the profile items that style-sheet text refers to as "ZOLT_Profile/<name>" (the
// name ends before a blank, '"', '\'', ')', ',', '-' or '}'), each once (compared without
// regard to case), in the order first met.
void ScanProfileItemNames(std::string_view text, std::vector<std::string>& names);

// Registers TXMLProfileWM with the application's module classes (once).
void RegisterXMLProfileWM();

}  // namespace zolt
