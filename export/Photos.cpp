// The photo check of the ParuVendu and SitAutoPro exports: a photo and its thumbnail, in the
// local photo folder and on the photo site.

#include <string>

#include "export/ExportText.h"
#include "export/UnitFennix.h"

namespace fennix {

void TForm1::ProcessPhoto(const std::string& name) {
  // Each caption is made in one string: this runs for every photo link of a listing.
  const std::string number = std::to_string(State.PhotoNumber);
  const auto caption = [&](const std::string& photo) {
    std::string text;
    text.reserve(sizeof "Image  : " + number.size() + State.PhotoFolder.PathLength(photo));
    text.append("Image ").append(number).append(" : ");
    State.PhotoFolder.AppendPathOf(text, photo);
    return text;
  };
  Label1.SetCaption(caption(name));
  CheckPhoto(name);
  const std::string thumbnail = ExportText::ReplaceText(name, ".jpg", "m.jpg");
  Label1.SetCaption(caption(thumbnail));
  CheckPhoto(thumbnail);
}

void TForm1::CheckPhoto(const std::string& name) {
  const bool plain = ExportText::IsPlainFileName(name);
  // A photo that the site holds needs nothing, whether the photo folder has it or not; with the
  // check off that is every photo, and the folder is not even looked at.
  if (plain && RemotePhotoExists(name)) return;
  const std::optional<std::string> local =
      plain ? State.PhotoFolder.Find(name) : std::optional<std::string>();
  if (!local) {
    Log("Pb Existence : " + name);
    return;
  }
  const std::string count = std::to_string(State.UploadCount + 1);
  Log("Update " + count + " : " + name);
  Label2.SetCaption("Update " + count + " : " + State.PhotoFolder.PathOf(name));
  if (UploadPhoto(*local, name))
    ++State.UploadCount;
  else
    Log("Pb Transfert : " + name);
}

}  // namespace fennix
