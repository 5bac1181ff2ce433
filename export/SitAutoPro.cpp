// The SitAutoPro export: the listing reshaped into the portal's CLIENT document (one ANNONCE per
// vehicle, portal category codes, O/N equipment elements, a PHOTOS list of public addresses)
// under an ISO-8859-15 declaration, the photos checked on the photo site, the result packed
// into a zip archive and uploaded to the gateway.

#include "export/SitAutoPro.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"
#include "export/ArchiveAhead.h"
#include "export/ExportText.h"
#include "export/RecordIndex.h"
#include "export/UnitFennix.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/DateTime.h"
#include "platform/os/Heap.h"
#include "platform/xmldom/Document.h"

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

void ReplaceTagRange(std::string& text, std::string_view startMarker, std::string_view endMarker,
                     std::string_view replacement) {
  // Each range holds both markers: in place, what is written never passes what is still to be
  // read, which stays as it was.
  const bool inPlace = replacement.size() <= startMarker.size() + endMarker.size();
  std::string out;
  size_t written = 0, copied = 0;
  const auto put = [&](std::string_view piece) {
    if (inPlace)
      std::memmove(text.data() + written, piece.data(), piece.size());
    else
      out.append(piece);
    written += piece.size();
  };
  for (;;) {
    const size_t start = text.find(startMarker, copied);
    if (start == std::string::npos) break;
    const size_t end = text.find(endMarker, start + startMarker.size());
    if (end == std::string::npos) break;
    put(std::string_view(text).substr(copied, start - copied));
    put(replacement);
    copied = end + endMarker.size();
  }
  if (copied == 0) return;  // nothing replaced
  put(std::string_view(text).substr(copied));
  if (inPlace)
    text.resize(written);
  else
    text = std::move(out);
}

std::vector<std::pair<std::string_view, std::string>> EquipmentElements(const TFieldReader& field) {
  // Each list is read once for all the elements that look into it.
  const std::string interior = field(kInterior), exterior = field(kExterior),
                    security = field(kSecurity), information = field(kInformation);
  const auto list = [&](std::string_view name) -> const std::string& {
    if (name == kInterior) return interior;
    if (name == kExterior) return exterior;
    return name == kSecurity ? security : information;
  };
  std::vector<std::pair<std::string_view, std::string>> elements;
  elements.reserve(std::size(kElements));
  for (const Element& element : kElements) {
    std::string value;
    switch (element.rule) {
      case Rule::Flag:
        value = EquipmentFlagON(list(element.list), element.abbreviation);
        break;
      case Rule::AutoRadio:
        value = AutoRadio(interior);
        break;
      case Rule::AirCondition:
        value = AirCondition(interior);
        break;
      case Rule::AlloyWheels:
        value = EquipmentFlagON(exterior, "JantAll") == "O" ? "alliage" : "";
        break;
      case Rule::Empty:
        break;
    }
    elements.emplace_back(element.name, std::move(value));
  }
  return elements;
}

