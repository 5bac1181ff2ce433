#pragma once
// Text helpers shared by the portal exports: the 8-bit patches made on a document's XML text,
// the numeric value by which records are matched, and the checks on names that come from the
// listing documents. Stateless and thread-safe.

#include <span>
#include <string>
#include <string_view>

namespace fennix::ExportText {

// The letters a to z upper-cased, every other byte kept: the way options and abbreviations are
// compared.
std::string AsciiUpperCase(std::string text);

// Every occurrence of `find` (not empty), searched left to right without overlap, replaced by
// `replacement`; the letters a to z are compared without regard to case, every other byte
// exactly (the patches find ASCII tags). One pass over the text, so a document's whole XML is
// patched with one copy, however many occurrences it holds.
std::string ReplaceText(std::string_view text, std::string_view find, std::string_view replacement);
// The same, made in `text` itself: a replacement no longer than `find` is written over the text
// in place, and a text without `find` is left as it is, so that neither copies a whole document.
void ReplaceTextIn(std::string& text, std::string_view find, std::string_view replacement);

// One patch of a document's XML text.
struct TTextPatch {
  std::string_view Find, Replacement;
};

// The patches applied with ReplaceTextIn one after the other, in the order given.
std::string ApplyPatches(std::string text, std::span<const TTextPatch> patches);

// Tag renames in one pass: every tag of `text` (from a '<' to the next '>') that equals the Find
// of a patch, the letters a to z compared without regard to case, is replaced by the first such
// patch's Replacement. For patches whose Find and Replacement are each one whole tag, and where
// no Replacement equals a later patch's Find, the result is ApplyPatches' result.
std::string ReplaceTags(std::string_view text, std::span<const TTextPatch> patches);

// The numeric value of a text as XPath's number() reads it (blanks around an optional '-' and
// decimal digits with an optional fraction); NaN for any other text. Records are matched by this
// value, so "042" finds the record whose id is 42.
double NumberValue(std::string_view text);

// True when `list` holds `abbreviation` enclosed in semicolons, as in ";ABS;CLIM;" (letter case
// counts).
bool HoldsEnclosed(std::string_view list, std::string_view abbreviation);

// True for a name that stays inside the folder it is joined to: not empty, no '/', '\', ".." or
// control character.
bool IsPlainFileName(std::string_view name);

// The part of a '/' path after its last '/' (all of it when there is none).
std::string FileNameOf(std::string_view path);

// `text` with '&', '<' and '"' escaped, for a double-quoted attribute value in XML text.
std::string AttributeValue(std::string_view text);

}  // namespace fennix::ExportText
