// The ParuVendu export: the listing rewritten into the portal's XML form (model text without
// the sub-category, equipment labels, numbered photo elements with the photos' public
// addresses), the photos checked on the photo site, the result uploaded to the gateway.

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"
#include "export/ExportText.h"
#include "export/FolderBeside.h"
#include "export/ParuVendu.h"
#include "export/RecordIndex.h"
#include "export/UnitFennix.h"
#include "platform/os/DateTime.h"
#include "platform/os/Heap.h"
#include "platform/xmldom/Document.h"

namespace fennix {
namespace ParuVendu {
namespace {

// The portal's element names, patched into the XML text (whole tags, in this order): the photo
// slots become numbered Photo elements and the vehicle id becomes id-VO. The text writes every
// element with a start and an end tag, so that each slot is renamed, empty or not.
constexpr ExportText::TTextPatch kElementNamePatches[] = {
    {"</NomPhoto1>", "</Photo>"},
    {"</NomPhoto2>", "</Photo>"},
    {"</NomPhoto3>", "</Photo>"},
    {"</NomPhoto4>", "</Photo>"},
    {"</NomPhoto5>", "</Photo>"},
    {"</NomPhoto6>", "</Photo>"},
    {"<NomPhoto1>", "<Photo Num=\"1\">"},
    {"<NomPhoto2>", "<Photo Num=\"2\">"},
    {"<NomPhoto3>", "<Photo Num=\"3\">"},
    {"<NomPhoto4>", "<Photo Num=\"4\">"},
    {"<NomPhoto5>", "<Photo Num=\"5\">"},
    {"<NomPhoto6>", "<Photo Num=\"6\">"},
    {"<idNVO>", "<id-VO>"},
    {"</idNVO>", "</id-VO>"},
};

// The same renames made on the tree: the elements whose tags the patches above rename, by name
// (letters compared without regard to case), with the name and the attribute they get.
struct TreeRename {
  std::string_view Name, NewName, NumValue;  // no Num attribute when NumValue is empty
};
constexpr TreeRename kTreeRenames[] = {
    {"NomPhoto1", "Photo", "1"}, {"NomPhoto2", "Photo", "2"}, {"NomPhoto3", "Photo", "3"},
    {"NomPhoto4", "Photo", "4"}, {"NomPhoto5", "Photo", "5"}, {"NomPhoto6", "Photo", "6"},
    {"idNVO", "id-VO", ""},
};

}  // namespace

std::string PatchElementNames(std::string_view text) {
  return ExportText::ReplaceTags(text, kElementNamePatches);
}

bool RenameOnTree(platform::xmldom::Document& document) {
  if (!document.WritesBackAsParsed()) return false;
  static constexpr auto kNames = [] {
    std::array<std::string_view, std::size(kTreeRenames)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = kTreeRenames[i].Name;
    return names;
  }();
  const auto renamed = document.DocumentElement().SubtreeElementsNamed(kNames);
  for (const auto& [node, name] : renamed)
    if (node.HasAttributes()) return false;
  for (const auto& [node, name] : renamed) {
    const TreeRename& rename = kTreeRenames[name];
    node.SetName(rename.NewName);
    if (!rename.NumValue.empty()) node.SetAttribute("Num", rename.NumValue);
  }
  document.DropWhiteSpaceText();
  document.SetDeclaredEncoding("");
  return true;
}

TPatchedText RenameAndPatch(platform::xmldom::Document& document) {
  if (!document.HoldsWhiteSpaceText() && RenameOnTree(document))
    return {document.XML(), true, true};
  TPatchedText patched{PatchElementNames(document.XML())};
  patched.Renamed = RenameOnTree(document);
  return patched;
}

}  // namespace ParuVendu

namespace {

using zolt::IXMLCursor;

// The fields of a vehicle that the export rewrites: the model text, then the equipment lists.
constexpr std::string_view kVehicleFields[] = {"ModeleVersion", "SousRubrique", "EqutInterieur",
                                               "EqutExterieur", "EqutSecurite", "InfoComplement"};
constexpr size_t kModelText = 0, kSubCategory = 1, kFirstEquipmentList = 2;

// The first label of each abbreviation, from the listing's equipment links.
TForm1::TEquipmentLabels ReadEquipmentLabels(IXMLCursor& root) {
  TForm1::TEquipmentLabels labels;
  const IXMLCursor::Ref links = root.Select("/document/LiensEquipementsS/LiensEquipements");
  for (links->First(); !links->Eof(); links->Next())
    labels.try_emplace(FieldText(*links, "AbbrEquip"), FieldText(*links, "LibelleEquipement"));
  return labels;
}

}  // namespace

std::string TForm1::ExpandEquipment(const std::string& text, const TEquipmentLabels& labels) {
  std::string result = text;
  std::string abbreviation;
  for (const char c : text) {
    if (c != ';') {
      abbreviation += c;
      continue;
    }
    if (!abbreviation.empty()) {
      const auto found = labels.find(ExportText::AsciiUpperCase(abbreviation));
      const std::string label = found == labels.end() ? std::string() : found->second;
      result = zolt::XMLUtils::StringReplace(result, ";" + abbreviation + ";", ";" + label + ";");
    }
    abbreviation.clear();
  }
  if (!result.empty() && result.front() == ';') result.erase(0, 1);
  if (!result.empty() && result.back() == ';') result.pop_back();
  std::string joined;
  for (const char c : result) c == ';' ? joined.append(", ") : joined.append(1, c);
  return joined;
}

void TForm1::ExportParuVendu() {
  const std::string workFolder = WorkFolder();
  zolt::XMLUtils::ForceDirectories(workFolder);
  const bool expandEquipment = ReadSetting("PARUVENDU", "FlgInfoEquip") != "0";
  FillConnectionEdits();

  IXMLCursor::Ref root = platform::automation::MakeRef<zolt::TXMLCursor>();
  root->Load(InputDocument("ParuVendu"));
  State.PhotoNumber = State.UploadCount = State.VehicleCount = 0;
  {
    const IXMLCursor::Ref vehicles = root->Select("/document/DataVOS/DataVO");
    Log("Après premier Select DataVO");
    const TEquipmentLabels labels =
        expandEquipment ? ReadEquipmentLabels(*root) : TEquipmentLabels();
    for (vehicles->First(); !vehicles->Eof(); vehicles->Next()) {
      ++State.VehicleCount;
      TRecordFields fields(vehicles->Node(), kVehicleFields);
      fields.SetText(kModelText,
                     StripModelName(fields.Text(kModelText), fields.Text(kSubCategory)));
      if (!expandEquipment) continue;
      for (size_t list = kFirstEquipmentList; list < std::size(kVehicleFields); ++list)
        fields.SetText(list, ExpandEquipment(fields.Text(list), labels));
    }
    PlacePhotoLinks(*root, *vehicles, "idNVO", "NomPhoto");
  }
  RemoveProducerLists(*root);
  // The rewritten document's XML text, for the log; the tree gets the same names, unless only
  // parsing the text can tell what it holds.
  ParuVendu::TPatchedText patched = ParuVendu::RenameAndPatch(*root->Document());
  const bool renamed = patched.Renamed;
  std::string text = std::move(patched.Text);
  // The tree's own text gives the dated file: it is written now, while the text is at hand, and
  // takes its name at its step; where that fails, the step writes it from the tree.
  std::optional<TFolderBeside> written;
  if (patched.OfTree) {
    written.emplace(workFolder + "/ParuVendu.xml");
    try {
      if (written->Made()) root->SaveFromXML(written->Path(), text);
    } catch (...) {
      written.reset();
    }
  }
  if (renamed) {
    LogResult(std::move(text));
    text = std::string();
  } else {
    LogResult(std::string(text));  // the text is parsed next
  }
  Log("Après Replacements");

  IXMLCursor::Ref result = std::move(root);
  if (!renamed) {
    result = nullptr;  // the loaded tree is freed before the patched text is parsed
    result = platform::automation::MakeRef<zolt::TXMLCursor>();
    result->LoadXML(text);
  }
  text = std::string();
  Log("Avant Enregistrement");
  const platform::os::TDateTime now = Clock().Now();
  const std::string merindo =
      workFolder + "/MerindoDatasVO-" + platform::os::FormatDateTime("yyyymmdd", now) + ".xml";
  const std::string dated =
      workFolder + "/" + platform::os::FormatDateTime("yyyymmddhhnn", now) + ".xml";
  if (!written || !written->MoveTo(dated)) result->Save(dated);
  if (written) written->Remove();
  // The same bytes again, copied rather than written out a second time.
  CopyResultFile(dated, merindo, "TForm1.ExportParuVendu");
  // Both files are written: the tree and its pages go before the upload maps the transfer
  // libraries, so that the two are never resident at once.
  result = nullptr;
  platform::os::ReturnFreedHeap();

  zolt::XMLUtils::DeleteFile(WindowsPath("/TEMP/Rarizu" + State.ExportName + ".log"), false);
  Log("");
  if (State.UploadCount != 0)
    Log("Nb Images Mises à jour : " + std::to_string(State.UploadCount) + " photos --- ");
  Log("Début Transfert : " + merindo + " - " + std::to_string(State.VehicleCount) + " VO - " +
      std::to_string(State.PhotoNumber) + " photos");
  const std::string status = UploadToGateway(merindo);
  Log(status + "Fichier VO actualisé transmis sur site FTP : " + State.ExportName + " - " +
      merindo);
  State.Finished = true;
}

}  // namespace fennix
