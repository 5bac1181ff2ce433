#include "Source/Core/XMLUtilsCultureDocs.h"

#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsText.h"

namespace zolt::XMLUtils {
namespace {

// An element name without a prefix: a letter, '_' or a non-ASCII character first, then also
// digits, '-' and '.'.
bool IsElementName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!start && !(i > 0 && more)) return false;
  }
  return true;
}

}  // namespace

std::string CultureValue(std::string_view culture, std::string_view element) {
  if (!IsElementName(element)) return {};
  return CultureDoc->GetValue("Culture[Name=" + XPathLiteral(culture) + "]/" +
                              std::string(element));
}

IXMLCursor::Ref LanguageElement(std::string_view language) {
  if (!IsElementName(language)) return platform::automation::MakeRef<TXMLCursor>();
  return LanguageDoc->Select(language);
}

std::string LanguageName(const IXMLCursor& language, std::string_view list, int id) {
  return language.GetValue(std::string(list) + "[ID=\"" + std::to_string(id) + "\"]/Name");
}

std::string_view NamedFormatElement(platform::os::DateTimeTexts::Format which) {
  using Format = platform::os::DateTimeTexts::Format;
  switch (which) {
    case Format::ShortDate:
      return "ShortDate";
    case Format::LongDate:
      return "LongDate";
    case Format::ShortTime:
      return "ShortTime";
    case Format::LongTime:
      return "LongTime";
  }
  return {};
}

}  // namespace zolt::XMLUtils