namespace {

// --- The same reshaping on the tree ---
// The patches above turn the document's XML text into the portal's; parsing that text again
// costs as much as the first load. On a listing of the usual shape the tree is reshaped
// instead, into the tree that the parse would give. Any other document takes the text's way,
// where a patch that breaks the markup fails as it should.

using platform::xmldom::Node;
using platform::xmldom::NodeType;

// The element names the patches look for (letters compared without regard to case): the tree
// way handles an element of such a name only where a listing has it.
constexpr std::string_view kPatchedNames[] = {
    "document",  "COORDONNEESS",  "DataVOS",        "DataVO",    "NOMPHOTO1",
    "NOMPHOTO2", "NOMPHOTO3",     "NOMPHOTO4",      "NOMPHOTO5", "NOMPHOTO6",
    "PHOTO",     "EQUTINTERIEUR", "INFOCOMPLEMENT", "CODECLIENT"};
constexpr std::string_view kPhotoSlots[] = {"NOMPHOTO1", "NOMPHOTO2", "NOMPHOTO3",
                                            "NOMPHOTO4", "NOMPHOTO5", "NOMPHOTO6"};
// The producer's lists that RemoveProducerLists takes away, the first of each name.
constexpr std::string_view kProducerLists[] = {"LiensImagesS", "LiensEquipementsS", "Aliases"};

bool IsPatchedName(std::string_view name) {
  // Compared with the names of its length only.
  constexpr size_t kLongest = 15;
  static_assert(std::ranges::all_of(
      kPatchedNames, [](std::string_view patched) { return patched.size() <= kLongest; }));
  static const auto byLength = [] {
    std::array<std::vector<std::string_view>, kLongest + 1> lists;
    for (const std::string_view patched : kPatchedNames) lists[patched.size()].push_back(patched);
    return lists;
  }();
  if (name.size() >= byLength.size()) return false;
  const std::vector<std::string_view>& candidates = byLength[name.size()];
  if (candidates.empty()) return false;
  // Names of one length mostly differ in their first or last letter (NOMPHOTO1 ... 6).
  const char first = platform::os::AsciiUpper(name.front()),
             last = platform::os::AsciiUpper(name.back());
  return std::any_of(candidates.begin(), candidates.end(), [&](std::string_view patched) {
    return platform::os::AsciiUpper(patched.front()) == first &&
           platform::os::AsciiUpper(patched.back()) == last &&
           platform::os::SameAsciiText(name, patched);
  });
}

// True when every child of `parent` is an element.
bool HoldsElementsOnly(const Node& parent) {
  for (Node child = parent.FirstChild(); child; child = child.NextSibling())
    if (child.Type() != NodeType::Element) return false;
  return true;
}

// True when no element below `node` has a patched name.
bool NoPatchedNamesBelow(const Node& node) {
  for (Node child = node.FirstChild(); child; child = child.NextSibling()) {
    if (child.Type() != NodeType::Element) continue;
    if (IsPatchedName(child.Name()) || !NoPatchedNamesBelow(child)) return false;
  }
  return true;
}

// True for the collection element `name` whose start tag the patch finds: its first attribute
// EOF and its last RecordName="recordName".
bool IsCollection(const Node& node, std::string_view name, std::string_view recordName) {
  if (!node.NameIs(name)) return false;
  const std::vector<std::string> attributes = node.AttributeNames();
  return attributes.size() >= 2 && attributes.front() == "EOF" &&
         attributes.back() == "RecordName" && node.GetAttribute("RecordName") == recordName;
}

bool IsClientCode(const Node& field) {
  return field.NameIs("CODECLIENT") && !field.HasAttributes();
}

// The layout of a vehicle record, when the patches only rename, gather and remove its fields:
// six adjacent photo slots in order, an equipment range EQUTINTERIEUR ... INFOCOMPLEMENT that
// holds no slot, CODECLIENT elements to remove and no other patched name.
std::optional<TVehicleLayout> LayoutOf(const Node& record) {
  if (!record.NameIs("DataVO") || record.HasAttributes()) return std::nullopt;
  TVehicleLayout layout;
  int32_t i = 0;
  for (Node field = record.FirstChild(); field; field = field.NextSibling(), ++i) {
    if (field.Type() != NodeType::Element || !NoPatchedNamesBelow(field)) return std::nullopt;
    const std::string name = field.Name();
    if (!IsPatchedName(name)) continue;
    const auto slot = std::find(std::begin(kPhotoSlots), std::end(kPhotoSlots), name);
    int32_t* place = nullptr;
    if (name == "EQUTINTERIEUR" && !field.HasAttributes())
      place = &layout.interior;
    else if (name == "INFOCOMPLEMENT")
      place = &layout.information;
    else if (slot != std::end(kPhotoSlots) && !field.HasAttributes())
      place = &layout.slots[static_cast<size_t>(slot - std::begin(kPhotoSlots))];
    else if (IsClientCode(field))
      continue;
    else
      return std::nullopt;
    if (*place >= 0) return std::nullopt;  // twice
    *place = i;
  }
  if ((layout.interior >= 0) != (layout.information >= 0) || layout.interior > layout.information)
    return std::nullopt;
  for (size_t k = 0; k < layout.slots.size(); ++k) {
    const int32_t slot = layout.slots[k];
    if (slot < 0 || slot != layout.slots[0] + static_cast<int32_t>(k)) return std::nullopt;
    if (layout.interior >= 0 && slot >= layout.interior && slot <= layout.information)
      return std::nullopt;
  }
  return layout;
}

// The dealer's collection and the vehicles' collection: the root's children once the
// producer's lists are gone, when the patches reshape them as the tree way does.
std::optional<std::pair<Node, Node>> Collections(const platform::xmldom::Document& document,
                                                 bool beforeProducerListsGo) {
  const Node root = document.DocumentElement();
  if (!platform::os::SameAsciiText(root.Name(), "document") || root.HasAttributes() ||
      !HoldsElementsOnly(root))
    return std::nullopt;
  std::vector<Node> children;
  for (Node child = root.FirstChild(); child; child = child.NextSibling())
    children.push_back(child);
  if (beforeProducerListsGo && root.NameIs("document"))
    for (const std::string_view list : kProducerLists) {
      const auto first = std::find_if(children.begin(), children.end(),
                                      [&](const Node& child) { return child.NameIs(list); });
      if (first != children.end()) children.erase(first);
    }
  if (children.size() != 2 || !IsCollection(children[0], "COORDONNEESS", "COORDONNEES") ||
      !IsCollection(children[1], "DataVOS", "DataVO"))
    return std::nullopt;
  return std::make_pair(children[0], children[1]);
}

// True when the element writes as a start tag directly followed by its end tag.
bool WritesEmpty(const Node& element) {
  for (Node child = element.FirstChild(); child; child = child.NextSibling())
    if (child.Type() != NodeType::Text) return false;
  return element.Text().empty();  // all the texts are empty when their whole is
}

// The vehicle record as the patches leave it: an ANNONCE without its equipment lists and client
// codes, whose photo slots became one PHOTOS element of the filled ones. One walk over the
// fields, each taken at the position the layout gives.
void ReshapeVehicle(platform::xmldom::Document& document, const Node& record,
                    const TVehicleLayout& layout) {
  const int32_t firstSlot = layout.slots.front(), lastSlot = layout.slots.back();
  const Node photos = document.CreateElement("PHOTOS");
  int32_t i = 0;
  for (Node field = record.FirstChild(); field; ++i) {
    Node next = field.NextSibling();
    if (i == firstSlot) record.InsertBefore(photos, field);
    if (i >= firstSlot && i <= lastSlot) {
      if (WritesEmpty(field)) {
        record.RemoveChild(field);
      } else {
        field.SetName("PHOTO");
        photos.AppendChild(field);
      }
    } else if ((i >= layout.interior && i <= layout.information) || IsClientCode(field)) {
      record.RemoveChild(field);
    }
    field = std::move(next);
  }
  record.SetName("ANNONCE");
}

}  // namespace

