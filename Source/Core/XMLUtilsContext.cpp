/*
 * Moves values between a context, name=value lists and XML documents held as context values, and
 * decides which values appear as "..." in logs, dumps and recordings. The pivots parse a document
 * taken from the context and write node texts back as context values; Unpivot goes the other way
 * and stores the changed document. The masking tests build on each other: IsSecretName widens
 * IsPasswordName, DumpedValue adds rules for headers and URLs, and RecordedValue puts one more
 * name in front. Parse errors of the pivots pass the password test too, because they quote the
 * document.
 */
#include "Source/Core/XMLUtilsContext.h"

#include <algorithm>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsText.h"

namespace zolt::XMLUtils {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// A new cursor on the parsed text, at its top element.
Ref<IXMLCursor> Parse(std::string_view xml) {
  // A failure to load leaves here as an exception; each caller catches it and adds its own context
  // line.
  Ref<IXMLCursor> cursor = MakeRef<TXMLCursor>();
  cursor->LoadXML(xml);
  return cursor;
}

// The path and alias of a field item: path, or path=alias (an empty alias is the path).
std::pair<std::string, std::string> FieldOf(const TWideStrings& list, int index) {
  const std::string& item = list.Strings(index);
  // The first '=' splits the item, so a path cannot hold one itself. "Order/No=OrderNo" gives the
  // path Order/No and the alias OrderNo; "Order/No=" gives Order/No for both.
  const size_t separator = item.find('=');
  if (separator == std::string::npos) return {item, item};
  std::string path = item.substr(0, separator), alias = item.substr(separator + 1);
  if (alias.empty()) alias = path;
  return {std::move(path), std::move(alias)};
}

// Re-raises a parse failure of the value of fieldName with the context line. For a password
// field the value is shown as "..." and the parser's message, which quotes the text, is left
// out.
[[noreturn]] void ReraiseParseFailure(const Exception& e, std::string_view fieldName,
                                      const std::string& contextLine, std::string_view xml) {
  if (IsPasswordName(fieldName)) e.RaiseWithMessage(contextLine + LoggedValue(fieldName, xml));
  Reraise(e, contextLine + std::string(xml));
}

}  // namespace

void StringsToContext(IXMLContext& context, const TWideStrings& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const std::string name = list.Names(i);
    if (name.empty())
      context.SetValues(list.Strings(i), "");
    else
      context.SetValues(name, list.ValueFromIndex(i));
  }
}

void ContextToStrings(TWideStrings& list, IXMLContext& context) {
  list.Clear();
  // By index: a name too long to be looked up still shows its own value.
  for (int i = 0; i < context.Count(); ++i)
    list.Add(context.GetName(i) + "=" + context.GetValueFromIndex(i));
}

// Sets values by name into what list already holds; unlike ContextToStrings, it does not clear the
// list first.
void ParamsToStrings(TWideStrings& list, IXMLCursor& cursor) {
  for (Ref<IXMLCursor> param = cursor.Select("Param"); !param->Eof(); param->Next())
    list.SetValues(param->GetValue("Name"), param->GetValue("Value"));
}

void Pivot(IXMLContext& context, std::string_view fieldName, std::string_view xpath) {
  // A local copy, because the error text still needs the document after the loop has begun to set
  // values, and a node may bear the name fieldName itself.
  const std::string xml = context.GetValues(fieldName);
  if (xml.empty()) return;
  try {
    for (Ref<IXMLCursor> node = Parse(xml)->Select(xpath); !node->Eof(); node->Next())
      context.SetValues(node->NodeName(), node->GetValue("."));
  } catch (const Exception& e) {
    ReraiseParseFailure(e, fieldName, "XMLUtils.Pivot - Invalid XML document ", xml);
  }
}

void PivotFields(IXMLContext& context, std::string_view fieldName, std::string_view fields,
                 TWideStrings* list) {
  TWideStrings temporary;
  TWideStrings& items = list != nullptr ? *list : temporary;
  // Filled before the value is read, so a caller's list receives the items even when the document
  // is empty or cannot be parsed.
  items.SetCommaText(fields);

  const std::string xml = context.GetValues(fieldName);
  if (xml.empty()) {
    for (int i = 0; i < items.Count(); ++i) context.SetValues(FieldOf(items, i).second, "");
    context.SetCursor(fieldName, nullptr);
    return;
  }
  Ref<IXMLCursor> document;
  try {
    document = Parse(xml);
  } catch (const Exception& e) {
    ReraiseParseFailure(
        e, fieldName,
        "XMLUtils.PivotFields - Invalid XML document in " + std::string(fieldName) + " - ", xml);
  }
  // Apart from the parsing, so that a failure here names the fields instead of reporting an
  // invalid document. Nothing is rolled back: aliases set before the failure keep their new
  // values.
  try {
    context.SetCursor(fieldName, document.get());
    for (int i = 0; i < items.Count(); ++i) {
      const auto [path, alias] = FieldOf(items, i);
      context.SetValues(alias, document->GetValue(path));
    }
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.PivotFields - " + std::string(fieldName) + " into " + std::string(fields));
  }
}

