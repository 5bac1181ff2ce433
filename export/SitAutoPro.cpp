// The SitAutoPro export: the listing reshaped into the portal's CLIENT document (one ANNONCE per
// vehicle, portal category codes, O/N equipment elements, a PHOTOS list of public addresses)
// under an ISO-8859-15 declaration, the photos checked on the photo site, the result packed
// into a zip archive and uploaded to the gateway.

#include "export/SitAutoPro.h"

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"
#include "export/ExportText.h"
#include "export/RecordIndex.h"
#include "export/UnitFennix.h"
#include "export/Zip.h"
#include "platform/os/DateTime.h"

namespace fennix {
namespace SitAutoPro {
namespace {

struct CategoryEntry {
  std::string_view category, code;
};
constexpr CategoryEntry kCategoryCodes[] = {
    {"BERLINE", "11100"}, {"BREAK", "11200"},     {"MONOSPACE", "11300"}, {"4X4", "11400"},
    {"PICK UP", "11400"}, {"CABRIOLET", "11500"}, {"COUPE", "11500"},     {"SOCIETE", "11200"},
};
constexpr std::string_view kDefaultCategoryCode = "11100";

// Blanks and control characters off both ends.
std::string Trimmed(std::string_view text) {
  const auto kept = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  size_t first = 0, last = text.size();
  while (first < last && !kept(text[first])) ++first;
  while (last > first && !kept(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

// What one equipment element holds.
enum class Rule {
  Flag,          // EquipmentFlagON (list, abbreviation)
  AutoRadio,     // "Radio K7", "Radio CD" or "Radio MP3", else the last flag read
  AirCondition,  // "Climatisation Automatique", "Climatisation" or empty
  AlloyWheels,   // "alliage" or empty
  Empty,
};

constexpr std::string_view kInterior = "EQUTINTERIEUR";
constexpr std::string_view kExterior = "EQUTEXTERIEUR";
constexpr std::string_view kSecurity = "EQUTSECURITE";
constexpr std::string_view kInformation = "INFOCOMPLEMENT";

struct Element {
  std::string_view name;
  Rule rule;
  std::string_view list = {}, abbreviation = {};
};
constexpr Element kElements[] = {
    {"AUTO_RADIO", Rule::AutoRadio},
    {"CLIMATISATION", Rule::AirCondition},
    {"DIRECTION_ASSISTEE", Rule::Flag, kInterior, "DirAss"},
    {"FERMETURE_CENTRALISEE", Rule::Flag, kSecurity, "VerCent"},
    {"GPS", Rule::Empty},
    {"ORDINATEUR_DE_BORD", Rule::Flag, kInterior, "OrdiBord"},
    {"PORTE_BAGAGE", Rule::Flag, kExterior, "PorBag"},
    {"RETROVISEURS_ELECTRIQUES", Rule::Flag, kExterior, "RetrElec"},
    {"SIEGES_CHAUFFANTS", Rule::Flag, kInterior, "SChauf"},
    {"SIEGES_ELECTRIQUES", Rule::Flag, kInterior, "SElect"},
    {"TOIT_OUVRANT", Rule::Flag, kInterior, "ToitOuvr"},
    {"VITRES_ELECTRIQUES", Rule::Flag, kInterior, "VitreElect"},
    {"VITRES_SURTEINTEES", Rule::Flag, kInterior, "VitreTeint"},
    {"VOLANT_MULTIFONCTIONS", Rule::Flag, kInterior, "VMFonct"},
    {"ABS", Rule::Flag, kSecurity, "ABS"},
    {"AIRBAGS_FRONTAUX", Rule::Flag, kSecurity, "AirbagCond"},
    {"AIRBAGS_LATERAUX", Rule::Flag, kSecurity, "AirbagLat"},
    {"ALARME", Rule::Flag, kSecurity, "Alarme"},
    {"ANTI_DEMARRAGE", Rule::Flag, kSecurity, "AntiDem"},
    {"ANTI_PATINAGE", Rule::Flag, kSecurity, "AntiPat"},
    {"ESP", Rule::Flag, kSecurity, "ESP"},
    {"PHARES_ANTIBROUILLARD", Rule::Flag, kSecurity, "AntiBrou"},
    {"PROJECTEURS_XENON", Rule::Flag, kSecurity, "LXen"},
    {"ATTELAGE", Rule::Flag, kExterior, "AttRem"},
    {"JANTES", Rule::AlloyWheels},
    {"NON_FUMEUR", Rule::Flag, kInformation, "VNF"},
    {"REGULATEUR_DE_VITESSE", Rule::Flag, kInterior, "RegVit"},
    {"TUNING", Rule::Flag, kExterior, "Tuning"},
};

std::string AutoRadio(std::string_view interior) {
  struct Radio {
    std::string_view abbreviation, text;
  };
  static constexpr Radio kRadios[] = {
      {"RadCass", "Radio K7"}, {"RadCD", "Radio CD"}, {"RadMP3", "Radio MP3"}};
  std::string value;
  for (const Radio& radio : kRadios) {
    if (value.size() > 1) break;  // a radio was found
    value = EquipmentFlagON(interior, radio.abbreviation);
    if (value == "O") value = radio.text;
  }
  return value;
}

std::string AirCondition(std::string_view interior) {
  if (EquipmentFlagON(interior, "ClimAuto") == "O") return "Climatisation Automatique";
  if (EquipmentFlagON(interior, "Clim") == "O") return "Climatisation";
  return {};
}

}  // namespace

std::string CategoryCode(std::string_view category) {
  std::string plain;
  for (size_t at = 0; at < category.size(); ++at) {
    const std::string_view rest = category.substr(at);
    const bool accented = rest.starts_with("é") || rest.starts_with("è") || rest.starts_with("É") ||
                          rest.starts_with("È");
    plain.push_back(accented ? 'e' : category[at]);
    if (accented) ++at;  // each of them takes two bytes
  }
  plain = ExportText::AsciiUpperCase(std::move(plain));
  for (const CategoryEntry& entry : kCategoryCodes)
    if (plain == entry.category) return std::string(entry.code);
  return std::string(kDefaultCategoryCode);
}

std::string StripMonths(std::string_view text) {
  return Trimmed(zolt::XMLUtils::StringReplace(text, "MOIS", ""));
}

std::string StripDoorWords(std::string_view text) {
  std::string result(text);
  for (const std::string_view word : {"hayon", "avec", "portes", "p"})
    result = Trimmed(zolt::XMLUtils::StringReplace(result, word, ""));
  return result;
}

std::string EquipmentFlagON(std::string_view list, std::string_view abbreviation) {
  if (list.empty()) return {};
  return ExportText::HoldsEnclosed(list, abbreviation) ? "O" : "N";
}

std::string ReplaceTagRange(std::string_view text, std::string_view startMarker,
                            std::string_view endMarker, std::string_view replacement) {
  std::string out;
  size_t copied = 0;
  for (;;) {
    const size_t start = text.find(startMarker, copied);
    if (start == std::string_view::npos) break;
    const size_t end = text.find(endMarker, start + startMarker.size());
    if (end == std::string_view::npos) break;
    out.append(text, copied, start - copied).append(replacement);
    copied = end + endMarker.size();
  }
  return out.append(text, copied, std::string_view::npos);
}

std::vector<std::pair<std::string_view, std::string>> EquipmentElements(const TFieldReader& field) {
  const std::string interior = field(kInterior);
  std::vector<std::pair<std::string_view, std::string>> elements;
  elements.reserve(std::size(kElements));
  for (const Element& element : kElements) {
    std::string value;
    switch (element.rule) {
      case Rule::Flag:
        value = EquipmentFlagON(field(element.list), element.abbreviation);
        break;
      case Rule::AutoRadio:
        value = AutoRadio(interior);
        break;
      case Rule::AirCondition:
        value = AirCondition(interior);
        break;
      case Rule::AlloyWheels:
        value = EquipmentFlagON(field(kExterior), "JantAll") == "O" ? "alliage" : "";
        break;
      case Rule::Empty:
        break;
    }
    elements.emplace_back(element.name, std::move(value));
  }
  return elements;
}

}  // namespace SitAutoPro

namespace {

using zolt::IXMLCursor;

// The photo slots as one PHOTOS list of the filled ones, in this order.
constexpr ExportText::TTextPatch kPhotoPatches[] = {
    {"</NOMPHOTO1>", "</PHOTO>"},
    {"</NOMPHOTO2>", "</PHOTO>"},
    {"</NOMPHOTO3>", "</PHOTO>"},
    {"</NOMPHOTO4>", "</PHOTO>"},
    {"</NOMPHOTO5>", "</PHOTO>"},
    {"</NOMPHOTO6>", "</PHOTO></PHOTOS>"},
    {"<NOMPHOTO1>", "<PHOTOS><PHOTO>"},
    {"<NOMPHOTO2>", "<PHOTO>"},
    {"<NOMPHOTO3>", "<PHOTO>"},
    {"<NOMPHOTO4>", "<PHOTO>"},
    {"<NOMPHOTO5>", "<PHOTO>"},
    {"<NOMPHOTO6>", "<PHOTO>"},
    {"<PHOTO></PHOTO>", ""},
};

// The last structure patches, in this order.
constexpr ExportText::TTextPatch kRecordPatches[] = {
    {"<DataVO>", "<ANNONCE>"},
    {"</DataVO>", "</ANNONCE>"},
    {"<document>", ""},
    {"</document>", ""},
    {"<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\" ?>"},
};

// The portal's structure: the dealer's collection as the CLIENT element holding its record and
// one ANNONCE per vehicle, without the equipment lists, the dealer's code element and the
// document element, under an ISO-8859-15 declaration.
std::string PatchStructure(std::string text, const std::string& clientCode) {
  using SitAutoPro::ReplaceTagRange;
  text = ReplaceTagRange(text, "<EQUTINTERIEUR>", "</INFOCOMPLEMENT>", "");
  text = ReplaceTagRange(text, "<COORDONNEESS EOF=\"", "RecordName=\"COORDONNEES\">",
                         "<CLIENT CODE=\"" + ExportText::AttributeValue(clientCode) + "\">");
  text = ExportText::ReplaceText(text, "</COORDONNEESS>", "");
  text = ReplaceTagRange(text, "<DataVOS EOF=\"", "RecordName=\"DataVO\">", "");
  text = ExportText::ReplaceText(text, "</DataVOS>", "</CLIENT>");
  text = ReplaceTagRange(text, "<CODECLIENT>", "</CODECLIENT>", "");
  return ExportText::ApplyPatches(std::move(text), kRecordPatches);
}

// The vehicle record rewritten for the portal: codes and texts, then the equipment elements.
void RewriteVehicle(IXMLCursor& vehicle) {
  const auto field = [&](std::string_view name) { return FieldText(vehicle, name); };
  SetFieldText(vehicle, "CATEGORIE", SitAutoPro::CategoryCode(field("CATEGORIE")));
  SetFieldText(vehicle, "GARANTIE", SitAutoPro::StripMonths(field("GARANTIE")));
  SetFieldText(vehicle, "NB_PORTES", SitAutoPro::StripDoorWords(field("NB_PORTES")));
  SetFieldText(vehicle, "VERSION", TForm1::StripModelName(field("VERSION"), field("MODELE")));
  for (const auto& [name, value] : SitAutoPro::EquipmentElements(field))
    SetFieldText(vehicle, name, value);
}

// A new cursor holding the parsed `text`; the caller drops the previous one, so that only one
// tree is kept at a time.
IXMLCursor::Ref Parsed(const std::string& text) {
  const IXMLCursor::Ref cursor = platform::automation::MakeRef<zolt::TXMLCursor>();
  cursor->LoadXML(text);
  return cursor;
}

}  // namespace

void TForm1::ExportSitAutoPro() {
  const std::string fileResult = ReadFileNameSetting("SITAUTOPRO", "FileResult");
  const std::string fileResultZip = ReadFileNameSetting("SITAUTOPRO", "FileResultZip");
  FillConnectionEdits();
  const std::string workFolder = WorkFolder();
  zolt::XMLUtils::ForceDirectories(workFolder);

  IXMLCursor::Ref root = platform::automation::MakeRef<zolt::TXMLCursor>();
  root->Load(InputDocument("SitAutoPro"));
  State.PhotoNumber = State.UploadCount = State.VehicleCount = 0;
  std::string clientCode = "XXXXXX";
  {
    const IXMLCursor::Ref vehicles = root->Select("/document/DataVOS/DataVO");
    Log("Après premier Select DataVO");
    for (vehicles->First(); !vehicles->Eof(); vehicles->Next()) {
      ++State.VehicleCount;
      RewriteVehicle(*vehicles);
    }
    const IXMLCursor::Ref dealer = root->Select("/document/COORDONNEESS/COORDONNEES");
    if (!dealer->Eof()) clientCode = FieldText(*dealer, "CODECLIENT");
    PlacePhotoLinks(*root, *vehicles, "REFERENCE", "NOMPHOTO");
  }
  const std::string dated = workFolder + "/SitAutoPro-" +
                            platform::os::FormatDateTime("yyyymmdd", Clock().Now()) + ".xml";
  root->Save(dated);
  RemoveProducerLists(*root);

  std::string text = root->XML();
  root = nullptr;
  root = Parsed(text);
  root->Save(dated);

  text = ExportText::ApplyPatches(std::move(text), kPhotoPatches);
  root = nullptr;
  root = Parsed(text);
  root->Save(dated);

  text = PatchStructure(std::move(text), clientCode);
  Log("Result : " + text);
  Log("Après Remplacements");
  root = nullptr;
  root = Parsed(text);
  text = std::string();
  Log("Avant Enregistrement");
  const std::string result = workFolder + "/" + fileResult;
  root->Save(result);
  root->Save(dated);

  const std::string archive = workFolder + "/" + fileResultZip;
  zolt::XMLUtils::DeleteFile(archive, false);
  TZip zip;
  zip.SetMessageBox([this](const std::string& message) { ShowError(message); });
  zip.SetZipFileName(archive);
  zip.FileSpecs().push_back(result);
  zip.Add();
  Memo.AddLine("Fichier " + archive + " créé");

  Log("");
  if (State.UploadCount != 0)
    Log("Nb Images Mises à jour : " + std::to_string(State.UploadCount) + " photos --- ");
  const std::string status = UploadToGateway(archive);
  Log(status + "Fichier VO actualisé transmis sur site FTP : " + ExportText::FileNameOf(archive) +
      " - " + std::to_string(State.VehicleCount) + " VO");
  State.Finished = true;
}

}  // namespace fennix