bool CanReshapeOnTree(const platform::xmldom::Document& document, const std::string& clientCode,
                      TReshapePlan* plan) {
  if (!document.WritesBackAsParsed()) return false;
  if (std::any_of(clientCode.begin(), clientCode.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return false;
  const auto collections = Collections(document, true);
  if (!collections) return false;
  for (Node dealer = collections->first.FirstChild(); dealer; dealer = dealer.NextSibling()) {
    if (dealer.Type() != NodeType::Element || IsPatchedName(dealer.Name()) ||
        !HoldsElementsOnly(dealer))
      return false;
    for (Node field = dealer.FirstChild(); field; field = field.NextSibling())
      if (!(IsClientCode(field) || !IsPatchedName(field.Name())) || !NoPatchedNamesBelow(field))
        return false;
  }
  TReshapePlan layouts;
  for (Node vehicle = collections->second.FirstChild(); vehicle; vehicle = vehicle.NextSibling()) {
    if (vehicle.Type() != NodeType::Element) return false;
    std::optional<TVehicleLayout> layout = LayoutOf(vehicle);
    if (!layout) return false;
    layouts.push_back(*layout);
  }
  if (plan) *plan = std::move(layouts);
  return true;
}

void ReshapeOnTree(platform::xmldom::Document& document, const std::string& clientCode,
                   const TReshapePlan& plan) {
  const auto [dealers, vehicles] = *Collections(document, false);
  const Node client = document.CreateElement("CLIENT");
  client.SetAttribute("CODE", clientCode);
  for (Node dealer = dealers.FirstChild(); dealer;) {
    Node next = dealer.NextSibling();
    for (Node field = dealer.FirstChild(); field;) {
      Node following = field.NextSibling();
      if (IsClientCode(field)) dealer.RemoveChild(field);
      field = std::move(following);
    }
    client.AppendChild(dealer);
    dealer = std::move(next);
  }
  size_t i = 0;
  for (Node vehicle = vehicles.FirstChild(); vehicle; ++i) {
    Node next = vehicle.NextSibling();
    ReshapeVehicle(document, vehicle, plan.at(i));
    client.AppendChild(vehicle);
    vehicle = std::move(next);
  }
  const Node top = document.DocumentNode();
  top.RemoveChild(document.DocumentElement());
  top.AppendChild(client);
  document.DropWhiteSpaceText();
}

bool ReshapedTreeWritesThePatchedText(const platform::xmldom::Document& document,
                                      const std::string& clientCode) {
  return !document.HoldsWhiteSpaceText() &&
         std::all_of(clientCode.begin(), clientCode.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '>'; });
}

std::string PatchedTextOfReshapedTree(const platform::xmldom::Document& document) {
  std::string text = document.XML();
  if (text.starts_with(kPlainDeclaration))
    text.replace(0, kPlainDeclaration.size(), kPatchedDeclaration);
  return text;
}

namespace {

// The photo slots as one PHOTOS list of the filled ones, in this order: the renames of the slots'
// tags, then the empty photos go. Each rename finds one whole tag and puts whole tags that hold
// no later rename's tag, so one pass of ReplaceTags makes them all as one after the other would.
constexpr ExportText::TTextPatch kPhotoTagPatches[] = {
    {"</NOMPHOTO1>", "</PHOTO>"},       {"</NOMPHOTO2>", "</PHOTO>"},
    {"</NOMPHOTO3>", "</PHOTO>"},       {"</NOMPHOTO4>", "</PHOTO>"},
    {"</NOMPHOTO5>", "</PHOTO>"},       {"</NOMPHOTO6>", "</PHOTO></PHOTOS>"},
    {"<NOMPHOTO1>", "<PHOTOS><PHOTO>"}, {"<NOMPHOTO2>", "<PHOTO>"},
    {"<NOMPHOTO3>", "<PHOTO>"},         {"<NOMPHOTO4>", "<PHOTO>"},
    {"<NOMPHOTO5>", "<PHOTO>"},         {"<NOMPHOTO6>", "<PHOTO>"},
};
constexpr ExportText::TTextPatch kEmptyPhotoPatch = {"<PHOTO></PHOTO>", ""};

// The last structure patches, in this order.
constexpr ExportText::TTextPatch kRecordPatches[] = {
    {"<DataVO>", "<ANNONCE>"},
    {"</DataVO>", "</ANNONCE>"},
    {"<document>", ""},
    {"</document>", ""},
    {kPlainDeclaration, kPatchedDeclaration},
};

}  // namespace

std::string PatchPhotos(std::string_view text) {
  return ExportText::ReplaceText(ExportText::ReplaceTags(text, kPhotoTagPatches),
                                 kEmptyPhotoPatch.Find, kEmptyPhotoPatch.Replacement);
}

std::string PatchStructure(std::string text, const std::string& clientCode) {
  ReplaceTagRange(text, "<EQUTINTERIEUR>", "</INFOCOMPLEMENT>", "");
  ReplaceTagRange(text, "<COORDONNEESS EOF=\"", "RecordName=\"COORDONNEES\">",
                  "<CLIENT CODE=\"" + ExportText::AttributeValue(clientCode) + "\">");
  ExportText::ReplaceTextIn(text, "</COORDONNEESS>", "");
  ReplaceTagRange(text, "<DataVOS EOF=\"", "RecordName=\"DataVO\">", "");
  ExportText::ReplaceTextIn(text, "</DataVOS>", "</CLIENT>");
  ReplaceTagRange(text, "<CODECLIENT>", "</CODECLIENT>", "");
  return ExportText::ApplyPatches(std::move(text), kRecordPatches);
}

}  // namespace SitAutoPro

