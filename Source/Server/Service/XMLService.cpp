#include "Source/Server/Service/XMLService.h"

namespace zolt {
namespace {

constexpr const char* kScopeNames[] = {"scPrivate", "scProtected", "scPublic", "scPublished"};

// One leading '\' marks a name relative to the module's folder.
std::string StripLeadingSeparator(std::string_view fileName) {
  if (!fileName.empty() && fileName.front() == '\\') fileName.remove_prefix(1);
  return std::string(fileName);
}

}  // namespace

std::string XMLServiceScopeToText(TXMLServiceScope scope) {
  return kScopeNames[static_cast<int>(scope)];
}

TXMLServiceScope TextToXMLServiceScope(const std::string& text) {
  for (int i = 0; i < 4; ++i)
    if (text == kScopeNames[i]) return static_cast<TXMLServiceScope>(i);
  throw EComponentError("Invalid property value " + text);
}

TXMLService::TXMLService() = default;
TXMLService::~TXMLService() = default;

void TXMLService::SetXMLGram(std::string_view fileName) {
  xmlGram_ = StripLeadingSeparator(fileName);
}
void TXMLService::SetXSL(std::string_view fileName) { xsl_ = StripLeadingSeparator(fileName); }
void TXMLService::SetPreXSL(std::string_view fileName) {
  preXsl_ = StripLeadingSeparator(fileName);
}

}  // namespace zolt
