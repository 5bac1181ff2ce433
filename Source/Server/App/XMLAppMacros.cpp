// {$Name} macros: the text expander that instructions, services and messages run on every
// request.

#include <cstring>

#include "Source/Server/App/XMLApp.h"

namespace zolt {

namespace {

// Appends the value of macro name: the context's, else InitParams', else what the XPath name
// selects in Aliases. Each source may be absent. The contexts append their stored text
// directly, as this runs for every macro of every request.
void AppendMacroValue(std::string_view name, IXMLContext* context, IXMLContext* initParams,
                      IXMLCursor* aliases, std::string& result) {
  if (context != nullptr && context->AppendValue(name, result)) return;
  if (initParams != nullptr && initParams->AppendValue(name, result)) return;
  if (aliases == nullptr) return;
  try {
    result += aliases->GetValue(name);
  } catch (const Exception&) {
    // a name that is no valid path selects nothing
  }
}

// The position of the next "{$" at or after pos; npos when there is none. Searches with memchr,
// which a two-character find does not.
size_t FindMacroStart(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const void* brace = std::memchr(text.data() + pos, '{', text.size() - pos);
    if (brace == nullptr) break;
    pos = static_cast<size_t>(static_cast<const char*>(brace) - text.data());
    if (pos + 1 < text.size() && text[pos + 1] == '$') return pos;
    ++pos;
  }
  return std::string_view::npos;
}

// Scans once, copying the stretches between macros by range into a buffer reserved once.
std::string Expand(std::string_view text, IXMLContext* context, IXMLContext* initParams,
                   IXMLCursor* aliases) {
  std::string result;
  result.reserve(text.size() * 2);
  size_t pos = 0;
  for (;;) {
    const size_t start = FindMacroStart(text, pos);
    if (start == std::string_view::npos) break;
    const size_t end = text.find('}', start + 2);
    if (end == std::string_view::npos) break;
    result.append(text.substr(pos, start - pos));
    AppendMacroValue(text.substr(start + 2, end - start - 2), context, initParams, aliases, result);
    pos = end + 1;
  }
  result.append(text.substr(pos));
  return result;
}

}  // namespace

std::string TXMLApplication::DoExpandParams(std::string_view text, IXMLContext* context) const {
  return Expand(text, context, InitParams.get(), Aliases.get());
}

std::string TXMLApplication::ExpandParams(std::string_view text, IXMLContext* context) const {
  return DoExpandParams(text, context);
}

std::string XMLApp::DoExpandParams(std::string_view text, IXMLContext* context) {
  if (XMLApplication != nullptr) return XMLApplication->DoExpandParams(text, context);
  return Expand(text, context, nullptr, nullptr);
}

std::string XMLApp::ExpandParams(std::string_view text, IXMLContext* context) {
  return DoExpandParams(text, context);
}

XMLApp::TMacroValue XMLApp::ResolveMacro(std::string_view name, IXMLContext* context) {
  TMacroValue value;
  if (context != nullptr && context->AppendValue(name, value.Text)) return value;
  if (XMLApplication == nullptr) return value;
  AppendMacroValue(name, nullptr, XMLApplication->GetInitParams(), XMLApplication->GetAliases(),
                   value.Text);
  value.Configuration = !value.Text.empty();
  return value;
}

}  // namespace zolt
