#pragma once
// The ParuVendu renames of the listing's element names: the photo slots NomPhoto1 to NomPhoto6
// become numbered Photo elements and the vehicle id idNVO becomes id-VO, on the document's XML
// text or on its tree. Stateless and thread-safe; a document is used by one thread at a time.

#include <string>
#include <string_view>

namespace platform::xmldom {
class Document;
}

namespace fennix::ParuVendu {

// The renames patched into the XML text: every whole tag <NomPhotoN> or </NomPhotoN> and
// <idNVO> or </idNVO> (letters compared without regard to case) gets the portal's name, the
// start tag of a slot the attribute Num="N". The text writes every element with a start and an
// end tag, so that each slot is renamed, empty or not.
std::string PatchElementNames(std::string_view text);

// The same renames made on the tree, leaving it as parsing the patched text gives it (declared
// in no encoding, as that text names none), so that the text need not be parsed again. False,
// with nothing changed, when the tree would not come back from its text as it is
// (platform::xmldom::Document::WritesBackAsParsed), or when an element that the renames concern
// has an attribute: its start tag then escapes the patch while its end tag does not, and the
// patched text must be parsed to fail as it does.
bool RenameOnTree(platform::xmldom::Document& document);

// The patched text of the document's XML text, and RenameOnTree made on its tree. A tree without
// white-space text (which the renames drop, as parsing the patched text does) writes the patched
// text itself once renamed: the text is then made from it, and the document's text is never held
// twice.
struct TPatchedText {
  std::string Text;
  bool Renamed = false;  // RenameOnTree held
  bool OfTree = false;   // Text is the renamed tree's own XML text
};
TPatchedText RenameAndPatch(platform::xmldom::Document& document);

}  // namespace fennix::ParuVendu
