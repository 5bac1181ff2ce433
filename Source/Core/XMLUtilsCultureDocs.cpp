#include "Source/Core/XMLUtilsCultureDocs.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLGlobals.h"
#include "platform/xmldom/Node.h"

namespace zolt::XMLUtils {
namespace {

using platform::xmldom::Node;
using platform::xmldom::NodeType;

// Exact-text keys looked up with a string_view, so a look-up builds no string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// The top element of a document's cursor.
Node TopElement(const IXMLCursor& cursor) {
  Node node = cursor.Node();
  if (node && node.Type() == NodeType::Document) node = node.FirstChild();
  while (node && node.Type() != NodeType::Element) node = node.NextSibling();
  return node;
}

// Calls each(child) for every element child of node, in document order.
template <class Each>
void ForEachElement(const Node& node, Each&& each) {
  if (!node) return;
  for (Node child = node.FirstChild(); child; child = child.NextSibling())
    if (child.Type() == NodeType::Element) each(child);
}

// The text of node's first child element called name; empty without one.
std::string ChildText(const Node& node, std::string_view name) {
  std::string text;
  bool found = false;
  ForEachElement(node, [&](const Node& child) {
    if (!found && child.NameIs(name)) {
      text = child.Text();
      found = true;
    }
  });
  return text;
}

// One of a language's lists: the Name of the first entry of each ID 1 to size.
template <size_t kSize>
void ReadList(const Node& language, std::string_view list, std::string_view entry,
              std::array<std::string, kSize>& names) {
  std::array<bool, kSize> found{};
  ForEachElement(language, [&](const Node& listNode) {
    if (!listNode.NameIs(list)) return;
    ForEachElement(listNode, [&](const Node& item) {
      if (!item.NameIs(entry)) return;
      // [ID="n"] compares the text exactly: "03" is no 3.
      const std::string id = ChildText(item, "ID");
      for (size_t n = 1; n <= kSize; ++n) {
        if (found[n - 1] || id != std::to_string(n)) continue;
        found[n - 1] = true;
        names[n - 1] = ChildText(item, "Name");
      }
    });
  });
}

// The two documents as tables. Immutable once built.
class TCultureTables {
 public:
  TCultureTables(IXMLCursor::Ref cultures, IXMLCursor::Ref languages)
      : cultureSource_(std::move(cultures)), languageSource_(std::move(languages)) {
    if (cultureSource_) ReadCultures(TopElement(*cultureSource_));
    if (languageSource_) ReadLanguages(TopElement(*languageSource_));
  }

  bool BuiltFrom(const IXMLCursor* cultures, const IXMLCursor* languages) const {
    return cultureSource_.get() == cultures && languageSource_.get() == languages;
  }
  const std::string& Value(std::string_view culture, std::string_view element) const {
    const auto values = cultures_.find(culture);
    if (values == cultures_.end()) return empty_;
    const auto value = values->second.find(element);
    return value == values->second.end() ? empty_ : value->second;
  }
  const TLanguageNames& Language(std::string_view language) const {
    const auto names = languages_.find(language);
    return names == languages_.end() ? emptyNames_ : names->second;
  }

 private:
  // Culture[Name="c"]/E selects the first E of the Cultures named c in document order: a later
  // Culture of the same name only adds the elements the earlier ones lack.
  void ReadCultures(const Node& top) {
    ForEachElement(top, [&](const Node& culture) {
      if (!culture.NameIs("Culture")) return;
      TextMap<std::string>& values = cultures_[ChildText(culture, "Name")];
      ForEachElement(culture,
                     [&](const Node& value) { values.try_emplace(value.Name(), value.Text()); });
    });
  }
  // The first element of each language's name.
  void ReadLanguages(const Node& top) {
    ForEachElement(top, [&](const Node& language) {
      const auto [names, added] = languages_.try_emplace(language.Name());
      if (!added) return;
      ReadList(language, "ShortMonthNames", "Month", names->second.ShortMonths);
      ReadList(language, "LongMonthNames", "Month", names->second.LongMonths);
      ReadList(language, "ShortDayNames", "Day", names->second.ShortDays);
      ReadList(language, "LongDayNames", "Day", names->second.LongDays);
    });
  }

  IXMLCursor::Ref cultureSource_, languageSource_;  // held, so their addresses stay theirs
  TextMap<TextMap<std::string>> cultures_;
  TextMap<TLanguageNames> languages_;
  const std::string empty_;
  const TLanguageNames emptyNames_;
};

std::atomic<const TCultureTables*> current{nullptr};
std::mutex buildLock;  // guards building and the list below
std::deque<std::unique_ptr<const TCultureTables>> everBuilt;

// The tables of the documents set now.
const TCultureTables& Tables() {
  const IXMLCursor* cultures = CultureDoc.get();
  const IXMLCursor* languages = LanguageDoc.get();
  const TCultureTables* tables = current.load(std::memory_order_acquire);
  if (tables != nullptr && tables->BuiltFrom(cultures, languages)) return *tables;
  const std::lock_guard hold(buildLock);
  tables = current.load(std::memory_order_acquire);
  if (tables == nullptr || !tables->BuiltFrom(CultureDoc.get(), LanguageDoc.get())) {
    everBuilt.push_back(std::make_unique<const TCultureTables>(CultureDoc, LanguageDoc));
    tables = everBuilt.back().get();
    current.store(tables, std::memory_order_release);
  }
  return *tables;
}

}  // namespace

const std::string& TLanguageNames::Month(int month, bool longName) const {
  static const std::string none;
  if (month < 1 || month > 12) return none;
  return (longName ? LongMonths : ShortMonths)[static_cast<size_t>(month - 1)];
}

const std::string& TLanguageNames::Day(int dayOfWeek, bool longName) const {
  static const std::string none;
  if (dayOfWeek < 1 || dayOfWeek > 7) return none;
  return (longName ? LongDays : ShortDays)[static_cast<size_t>(dayOfWeek - 1)];
}

const std::string& CultureValue(std::string_view culture, std::string_view element) {
  return Tables().Value(culture, element);
}

const TLanguageNames& LanguageNames(std::string_view language) {
  return Tables().Language(language);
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
