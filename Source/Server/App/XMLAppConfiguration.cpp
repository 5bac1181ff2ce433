// Reading the main configuration file into the application object.
//
// The file's top element holds sections, each an element with child elements of text; Imports
// anywhere but directly in an XMLModule are resolved first (TXMLDocument), so a section may come
// from another file. A
// section that stands several times is read as one, in document order.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Data/DacDrivers.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLDocument.h"
#include "platform/os/FileNames.h"

namespace zolt {

namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// The folder of fileName, with its trailing '/'.
std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// fileName with its extension, when its name has one, replaced by extension.
std::string ChangeFileExt(const std::string& fileName, std::string_view extension) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? fileName.substr(0, dot) : fileName) + std::string(extension);
}

// Calls visit with a cursor on each node that xpath selects from cursor, in document order.
template <class Visit>
void ForEachSelected(const IXMLCursor& cursor, std::string_view xpath, Visit visit) {
  const IXMLCursor::Ref selected = cursor.Select(xpath);
  if (!selected) return;
  for (selected->First(); !selected->Eof(); selected->Next()) visit(*selected);
}

// A document of its own whose top element, named name, holds the children of every section
// name of the configuration, in order; with no such section the element is empty. The cursor
// is on that element.
Ref<IXMLCursor> SectionDocument(const IXMLCursor& root, std::string_view name) {
  auto document = MakeRef<TXMLCursor>();
  document->AppendChild(name, "");
  ForEachSelected(root, name, [&](const IXMLCursor& section) {
    const IXMLCursor::Ref children = section.Select("node()");
    if (children && children->Count() > 0) document->AppendXMLCursor(children);
  });
  return document;
}

// The Param elements of every section name into target, by the ParamsToStrings rule (a Param
// with an empty Value removes its name).
void LoadParams(const IXMLCursor& root, std::string_view name, IXMLContext& target) {
  TWideStrings params;
  ForEachSelected(root, name,
                  [&](IXMLCursor& section) { XMLUtils::ParamsToStrings(params, section); });
  XMLUtils::StringsToContext(target, params);
}

// The text of every element xpath selects, in order.
void LoadTexts(const IXMLCursor& root, std::string_view xpath, TWideStrings& list) {
  ForEachSelected(root, xpath, [&](const IXMLCursor& item) { list.Add(item.GetValue(".")); });
}

bool IsOn(const IXMLCursor& root, std::string_view name) { return root.GetValue(name) == "1"; }

// Refuses a DataSource element that the collection loader would misread: one without a driver
// (it would stay unconnected without a word), with a child the loader does not read or with a
// parameter its driver does not take (a misspelt setting would be dropped silently).
void CheckDataSource(const IXMLCursor& dataSource) {
  static constexpr std::string_view kChildren[] = {"Name",           "Middleware", "Params",
                                                   "ConnectionPool", "Connected",  "Pools"};
  const std::string name = dataSource.GetValue("Name");
  ForEachSelected(dataSource, "*", [&](const IXMLCursor& child) {
    const std::string element = child.NodeName();
    if (std::find(std::begin(kChildren), std::end(kChildren), element) == std::end(kChildren))
      throw Exception("DataSource \"" + name + "\": unknown element \"" + element + "\"");
  });
  const std::string middleware = dataSource.GetValue("Middleware");
  if (middleware.empty()) throw Exception("DataSource \"" + name + "\" without Middleware");
  TWideStrings params;
  if (const IXMLCursor::Ref list = dataSource.Select("Params"); list->Count() > 0)
    XMLUtils::ParamsToStrings(params, *list);
  try {
    DacDrivers::CheckBuiltinParamNames(WideUpperCase(middleware), params);
  } catch (const Exception& e) {
    throw Exception("DataSource \"" + name + "\": " + e.Message());
  }
}

// A configured file name, relative names counted from the configuration's folder; empty stays
// empty.
std::string ConfiguredFile(const std::string& name, const std::string& rootPath) {
  return name.empty() ? name : XMLUtils::ExpandPath(name, rootPath);
}

}  // namespace

std::string XMLApp::ProgramFolder() {
  if (XMLApplication != nullptr && !XMLApplication->GetRootPath().empty())
    return XMLApplication->GetRootPath();
  return XMLUtils::ModuleDir();
}

