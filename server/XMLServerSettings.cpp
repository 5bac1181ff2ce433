/*
 * Reads the Server section of the configuration into a TServerSettings. Two constant tables pair
 * an element's name with a reader function, and ReadTable runs the rows in order against the
 * section. Most readers are templates over a member pointer, so a plain setting needs one row, and
 * the member's type decides how a number is parsed. A bad number or trace filter throws, which
 * ends the reading. ServerSettingNames walks the same tables, so its list matches what is read.
 */
#include "server/XMLServerSettings.h"

#include <charconv>
#include <limits>
#include <type_traits>
#include <utility>

#include "Source/Core/XMLUtilsPaths.h"

namespace zolt::XMLServer {

namespace {

// Number is the target type, and its range is the range accepted. For an unsigned, "30" is read,
// while "-1", "+30", " 30" and, with 32 bits, "4294967296" are refused. The place only serves the
// message.
template <class Number>
Number NumberOf(const IXMLCursor& section, std::string_view name, Number fallback,
                std::string_view place) {
  const std::string text = section.GetValue(name);
  if (text.empty()) return fallback;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use: "30s" gives 30 with
  // end on the "s". Comparing end with the end of the text refuses such input.
  if (error != std::errc() || end != text.data() + text.size())
    throw Exception("XMLServer.Settings - " + std::string(place) + "/" + std::string(name) + ": '" +
                    text + "' is not a valid number");
  return value;
}

// An empty text stays empty instead of being expanded, which is how File sees that there is
// nothing to set.
std::string FileSetting(const IXMLCursor& section, std::string_view name,
                        const std::string& rootPath) {
  const std::string text = section.GetValue(name);
  return text.empty() ? text : XMLUtils::ExpandPath(text, rootPath);
}

// One element of a section: its name and how it fills the settings.
template <class Settings>
struct TSetting {
  // A view, not a copy: the tables give it string literals, which live as long as the program.
  std::string_view Name;
  void (*Read)(const IXMLCursor& section, std::string_view name, const std::string& rootPath,
               Settings& settings);
};

// The readers of the tables: each leaves its default when the element is missing or empty.
template <auto Member>
void Number(const IXMLCursor& section, std::string_view name, const std::string&, auto& settings) {
  // The field's present value serves as the fallback, and its type picks the NumberOf instance, so
  // a uint64_t member takes larger numbers than an unsigned one.
  auto& field = settings.*Member;
  field = NumberOf<std::remove_reference_t<decltype(field)>>(section, name, field, "Server");
}
template <auto Member>
void Text(const IXMLCursor& section, std::string_view name, const std::string&, auto& settings) {
  if (std::string text = section.GetValue(name); !text.empty()) settings.*Member = std::move(text);
}
template <auto Member>
void File(const IXMLCursor& section, std::string_view name, const std::string& rootPath,
          auto& settings) {
  if (std::string file = FileSetting(section, name, rootPath); !file.empty())
    settings.*Member = std::move(file);
}
template <auto Member>
void OnWhenOne(const IXMLCursor& section, std::string_view name, const std::string&,
               auto& settings) {
  // Assigns in either case, so a member read this way needs a default of false to keep the rule
  // above. A missing element, "0" and "true" all give false.
  settings.*Member = section.GetValue(name) == "1";
}

// The member is an unsigned, so NumberOf lets 70000 through; the check here refuses what is above
// 65535 with the same message. Port 0 passes.
void Port(const IXMLCursor& section, std::string_view name, const std::string& rootPath,
          TServerSettings& settings) {
  Number<&TServerSettings::Port>(section, name, rootPath, settings);
  if (settings.Port > std::numeric_limits<uint16_t>::max())
    throw Exception("XMLServer.Settings - Server/Port: '" + section.GetValue(name) +
                    "' is not a valid number");
}

// The reverse of OnWhenOne: a missing element gives true, which is also the member's default.
void OnUnlessZero(const IXMLCursor& section, std::string_view name, const std::string&,
                  TTraceSettings& trace) {
  trace.DefaultEnabled = section.GetValue(name) != "0";
}

void Filters(const IXMLCursor& section, std::string_view name, const std::string&,
             TTraceSettings& trace) {
  const IXMLCursor::Ref filters = section.Select(std::string(name) + "/Filter");
  for (filters->First(); !filters->Eof(); filters->Next()) {
    constexpr std::string_view kPlace = "Server/TraceFilters/Filter";
    // A missing Level becomes 0 and so fails the range test below, unlike the other numbers, where
    // a missing element is fine.
    const int level = NumberOf<int>(*filters, "Level", 0, kPlace);
    const std::string category = filters->GetValue("Category");
    const std::string traced = filters->GetValue("Traced");
    // The range must hold here, since ApplyTraceSettings in XMLServerStartUp.cpp uses Level - 1 as
    // an index into the log's filters.
    if (level < 1 || level > 4 || category.empty() || (traced != "1" && traced != "0"))
      throw Exception("XMLServer.Settings - " + std::string(kPlace) + ": Level '" +
                      filters->GetValue("Level") + "' Category '" + category + "' Traced '" +
                      traced + "': a filter needs a Level of 1 to 4, a Category and Traced 1 or 0");
    trace.Filters.push_back({level, category, traced == "1"});
  }
}

using S = TServerSettings;
// A new setting needs a member with its default and a row here. With several bad elements, the one
// whose row comes first is reported, whatever their order in the file.
constexpr TSetting<TServerSettings> kServerTable[] = {
    {"Address", Text<&S::Address>},
    {"Port", Port},
    {"IOThreads", Number<&S::IOThreads>},
    {"Workers", Number<&S::Workers>},
    {"MaxRequestBytes", Number<&S::MaxRequestBytes>},
    {"RequestTimeout", Number<&S::RequestTimeout>},
    {"ConnectionLimit", Number<&S::ConnectionLimit>},
    {"ConnectionsPerAddress", Number<&S::ConnectionsPerAddress>},
    {"HeaderTimeout", Number<&S::HeaderTimeout>},
    {"BodyTimeout", Number<&S::BodyTimeout>},
    {"MinBodyBytesPerSecond", Number<&S::MinBodyBytesPerSecond>},
    {"ErrorLogBytesPerDay", Number<&S::ErrorLogBytesPerDay>},
    {"UploadDir", File<&S::UploadDir>},
    {"ReverseDNS", OnWhenOne<&S::ReverseDNS>},
    {"DefaultAction", Text<&S::DefaultAction>},
    {"SecurityFile", File<&S::SecurityFile>},
    {"ByPassFile", File<&S::ByPassFile>},
    {"ProfilesFile", File<&S::ProfilesFile>},
    {"ProfileDefaultsFile", File<&S::ProfileDefaultsFile>},
    {"CultureFile", File<&S::CultureFile>},
    {"LanguageFile", File<&S::LanguageFile>},
    {"GeneratorFile", File<&S::GeneratorFile>},
    {"GeneratorURL", Text<&S::GeneratorURL>},
    {"GeneratorTimeout", Number<&S::GeneratorTimeout>},
    {"SecurityLockTimeout", Number<&S::SecurityLockTimeout>},
    {"MemoryCounters", OnWhenOne<&S::MemoryCounters>},
    {"DetectProxy", OnWhenOne<&S::DetectProxy>},
    {"AsyncFolder", File<&S::AsyncFolder>},
    {"ModulesFolder", File<&S::ModulesFolder>},
};

using T = TTraceSettings;
// These elements stand in the same Server section, but fill the Trace part of the settings.
constexpr TSetting<TTraceSettings> kTraceTable[] = {
    {"TraceOn", OnWhenOne<&T::On>},
    {"TraceErrorOn", OnWhenOne<&T::ErrorOn>},
    {"TraceWarningOn", OnWhenOne<&T::WarningOn>},
    {"TraceInfoOn", OnWhenOne<&T::InfoOn>},
    {"TraceDetailOn", OnWhenOne<&T::DetailOn>},
    {"TraceDefaultEnabled", OnUnlessZero},
    {"TraceFolder", File<&T::Folder>},
    {"TraceFilters", Filters},
};

// The settings type and the row count are deduced from the table, so both tables share this loop.
template <class Settings, size_t N>
void ReadTable(const TSetting<Settings> (&table)[N], const IXMLCursor& section,
               const std::string& rootPath, Settings& settings) {
  for (const TSetting<Settings>& setting : table)
    setting.Read(section, setting.Name, rootPath, settings);
}

}  // namespace

TServerSettings ReadServerSettings(const IXMLCursor& root, const std::string& rootPath) {
  TServerSettings settings;
  // These two defaults depend on rootPath, so they cannot stand in the struct. They are set before
  // the tables are read, so that AsyncFolder and TraceFolder elements replace them and a
  // configuration without a Server section still has them.
  settings.AsyncFolder = XMLUtils::ExpandPath("Async", rootPath);
  settings.Trace.Folder = XMLUtils::ExpandPath("Trace", rootPath);
  const IXMLCursor::Ref found = root.Select("Server");
  if (!found || found->Count() == 0) return settings;
  // Of several Server elements, only the first is read.
  found->First();
  ReadTable(kServerTable, *found, rootPath, settings);
  ReadTable(kTraceTable, *found, rootPath, settings.Trace);
  return settings;
}

std::vector<std::string_view> ServerSettingNames() {
  std::vector<std::string_view> names;
  for (const auto& setting : kServerTable) names.push_back(setting.Name);
  for (const auto& setting : kTraceTable) names.push_back(setting.Name);
  return names;
}

// The default applies only when the element is missing or empty. An explicit "0" is a valid number
// and gives a pool without collections. Errors name the place as Pool/Collections.
unsigned PoolCollections(const IXMLCursor& pool) {
  return NumberOf<unsigned>(pool, "Collections", kDefaultCollections, "Pool");
}

}  // namespace zolt::XMLServer
