#pragma once
// The SitAutoPro rewrites of one vehicle record: category codes, guarantee and door texts, the
// equipment elements with O/N (or a text), and the tag-range patch of the document's XML text.
// Stateless and thread-safe.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::xmldom {
class Document;
}

namespace fennix::SitAutoPro {

// The text of a vehicle record's field, by element name (empty when the record has none).
using TFieldReader = std::function<std::string(std::string_view name)>;

// The portal's code of a category: 'é' and 'è' read as 'e', letters a to z upper-cased, then
// BERLINE 11100, BREAK 11200, MONOSPACE 11300, 4X4 and PICK UP 11400, CABRIOLET and COUPE 11500,
// SOCIETE 11200; anything else 11100.
std::string CategoryCode(std::string_view category);

// The text without every "MOIS" (in any case), trimmed of blanks and control characters.
std::string StripMonths(std::string_view text);

// The text without every "hayon", then "avec", then "portes", then "p" (in any case), trimmed
// after each: "5 portes avec hayon" gives "5".
std::string StripDoorWords(std::string_view text);

// Empty for an empty list, "O" when `list` holds `abbreviation` enclosed in semicolons (letter
// case counts), else "N".
std::string EquipmentFlagON(std::string_view list, std::string_view abbreviation);

// Every range of `text` from `startMarker` to the first `endMarker` after it replaced by
// `replacement`, markers compared exactly; a start marker without an end marker after it ends
// the search. A replacement no longer than the two markers is written over the text in place.
void ReplaceTagRange(std::string& text, std::string_view startMarker, std::string_view endMarker,
                     std::string_view replacement);

// The equipment elements of a vehicle record, in the order they are written: element name and
// value, from its lists EQUTINTERIEUR, EQUTEXTERIEUR, EQUTSECURITE and INFOCOMPLEMENT.
std::vector<std::pair<std::string_view, std::string>> EquipmentElements(const TFieldReader& field);

// The document's XML declaration as its XML text writes it when the declaration patch applies.
inline constexpr std::string_view kPlainDeclaration = "<?xml version=\"1.0\"?>";

// The photo patches of the document's XML text (letters compared without regard to case): the
// slot tags NOMPHOTO1 to NOMPHOTO6 become one PHOTOS element of PHOTO elements, then every
// empty PHOTO element goes.
std::string PatchPhotos(std::string_view text);
// The structure patches of the text, in order: the equipment lists, the dealer's collection as
// the CLIENT element with the attribute CODE `clientCode`, the vehicles' collection, the
// CODECLIENT elements, DataVO as ANNONCE, the document element and the declaration.
std::string PatchStructure(std::string text, const std::string& clientCode);

// The same patches made on the tree, which spares parsing the patched text again. True when
// they give the tree that parsing the patched text would: the tree writes back as parsed
// (platform::xmldom::Document::WritesBackAsParsed), the client code holds no control character,
// and, once RemoveProducerLists has taken the producer's lists away, the document holds under
// its document element only the dealers' and the vehicles' collections, whose start tags the
// patches find, dealer records of fields, and vehicle records DataVO with six adjacent photo
// slots, at most one equipment range EQUTINTERIEUR ... INFOCOMPLEMENT that holds no slot, and
// no other element that a patch looks for.
// When it holds and `plan` is given, it gets where each vehicle record's patched fields sit, so
// that the reshaping need not look at the records' names again.
struct TVehicleLayout {
  // Positions among the record's child elements; -1 for none.
  int32_t interior = -1, information = -1;               // the equipment range's first and last
  std::array<int32_t, 6> slots{-1, -1, -1, -1, -1, -1};  // NOMPHOTO1 to NOMPHOTO6
};
using TReshapePlan = std::vector<TVehicleLayout>;  // one per vehicle record, in order
bool CanReshapeOnTree(const platform::xmldom::Document& document, const std::string& clientCode,
                      TReshapePlan* plan = nullptr);
// Reshapes, once the producer's lists are gone, a document for which CanReshapeOnTree held and
// gave `plan` into the portal's CLIENT document as parsing the patched text gives it, but for
// its declared encoding, which is left as it is: the caller then declares ISO-8859-15 when the
// document's text started with kPlainDeclaration, else no encoding.
void ReshapeOnTree(platform::xmldom::Document& document, const std::string& clientCode,
                   const TReshapePlan& plan);

// The declaration that the patches give a text starting with kPlainDeclaration.
inline constexpr std::string_view kPatchedDeclaration =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-15\" ?>";
// True when, CanReshapeOnTree holding, the document reshaped writes the patched text itself
// (see PatchedTextOfReshapedTree), so that the patches need not run: no text node is made only
// of white space (which the parse of the patched text drops) and the client code is printable
// ASCII without '>' (which the patches and the serialiser write alike).
bool ReshapedTreeWritesThePatchedText(const platform::xmldom::Document& document,
                                      const std::string& clientCode);
// The patched text, from a document that ReshapeOnTree reshaped before its declared encoding
// changed: its XML text, kPlainDeclaration at its start becoming kPatchedDeclaration.
std::string PatchedTextOfReshapedTree(const platform::xmldom::Document& document);

}  // namespace fennix::SitAutoPro