std::string XMLApp::FindMainConfigurationFile(std::string_view programFileName) {
  const std::string program(programFileName);
  const std::string folder = FolderOf(program);
  std::string candidate;
  for (const std::string& name :
       {ChangeFileExt(program, ".xml"), folder + "XMLServer.xml", folder + "Config.xml"}) {
    // File names compare without regard to case, as the system's file system does.
    candidate = platform::os::ResolvePathCase(name);
    if (XMLUtils::FileExists(candidate)) return candidate;
  }
  throw Exception("Cannot find any main configuration file " + candidate);
}

void TXMLApplication::LoadConfiguration(const std::string& programFileName,
                                        const std::string& configFileName) {
  std::string fileName = configFileName;
  try {
    const std::string program =
        programFileName.empty() ? XMLUtils::ModuleFileName() : programFileName;
    if (fileName.empty()) fileName = XMLApp::FindMainConfigurationFile(program);
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(fileName, ignored);
    if (!absolute.empty()) fileName = absolute.lexically_normal().string();

    TXMLDocument document;
    // A module's Imports name its service and query files, which the collection loader reads.
    document.KeepImportsOf = {"XMLModule"};
    document.LoadXMLFile(fileName);
    const IXMLCursor& root = *document.Cursor;

    DLLFileName = program;
    ConfigFileName = fileName;
    RootPath = FolderOf(fileName);

    LoadParams(root, "InitParams", *InitParams);
    LoadParams(root, "GlobalParams", *GlobalParams);
    // Without an Aliases section no macro finds anything there.
    const IXMLCursor::Ref aliases = root.Select("Aliases");
    Aliases = aliases && aliases->Count() > 0 ? SectionDocument(root, "Aliases")
                                              : Ref<IXMLCursor>(MakeRef<TXMLCursor>());
    ConfigDocument = SectionDocument(root, "DataSources");
    ForEachSelected(*ConfigDocument, "DataSource", CheckDataSource);
    PoolsDocument = SectionDocument(root, "Pools");
    XMLModules = SectionDocument(root, "XMLModules");
    SystemTables = document.Cursor;

    ForEachSelected(root, "Events/Event", [&](const IXMLCursor& event) {
      const std::string signature = event.GetValue("Name");
      if (signature.empty()) throw Exception("Event without Name");
      TXMLEventRecord& record = AddEvent(signature);
      ForEachSelected(event, "Hooks/Hook", [&](const IXMLCursor& hook) {
        TXMLHook item{hook.GetValue("Name"), hook.GetValue("XMLService"), IsOn(hook, "Async"),
                      hook.GetValue("ContainerName"), hook.GetValue("SkipContainer")};
        if (item.XMLService.empty())
          throw Exception("Hook \"" + item.Name + "\" of event " + signature +
                          " without XMLService");
        record.Hooks.push_back(std::move(item));
      });
    });

    MessageFileName = ConfiguredFile(root.GetValue("MessageFile"), RootPath);
    DatabasesFileName = ConfiguredFile(root.GetValue("DatabasesFile"), RootPath);
    LoadTexts(root, "HiddenNames/Name", HiddenNames);
    SharedDocumentCache = IsOn(root, "SharedDocumentCache");
    CacheXSL = IsOn(root, "CacheXSL");
    LoadTexts(root, "StandardParamNames/Name", StandardParamNames);
    LoadTexts(root, "DataSourceFilters/Filter", DataSourceFilters);
    ForEachSelected(root, "Plugins/Plugin", [&](const IXMLCursor& plugin) {
      Plugins.Add(ConfiguredFile(plugin.GetValue("."), RootPath));
    });
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.LoadConfiguration - FileName=" + fileName);
  }
}

void TXMLApplication::CreatePools() {
  try {
    ForEachSelected(*PoolsDocument, "Pool", [&](const IXMLCursor& pool) {
      const std::string name = pool.GetValue("Name");
      if (name.empty()) throw Exception("Pool without Name");
      for (const auto& existing : Pools)
        if (WideUpperCase(existing->Name) == WideUpperCase(name))
          throw Exception("Pool \"" + name + "\" is defined twice");
      AddPool(name);
    });
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLApplication.CreatePools - FileName=" + ConfigFileName);
  }
}

}  // namespace zolt
