#pragma once
// The encoding of an answer on the wire: one decision, made from what the answer's text says of
// itself, so that its bytes, its XML declaration or HTML meta element and the charset of its
// Content-Type name the same encoding.
//
// The order of the decision: the encoding that the text's XML declaration names (UTF-8 for a
// declaration without one, as XML reads it), else the charset of an HTML meta element in its
// head, else the charset of the content type, else UTF-8 for an XML content type, else the
// system code page. Texts are UTF-8. Stateless and thread-safe.

#include <string>
#include <string_view>

namespace zolt::XMLUtils {

// The encoding that text names for itself (its XML declaration or an HTML meta element, as
// above); empty when it names none.
std::string DeclaredEncoding(std::string_view text);

// The charset parameter of a Content-Type value, without quotes; empty without one.
std::string ContentTypeCharset(std::string_view type);

// The encoding in which an answer's text with this content type goes out (the order above).
std::string AnswerEncoding(std::string_view text, std::string_view contentType);

// text in encoding. In markup (a text that starts with '<' after blanks) a character that the
// encoding lacks becomes a character reference, which reads back as the same character;
// elsewhere it becomes '?'. Throws for an encoding the converter does not know.
std::string EncodeAnswer(std::string_view text, const std::string& encoding);

// text in encoding as markup, whatever it starts with: every character that the encoding lacks
// becomes a character reference (a page handed to an HTML reader, such as the PDF converter).
std::string EncodeMarkup(std::string_view text, const std::string& encoding);

// Whether a content type is one of XML (text/xml, application/soap+xml, ...).
bool IsXMLType(std::string_view type);

// type with its charset parameter naming encoding (replacing the one it has) when it is a type
// of text (text/..., XML, JSON, JavaScript) or already names a charset; any other type, and an
// empty one, as it is.
std::string WithCharset(std::string_view type, std::string_view encoding);

// type with the charset of previous when type names none of its own, whatever its media type:
// a rendered text offered as a file (application/CSV) keeps the encoding it was rendered in.
std::string WithCharsetOf(std::string_view type, std::string_view previous);

// The content type of an answer whose text comes without one: "text/xml" for a text that starts
// with an XML declaration, "text/html" for other markup, "text/plain" for the rest.
std::string TypeOfText(std::string_view text);

// The encoding in which a received body with this content type is read: the content type's
// charset, else what the text declares, else UTF-8 for an XML or JSON content type, else the
// system code page.
std::string ReceivedEncoding(std::string_view bytes, std::string_view contentType);

// A received body as UTF-8 text, read in ReceivedEncoding. Throws "Unknown code page " and the
// name for an encoding the converter does not know.
std::string ReceivedText(std::string_view bytes, std::string_view contentType);

}  // namespace zolt::XMLUtils
