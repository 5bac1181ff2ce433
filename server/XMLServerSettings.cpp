#include "server/XMLServerSettings.h"

#include <charconv>
#include <limits>

#include "Source/Core/XMLUtilsPaths.h"

namespace zolt::XMLServer {

namespace {

template <class Number>
Number NumberOf(const IXMLCursor& section, std::string_view name, Number fallback,
                std::string_view place) {
  const std::string text = section.GetValue(name);
  if (text.empty()) return fallback;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw Exception("XMLServer.Settings - " + std::string(place) + "/" + std::string(name) + ": '" +
                    text + "' is not a valid number");
  return value;
}

std::string FileSetting(const IXMLCursor& section, std::string_view name,
                        const std::string& rootPath) {
  const std::string text = section.GetValue(name);
  return text.empty() ? text : XMLUtils::ExpandPath(text, rootPath);
}

TTraceSettings ReadTraceSettings(const IXMLCursor* section, const std::string& rootPath) {
  TTraceSettings trace;
  trace.Folder = section ? FileSetting(*section, "TraceFolder", rootPath) : std::string();
  if (trace.Folder.empty()) trace.Folder = XMLUtils::ExpandPath("Trace", rootPath);
  if (!section) return trace;
  const auto on = [&](std::string_view name) { return section->GetValue(name) == "1"; };
  trace.On = on("TraceOn");
  trace.ErrorOn = on("TraceErrorOn");
  trace.WarningOn = on("TraceWarningOn");
  trace.InfoOn = on("TraceInfoOn");
  trace.DetailOn = on("TraceDetailOn");
  trace.DefaultEnabled = section->GetValue("TraceDefaultEnabled") != "0";
  const IXMLCursor::Ref filters = section->Select("TraceFilters/Filter");
  for (filters->First(); !filters->Eof(); filters->Next()) {
    constexpr std::string_view kPlace = "Server/TraceFilters/Filter";
    const int level = NumberOf<int>(*filters, "Level", 0, kPlace);
    const std::string category = filters->GetValue("Category");
    const std::string traced = filters->GetValue("Traced");
    if (level < 1 || level > 4 || category.empty() || (traced != "1" && traced != "0"))
      throw Exception("XMLServer.Settings - " + std::string(kPlace) + ": Level '" +
                      filters->GetValue("Level") + "' Category '" + category + "' Traced '" +
                      traced + "': a filter needs a Level of 1 to 4, a Category and Traced 1 or 0");
    trace.Filters.push_back({level, category, traced == "1"});
  }
  return trace;
}

}  // namespace

TServerSettings ReadServerSettings(const IXMLCursor& root, const std::string& rootPath) {
  TServerSettings settings;
  const IXMLCursor::Ref found = root.Select("Server");
  if (!found || found->Count() == 0) {
    settings.AsyncFolder = XMLUtils::ExpandPath("Async", rootPath);
    settings.Trace = ReadTraceSettings(nullptr, rootPath);
    return settings;
  }
  found->First();
  const IXMLCursor& section = *found;
  if (const std::string address = section.GetValue("Address"); !address.empty())
    settings.Address = address;
  settings.Port = NumberOf<unsigned>(section, "Port", settings.Port, "Server");
  if (settings.Port > std::numeric_limits<uint16_t>::max())
    throw Exception("XMLServer.Settings - Server/Port: '" + section.GetValue("Port") +
                    "' is not a valid number");
  settings.IOThreads = NumberOf<unsigned>(section, "IOThreads", settings.IOThreads, "Server");
  settings.Workers = NumberOf<unsigned>(section, "Workers", settings.Workers, "Server");
  settings.MaxRequestBytes =
      NumberOf<uint64_t>(section, "MaxRequestBytes", settings.MaxRequestBytes, "Server");
  settings.RequestTimeout =
      NumberOf<unsigned>(section, "RequestTimeout", settings.RequestTimeout, "Server");
  settings.ConnectionLimit =
      NumberOf<unsigned>(section, "ConnectionLimit", settings.ConnectionLimit, "Server");
  settings.ConnectionsPerAddress = NumberOf<unsigned>(section, "ConnectionsPerAddress",
                                                      settings.ConnectionsPerAddress, "Server");
  settings.HeaderTimeout =
      NumberOf<unsigned>(section, "HeaderTimeout", settings.HeaderTimeout, "Server");
  settings.ErrorLogBytesPerDay =
      NumberOf<uint64_t>(section, "ErrorLogBytesPerDay", settings.ErrorLogBytesPerDay, "Server");
  settings.UploadDir = FileSetting(section, "UploadDir", rootPath);
  settings.ReverseDNS = section.GetValue("ReverseDNS") == "1";
  settings.DefaultAction = section.GetValue("DefaultAction");
  settings.SecurityFile = FileSetting(section, "SecurityFile", rootPath);
  settings.ByPassFile = FileSetting(section, "ByPassFile", rootPath);
  settings.ProfilesFile = FileSetting(section, "ProfilesFile", rootPath);
  settings.ProfileDefaultsFile = FileSetting(section, "ProfileDefaultsFile", rootPath);
  settings.GeneratorFile = FileSetting(section, "GeneratorFile", rootPath);
  settings.GeneratorURL = section.GetValue("GeneratorURL");
  settings.MemoryCounters = section.GetValue("MemoryCounters") == "1";
  settings.DetectProxy = section.GetValue("DetectProxy") == "1";
  settings.AsyncFolder = FileSetting(section, "AsyncFolder", rootPath);
  if (settings.AsyncFolder.empty()) settings.AsyncFolder = XMLUtils::ExpandPath("Async", rootPath);
  if (const std::string modules = FileSetting(section, "ModulesFolder", rootPath); !modules.empty())
    settings.ModulesFolder = modules;
  settings.Trace = ReadTraceSettings(&section, rootPath);
  return settings;
}

unsigned PoolCollections(const IXMLCursor& pool) {
  return NumberOf<unsigned>(pool, "Collections", kDefaultCollections, "Pool");
}

}  // namespace zolt::XMLServer
