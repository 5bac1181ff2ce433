// The steps that the ParuVendu and SitAutoPro exports take alike on the listing document: the
// photo links placed into the vehicles' photo slots, and the producer's lists removed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "export/RecordIndex.h"
#include "export/UnitFennix.h"

namespace fennix {
namespace {

constexpr int kPhotoSlots = 6;

// The photo slots <prefix>1 to <prefix>6 of the vehicle records. The slots of the record that
// the last photo went to are kept at hand, since a vehicle's links usually follow one another;
// another record's are looked up again in the tree, which holds all that a slot's state is (a
// filled slot has a text), so that no record's slots are held for the whole listing.
class PhotoSlots {
 public:
  PhotoSlots(zolt::IXMLCursor& vehicles, std::string_view prefix) : vehicles_(vehicles) {
    for (int slot = 0; slot < kPhotoSlots; ++slot) {
      names_[slot] = std::string(prefix) + std::to_string(slot + 1);
      views_[slot] = names_[slot];
    }
  }

  // Writes `address` (never empty) into the first empty slot of the record at `position`;
  // nothing when all six hold a text. A missing slot counts as empty and is made at the end of
  // the record.
  void Fill(int32_t position, const std::string& address) {
    if (position != position_) {
      vehicles_.MoveTo(position);
      fields_.emplace(vehicles_.Node(), views_);
      position_ = position;
      for (int slot = 0; slot < kPhotoSlots; ++slot) filled_[slot] = !fields_->Text(slot).empty();
    }
    for (int slot = 0; slot < kPhotoSlots; ++slot) {
      if (filled_[slot]) continue;
      fields_->SetText(slot, address);
      filled_[slot] = true;
      return;
    }
  }

 private:
  zolt::IXMLCursor& vehicles_;
  std::array<std::string, kPhotoSlots> names_;
  std::array<std::string_view, kPhotoSlots> views_;
  int32_t position_ = -1;                // none yet: positions start at 0
  std::optional<TRecordFields> fields_;  // the slots of the record at position_
  std::array<bool, kPhotoSlots> filled_{};
};

// Removes the first element `xpath` selects, when there is one.
void RemoveFirst(zolt::IXMLCursor& root, std::string_view xpath) {
  const zolt::IXMLCursor::Ref found = root.Select(xpath);
  if (!found->Eof()) found->Delete();
}

}  // namespace

void TForm1::PlacePhotoLinks(zolt::IXMLCursor& root, zolt::IXMLCursor& vehicles,
                             std::string_view idField, std::string_view slotPrefix) {
  const TRecordIndex vehiclesById(vehicles, idField);
  PhotoSlots slots(vehicles, slotPrefix);
  const zolt::IXMLCursor::Ref links = root.Select("/document/LiensImagesS/LiensImages");
  Log("Après premier Select LiensImages");
  // Both fields of a link are found with one walk over its children.
  static constexpr std::string_view kLinkFields[] = {"NomImage", "idNVO"};
  // The links of a vehicle follow one another: its id is looked up once for them.
  std::string lastId;
  std::optional<std::span<const int32_t>> lastVehicle;
  for (links->First(); !links->Eof(); links->Next()) {
    ++State.PhotoNumber;
    const TRecordFields fields(links->Node(), kLinkFields);
    const std::string photo = fields.Text(0) + ".jpg";
    std::string id = fields.Text(1);
    if (!lastVehicle || id != lastId) {
      lastVehicle = vehiclesById.Find(id);
      lastId = std::move(id);
    }
    const std::span<const int32_t> vehicle = *lastVehicle;
    if (!vehicle.empty()) {
      std::string address;
      address.reserve(State.URLImages.size() + 1 + photo.size());
      slots.Fill(vehicle.front(), address.append(State.URLImages).append("/").append(photo));
    }
    ProcessPhoto(photo);
    ProcessMessages();
  }
}

void TForm1::RemoveProducerLists(zolt::IXMLCursor& root) {
  Log("Avant Suppression LiensImages");
  RemoveFirst(root, "/document/LiensImagesS");
  Log("Avant Suppression LiensEquipements");
  RemoveFirst(root, "/document/LiensEquipementsS");
  Log("Après Suppression LiensImages & LiensEquipements & Aliases");
  RemoveFirst(root, "/document/Aliases");
  Log("Après Aliases");
}

}  // namespace fennix