namespace {

using zolt::IXMLCursor;

// The fields that the rewrite of a vehicle reads or writes: its own, then the equipment
// elements, each name once; then the photo slots, which it only looks for.
const std::vector<std::string_view>& RewrittenFields() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list = {"CATEGORIE",
                                          "GARANTIE",
                                          "NB_PORTES",
                                          "VERSION",
                                          "MODELE",
                                          SitAutoPro::kInterior,
                                          SitAutoPro::kExterior,
                                          SitAutoPro::kSecurity,
                                          SitAutoPro::kInformation};
    for (const SitAutoPro::Element& element : SitAutoPro::kElements) list.push_back(element.name);
    list.insert(list.end(), std::begin(SitAutoPro::kPhotoSlots), std::end(SitAutoPro::kPhotoSlots));
    return list;
  }();
  return names;
}

// The places of RewrittenFields' names.
enum FieldNumber : size_t {
  kCategory,
  kWarranty,
  kDoors,
  kVersion,
  kModel,
  kFirstElement = 9,
  kFirstSlot = kFirstElement + std::size(SitAutoPro::kElements),
};

size_t FieldIndex(std::string_view name) {
  const std::vector<std::string_view>& names = RewrittenFields();
  return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// The index of the equipment element number `element` (in SitAutoPro::kElements' order), which
// the list holds in that order after the vehicle's own fields and lists.
size_t EquipmentIndex(size_t element) { return kFirstElement + element; }

// The equipment elements of a vehicle record that it lacks, made at its end once the producer's
// lists are gone: the photo links then no longer share the memory with them. Only a record
// holding its six photo slots waits, as placing the photo links then adds nothing to it, so
// that its elements end in the order the rewrite gives them. Their values are kept from the
// rewrite, which has just read the record's lists: one code per element into the few texts they
// take.
class TLateEquipment {
 public:
  static constexpr size_t kElementCount = std::size(SitAutoPro::kElements);

  // Keeps the values of the elements `record` lacks (`lacks` by element number).
  void Add(platform::xmldom::Node record,
           const std::vector<std::pair<std::string_view, std::string>>& elements,
           const std::array<bool, kElementCount>& lacks) {
    records_.push_back(std::move(record));
    for (size_t element = 0; element < kElementCount; ++element)
      codes_.push_back(lacks[element] ? Code(elements[element].second) : kHeld);
  }

  // Makes the equipment elements the records lack, in the rewrite's order. As `markup`, the
  // elements of a record are one node holding their XML, for a tree that is only written out
  // from then on: a tenth of the memory of an element and a text node per field.
  void Make(bool markup) {
    std::string xml;
    // Each element's markup for each of its values, made once for all the records.
    std::vector<std::string> elementXml;
    if (markup) {
      elementXml.reserve(kElementCount * values_.size());
      for (size_t element = 0; element < kElementCount; ++element) {
        // Names and values are the rewrite's own ASCII words, which need no escaping.
        const std::string_view name = SitAutoPro::kElements[element].name;
        for (const std::string& value : values_)
          elementXml.push_back(std::string("<")
                                   .append(name)
                                   .append(">")
                                   .append(value)
                                   .append("</")
                                   .append(name)
                                   .append(">"));
      }
    }
    for (size_t r = 0; r < records_.size(); ++r) {
      const platform::xmldom::Node& record = records_[r];
      const uint16_t* codes = codes_.data() + r * kElementCount;
      if (!markup) {
        TRecordFields fields(record, RewrittenFields());
        for (size_t element = 0; element < kElementCount; ++element)
          if (codes[element] != kHeld)
            fields.SetText(EquipmentIndex(element), values_[codes[element]]);
        continue;
      }
      xml.clear();
      for (size_t element = 0; element < kElementCount; ++element)
        if (codes[element] != kHeld) xml += elementXml[element * values_.size() + codes[element]];
      if (!xml.empty()) record.AppendChild(record.OwnerDocument()->CreateMarkup(xml));
    }
    records_.clear();
    codes_.clear();
  }

 private:
  static constexpr uint16_t kHeld = 0xFFFF;  // the record has the element

  uint16_t Code(const std::string& value) {
    const auto known = std::find(values_.begin(), values_.end(), value);
    if (known != values_.end()) return static_cast<uint16_t>(known - values_.begin());
    values_.push_back(value);  // a dozen at most: flags and a few fixed texts
    return static_cast<uint16_t>(values_.size() - 1);
  }

  std::vector<platform::xmldom::Node> records_;
  std::vector<uint16_t> codes_;  // kElementCount per record
  std::vector<std::string> values_;
};

// The vehicle record rewritten for the portal: codes and texts, then the equipment elements
// (those it lacks left to `late` when it may wait). The record's fields are found with one walk
// over its children.
void RewriteVehicle(IXMLCursor& vehicle, TLateEquipment& late) {
  TRecordFields fields(vehicle.Node(), RewrittenFields());
  fields.SetText(kCategory, SitAutoPro::CategoryCode(fields.Text(kCategory)));
  fields.SetText(kWarranty, SitAutoPro::StripMonths(fields.Text(kWarranty)));
  fields.SetText(kDoors, SitAutoPro::StripDoorWords(fields.Text(kDoors)));
  fields.SetText(kVersion, TForm1::StripModelName(fields.Text(kVersion), fields.Text(kModel)));
  bool waits = true;
  for (size_t slot = 0; slot < std::size(SitAutoPro::kPhotoSlots); ++slot)
    waits = waits && fields.Has(kFirstSlot + slot);
  const std::vector<std::pair<std::string_view, std::string>> elements =
      SitAutoPro::EquipmentElements(
          [&](std::string_view name) { return fields.Text(FieldIndex(name)); });
  std::array<bool, TLateEquipment::kElementCount> lacks{};
  bool waiting = false;
  for (size_t element = 0; element < elements.size(); ++element) {
    const size_t index = EquipmentIndex(element);
    if (waits && !fields.Has(index)) {
      lacks[element] = waiting = true;
      continue;
    }
    fields.SetText(index, elements[element].second);
  }
  if (waiting) late.Add(vehicle.Node(), elements, lacks);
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
  TLateEquipment lateEquipment;
  {
    const IXMLCursor::Ref vehicles = root->Select("/document/DataVOS/DataVO");
    Log("Après premier Select DataVO");
    for (vehicles->First(); !vehicles->Eof(); vehicles->Next()) {
      ++State.VehicleCount;
      RewriteVehicle(*vehicles, lateEquipment);
    }
    const IXMLCursor::Ref dealer = root->Select("/document/COORDONNEESS/COORDONNEES");
    if (!dealer->Eof()) clientCode = FieldText(*dealer, "CODECLIENT");
    PlacePhotoLinks(*root, *vehicles, "REFERENCE", "NOMPHOTO");
  }
  const std::string dated = workFolder + "/SitAutoPro-" +
                            platform::os::FormatDateTime("yyyymmdd", Clock().Now()) + ".xml";
  // The tree way writes the dated file once, at the end, with the bytes it ends with either way.
  SitAutoPro::TReshapePlan plan;
  // The equipment elements yet to make are no element the check looks at.
  const bool onTree = SitAutoPro::CanReshapeOnTree(*root->Document(), clientCode, &plan);
  if (!onTree) {
    lateEquipment.Make(false);
    root->Save(dated);
  }
  RemoveProducerLists(*root);
  // The lists' memory goes back to the system: the document's text, made next, is as large.
  platform::os::ReturnFreedHeap();
  // On the tree way the tree is reshaped and written, never read again.
  lateEquipment.Make(true);

  std::string text;
  const std::string result = workFolder + "/" + fileResult;
  // True when the file is converted from the tree's text (which is `text` but for its
  // declaration) rather than written from the tree.
  bool savedFromText = false;
  std::exception_ptr saveFailure;
  const std::string archive = workFolder + "/" + fileResultZip;
  // Made while the text goes to the log, once the file it packs is written.
  std::optional<TArchiveAhead> archiveAhead;
  if (onTree) {
    platform::xmldom::Document& document = *root->Document();
    bool declarationPatched = false;
    if (SitAutoPro::ReshapedTreeWritesThePatchedText(document, clientCode)) {
      // The reshaped tree writes the patched text: the text is made once, from the smaller tree.
      // Attribute values are written alike under any named encoding, so with one named before
      // as after, the file follows from the text.
      const bool encodingNamed = !document.DeclaredEncoding().empty();
      SitAutoPro::ReshapeOnTree(document, clientCode, plan);
      text = SitAutoPro::PatchedTextOfReshapedTree(document);
      declarationPatched = text.starts_with(SitAutoPro::kPatchedDeclaration);
      savedFromText = declarationPatched && encodingNamed;
    } else {
      text = root->XML();
      declarationPatched = text.starts_with(SitAutoPro::kPlainDeclaration);
      text = SitAutoPro::PatchStructure(SitAutoPro::PatchPhotos(text), clientCode);
      SitAutoPro::ReshapeOnTree(document, clientCode, plan);
    }
    document.SetDeclaredEncoding(declarationPatched ? "ISO-8859-15" : "");
    if (savedFromText) {
      // Written now, while the text is at hand, and its failure raised where the file was
      // due: the text then goes to the log without a copy.
      text.replace(0, SitAutoPro::kPatchedDeclaration.size(), SitAutoPro::kPlainDeclaration);
      try {
        root->SaveFromXML(result, text);
        archiveAhead.emplace(archive, std::vector<std::string>{result});
      } catch (...) {
        saveFailure = std::current_exception();
      }
      text.replace(0, SitAutoPro::kPlainDeclaration.size(), SitAutoPro::kPatchedDeclaration);
    }
    LogResult(std::move(text));
    Log("Après Remplacements");
  } else {
    text = root->XML();
    root = nullptr;
    root = Parsed(text);
    root->Save(dated);
    text = SitAutoPro::PatchPhotos(text);
    root = nullptr;
    root = Parsed(text);
    root->Save(dated);
    text = SitAutoPro::PatchStructure(std::move(text), clientCode);
    LogResult(std::string(text));  // the text is parsed next
    Log("Après Remplacements");
    root = nullptr;
    root = Parsed(text);
  }
  text = std::string();
  Log("Avant Enregistrement");
  if (saveFailure) std::rethrow_exception(saveFailure);
  if (!savedFromText) root->Save(result);
  // The same bytes again, copied rather than written out a second time.
  CopyResultFile(result, dated, "TForm1.ExportSitAutoPro");

  zolt::XMLUtils::DeleteFile(archive, false);
  const TZip::TMessageBox messageBox = [this](const std::string& message) { ShowError(message); };
  if (archiveAhead)
    archiveAhead->PutInPlace(messageBox);
  else
    PackArchive(archive, {result}, messageBox);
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
