#pragma once
// Text helpers: case-insensitive replace and search, escaping for XML attributes and CDATA
// sections, hand-built XML, hexadecimal and accent-free forms, macro names, and the MD5 digest
// used for passwords and keys, and the file names of a Content-Disposition.
//
// Text is UTF-8; positions are 1-based counts of UTF-16 code units, as the system counts
// characters. "8-bit" texts are bytes in the system code page. Stateless and thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace zolt {
class TWideStrings;
}

namespace zolt::XMLUtils {

// The text with every character that XML cannot carry (an ill-formed byte, a control character
// other than TAB, LF and CR, U+FFFE, U+FFFF) as '?'.
std::string XMLCharacters(std::string_view text);

// Every occurrence of oldText, found without regard to case left to right without overlap,
// replaced by newText; the rest keeps its case. An empty oldText changes nothing.
std::string StringReplace(std::string_view text, std::string_view oldText,
                          std::string_view newText);

// The 1-based position of the first occurrence of sub in text at or after start (0 counts as
// 1), case-sensitive; 0 when there is none or sub is empty.
int PosEx(std::string_view sub, std::string_view text, int start);

// At the first ch: left and right take the text before and after it and the result is true;
// false, with both untouched, when ch does not occur.
bool SplitAt(std::string_view text, char16_t ch, std::string& left, std::string& right);

// CR and LF removed, then '"' as &quot;, '\'' as &#39; and '\' doubled.
std::string EscapeAttribute(std::string_view text);

// The text inside a quoted string of a script, in ASCII whatever the page's encoding: the
// backslash, both quotes, '<' and '>' (so that no "</script>" ends the element), control
// characters (line breaks included) and every character outside ASCII as script escapes
// (\x22, \n, \u20AC).
std::string ScriptStringText(std::string_view text);
// ScriptStringText of the text without its line breaks, for a string of a progress page.
std::string EscapeScriptString(std::string_view text);

// The text as the value of a double-quoted XML attribute: & < > " as entities, TAB, LF and CR
// as character references (so that they survive normalisation), and every character XML
// cannot carry as '?'.
std::string XMLAttributeValue(std::string_view text);

// & < > and " as entities: text inserted as element content of an HTML page or an XML
// answer, so that it cannot add markup.
std::string EscapeMarkup(std::string_view text);

// Every "]]" as "]]]]><![CDATA[", and every character that XML cannot carry (an ill-formed
// byte, a control character other than TAB, LF and CR, U+FFFE, U+FFFF) as '?', so that the text
// stands inside one CDATA section.
std::string EscapeCDATA(std::string_view text);

// text as an XPath string literal, so that a value from outside never changes what a path
// selects: in double quotes, in single quotes when it holds a double quote, and as a concat()
// of such pieces when it holds both.
std::string XPathLiteral(std::string_view text);

// "<" name ">" text "</" name ">", text as given.
std::string ElementXML(std::string_view name, std::string_view text);

// xml with every character that codePage lacks, in text, tags and attribute values, written as
// a character reference (CDATA sections split around it), still in UTF-8, so that converting it
// to codePage loses nothing; comments and processing instructions stay as they are ('?' for
// what the code page lacks once converted).
std::string ReferenceMissingCharacters(std::string_view xml, const char* codePage);

// Removes every default-namespace declaration xmlns="..." (the space before it stays);
// prefixed declarations and single-quoted values are left alone. A declaration without its
// closing quote is left with the rest of the text.
std::string StripXmlns(std::string_view xml);

// Every %XX sequence as its byte; anything else, a lone '%' included, stays as it is.
std::string PercentDecoded(std::string_view text);

// Whether url stays on this site: a path with one leading '/', a relative reference without a
// scheme, or an http(s) URL whose host[:port] equals host (without regard to case); control
// characters refuse it.
bool IsSameSiteURL(std::string_view url, std::string_view host);

// Where the script name stands in url (0-based), npos when it does not. A host that serves the
// application at its root gives the empty script name, which stands where url's path starts: at
// 0 for "/Orders", after the authority of "http://host/Orders"; a relative reference or a URL
// without a path has none.
size_t ScriptPosition(std::string_view url, std::string_view script);

// Two upper-case hexadecimal digits per byte.
std::string BinToHexString(std::string_view data);

// The bytes read as Latin-1, encoded as UTF-8, and the resulting bytes taken as 8-bit text in
// the system code page: converting the result back to 8-bit gives the UTF-8 byte sequence.
std::string BytesToUTF8(std::string_view data);

// Accented Latin letters as their bare lower-case letters (Ç is kept), apostrophes and at signs
// as '_'; as many characters as text.
std::string RemoveAccents(std::string_view text);

// 'A' to 'Z', 'a' to 'z', '0' to '9' and '_'.
bool IsIdentChar(char16_t ch);

// Clears list, then adds the name of every macro {$Name} of text once, in order of first
// appearance (by the list's own comparison rule). "{$}" lists an empty name; a "{$" without
// its "}" lists nothing.
void ExtractPlaceholderNames(std::string_view text, TWideStrings& list);

// The items of list as XML: "<" rootName ">" CR LF, for each item a line TAB
// <itemName name="its name part"><![CDATA[its value part]]></itemName> CR LF, then
// "</" rootName ">". The name part is escaped for the attribute (characters that XML cannot
// carry as '?'), the value part for CDATA.
// Failures are re-raised with the context line "XMLUtils.StringsToXML".
void StringsToXML(const TWideStrings& list, std::string_view rootName, std::string_view itemName,
                  std::string& xml);

// Destroys every item's object, then clears the list; nothing without a list. Failures are
// re-raised with the context line "XMLUtils.FreeStringsObjects".
void FreeStringsObjects(TWideStrings* list);

// The text as an optionally signed decimal integer; fallback when it is not one (also for the
// empty text and a value out of range).
int StrToIntDef(std::string_view text, int fallback);

// The text as an optionally signed decimal integer of 32 (64) bits; anything else, the empty
// text and a value out of range raise EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);

// The MD5 digest of text in the system code page, as 32 lower-case hexadecimal digits.
std::string MD5(std::string_view text);

// The file-name parameters of a Content-Disposition (a download or a page offered as a file):
// filename with the name itself, quoted, when it is ASCII; otherwise filename with an ASCII
// stand-in (each other character as '_'), for clients that know no more, and filename* with the
// name's UTF-8 bytes percent-encoded, which every current browser reads in its place.
std::string FileNameParameters(std::string_view name);

}  // namespace zolt::XMLUtils
