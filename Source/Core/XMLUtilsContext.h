#pragma once
// Context helpers: moving values between a context and a name=value list or the Param elements
// of a configuration node, pivots (the fields of an XML document held as one context value
// become context values of their own), the user identity that trace lines show, and the rule
// that keeps passwords out of logs.
//
// Context values are read through IXMLContext::GetValues, so a request context's Profile and
// GlobalParams fall-backs apply. A context belongs to one request and is used by one thread at
// a time; these routines add no locking.

#include <cstddef>
#include <string>
#include <string_view>

namespace zolt {
class IXMLContext;
class IXMLCursor;
class TWideStrings;
}  // namespace zolt

namespace zolt::XMLUtils {

// Sets each item of list into context: an item with a name part as name = value part, any
// other item as a name (the whole item) with an empty value.
void StringsToContext(IXMLContext& context, const TWideStrings& list);

// Clears list, then adds one name=value item per entry of the context's own values (not those
// it falls back to), in the context's order.
void ContextToStrings(TWideStrings& list, IXMLContext& context);

// Sets, for each Param child of the cursor's current node, its Name child's value to its Value
// child's text into list (an empty Value removes the name, by the list's rule).
void ParamsToStrings(TWideStrings& list, IXMLCursor& cursor);

// Parses the XML document held as the context value fieldName and sets, for each node that
// xpath selects from its top element ("*": every child node, text nodes as "#text"), the context
// value of the node's name to the node's text. Nothing for an empty value. A failure is re-raised
// with the context line "XMLUtils.Pivot - Invalid XML document " and the document's text.
void Pivot(IXMLContext& context, std::string_view fieldName, std::string_view xpath = "*");

// Takes only the listed fields of the document held as the context value fieldName. fields is
// a comma text of items path or path=alias; each alias (or path) receives the text of the first
// node its path selects from the top element, empty when none. The parsed document stays
// attached to the entry fieldName as its cursor. An empty value sets every alias empty and
// detaches the cursor. When list is given it receives the parsed items. Failures are re-raised
// with the context line "XMLUtils.PivotFields - Invalid XML document in " fieldName " - " and
// the text (parsing), or "XMLUtils.PivotFields - " fieldName " into " fields (the fields).
void PivotFields(IXMLContext& context, std::string_view fieldName, std::string_view fields,
                 TWideStrings* list = nullptr);

// The reverse of a pivot: the document held as the context value fieldName (a new document
// with a root element fieldName when that value is empty) gets, for each trimmed non-empty name
// of the comma list fieldNames, the context value of that name as the text of its root's child
// element of that name (created when missing); the document's XML then replaces the value
// fieldName. Failures are re-raised with the context line "XMLUtils.Unpivot - Invalid XML
// document in " fieldName " - " and the text (parsing), or "XMLUtils.Unpivot - " fieldNames
// " into " fieldName (the fields).
void Unpivot(IXMLContext& context, std::string_view fieldNames, std::string_view fieldName);

// The user a trace line shows: the context value ZOLT_UserID, else USER_PSN, else
// Request.RemoteAddr, else "0".
std::string TraceUser(IXMLContext& context);

// True when name holds the word "password" in any letter case: such a value is never written
// to a log, a trace or an error text (the pivots' error texts included).
bool IsPasswordName(std::string_view name);

// The value as logs and error texts may show it: "..." for a password name, else the value.
std::string LoggedValue(std::string_view name, std::string_view value);

// The value as a session recording keeps it: "..." for a confirmation (Confirm), else as the
// dumps show it (DumpedValue: password names, the session key, secret cookies and query values
// masked), so that a recording holds no secret and a replayed logged-in request runs
// anonymous.
std::string RecordedValue(std::string_view name, std::string_view value);

// Whether the administration's dumps of a request (the exception document, the error log, the
// console's request dump) show the value as "...": a password name, or the session key
// (ZOLT_Session, any case), which gives whoever reads it the user's session.
bool IsSecretName(std::string_view name);

// url with the value of each query item whose name is a secret's (IsSecretName, after
// percent decoding) as "...".
std::string MaskSecretQueryValues(std::string_view url);

// The value as those dumps and the request log show it: "..." for a secret name (IsSecretName)
// and for the Authorization headers; the Cookie header with its secret cookies' values as
// "..."; Request.URL, Request.Referer and the Referer header with their secret query values as
// "..." (MaskSecretQueryValues); else the value.
std::string DumpedValue(std::string_view name, std::string_view value);
// Each name=value item of list with its value as DumpedValue shows it.
void MaskSecretValues(TWideStrings& list);

// Replaces every occurrence of secret in text by "..."; an empty secret changes nothing.
void MaskSecret(std::string& text, std::string_view secret);

// message with the values of password parameters shown as "...", as a driver's error texts
// carry them: for each index below count whose name(index) is a password name, every text that
// forms(index) lists (the value as set, then as it was sent, when the driver sends another
// form) is masked in turn.
template <class Name, class Forms>
std::string MaskPasswordParams(std::string message, std::size_t count, const Name& name,
                               const Forms& forms) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsPasswordName(name(i))) continue;
    for (const std::string& form : forms(i)) MaskSecret(message, form);
  }
  return message;
}

}  // namespace zolt::XMLUtils