void Unpivot(IXMLContext& context, std::string_view fieldNames, std::string_view fieldName) {
  const std::string xml = context.GetValues(fieldName);
  Ref<IXMLCursor> document = MakeRef<TXMLCursor>();
  if (xml.empty()) {
    document->AppendChild(fieldName, "");
  } else {
    try {
      document = Parse(xml);
    } catch (const Exception& e) {
      ReraiseParseFailure(
          e, fieldName,
          "XMLUtils.Unpivot - Invalid XML document in " + std::string(fieldName) + " - ", xml);
    }
  }
  try {
    // The bound is inclusive so that an empty last item still ends the loop normally. "A, B," has
    // size 5 and gives "A", "B" and, from start 5, an empty name that is skipped; start then
    // becomes 6 and the loop stops.
    for (size_t start = 0; start <= fieldNames.size();) {
      size_t end = fieldNames.find(',', start);
      if (end == std::string_view::npos) end = fieldNames.size();
      std::string_view name = fieldNames.substr(start, end - start);
      while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ')
        name.remove_prefix(1);
      while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
      if (!name.empty()) document->SetValue(name, context.GetValues(name));
      start = end + 1;
    }
    // Stored only after every name is set, so a failure in the loop leaves the old document in the
    // context.
    context.SetValues(fieldName, document->XML());
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.Unpivot - " + std::string(fieldNames) + " into " + std::string(fieldName));
  }
}

std::string TraceUser(IXMLContext& context) {
  // The order is the precedence. An empty value counts as missing, so a request with an empty
  // ZOLT_UserID and no USER_PSN shows its remote address.
  for (const char* name : {"ZOLT_UserID", "USER_PSN", "Request.RemoteAddr"}) {
    std::string user = context.GetValues(name);
    if (!user.empty()) return user;
  }
  return "0";
}

bool IsPasswordName(std::string_view name) {
  // Matches anywhere in the name: "OldPassword2" counts as well as "password".
  return WideUpperCase(name).find("PASSWORD") != std::string::npos;
}

std::string LoggedValue(std::string_view name, std::string_view value) {
  return IsPasswordName(name) ? std::string("...") : std::string(value);
}

std::string RecordedValue(std::string_view name, std::string_view value) {
  // Compares the whole name, so "Confirm" is hidden here while "ConfirmDate" goes on to the rules
  // of DumpedValue.
  if (WideUpperCase(name) == "CONFIRM") return "...";
  return DumpedValue(name, value);
}

bool IsSecretName(std::string_view name) {
  return IsPasswordName(name) || WideUpperCase(name) == "ZOLT_SESSION";
}

namespace {

// Each name=value item of text, the items split by separator (blanks after it kept), with the
// value of a secret name (percent escapes decoded, blanks around it dropped) as "...".
std::string MaskSecretItems(std::string_view text, char separator) {
  std::string masked;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find(separator, start), text.size());
    const std::string_view item = text.substr(start, end - start);
    const size_t equals = item.find('=');
    std::string_view name = item.substr(0, equals);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // The trimmed, decoded name serves this test alone; the output keeps the item's own spelling,
    // so "pass%77ord=x" becomes "pass%77ord=...". An item without '=' is copied unchanged.
    if (equals != std::string_view::npos && IsSecretName(PercentDecoded(name)))
      masked.append(item.substr(0, equals + 1)).append("...");
    else
      masked.append(item);
    // Tested before the separator is added, so the result has exactly the separators of the text:
    // "a=1;" ends with an empty item after its one ';'.
    if (end == text.size()) return masked;
    masked += separator;
    start = end + 1;
  }
}

}  // namespace

std::string MaskSecretQueryValues(std::string_view url) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  // The fragment is cut off first so that it is not taken for part of the last value:
  // "/p?Password=x#top" becomes "/p?Password=...#top". Without a '#' it is empty.
  const size_t fragment = std::min(url.find('#', query), url.size());
  return std::string(url.substr(0, query + 1)) +
         MaskSecretItems(url.substr(query + 1, fragment - query - 1), '&') +
         std::string(url.substr(fragment));
}

std::string DumpedValue(std::string_view name, std::string_view value) {
  // Secret names are hidden whole; the rules below keep the rest of a value readable, as in a
  // Cookie of "Lang=en; ZOLT_Session=abc", shown as "Lang=en; ZOLT_Session=...".
  if (IsSecretName(name)) return "...";
  const std::string upper = WideUpperCase(name);
  // Credentials of the client, whole.
  if (upper == "AUTHORIZATION" || upper == "PROXY-AUTHORIZATION") return "...";
  // The header that carries every cookie, the session's and the supervisor's proof among them.
  if (upper == "COOKIE") return MaskSecretItems(value, ';');
  // URLs whose query string may carry a password (a bookmark of the console does).
  if (upper == "REQUEST.URL" || upper == "REQUEST.REFERER" || upper == "REFERER")
    return MaskSecretQueryValues(value);
  return std::string(value);
}

void MaskSecretValues(TWideStrings& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const std::string name = list.Names(i);
    if (name.empty()) continue;
    const std::string value = list.ValueFromIndex(i);
    // Replaced by index, not by name, so that items repeating a name are each masked.
    if (std::string dumped = DumpedValue(name, value); dumped != value)
      list.SetStrings(i, name + "=" + dumped);
  }
}

void MaskSecret(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  // The search goes on after the three dots just written. With the secret ".", "a.b" becomes
  // "a...b" and the next search starts at the "b"; starting within the dots would match them again
  // without end.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "...");
}

}  // namespace zolt::XMLUtils
