// The console's statistics snapshots: saving the pages of the moment into a dated folder of
// ZOLT_StatsDir, comparing the application, module and service figures of every snapshot side
// by side, and deleting one snapshot.
//
// Layout of a snapshot (saving and comparing use the same one):
//   <snapshot>/ZOLT_Dashboard.ext, <snapshot>/ZOLT_Stats.ext
//   <snapshot>/<pool>/ZOLT_PoolStats.ext, <snapshot>/<pool>/ZOLT_StatsXMLModule.<module>.ext
//   <snapshot>/<pool>/<module>/ZOLT_StatsXMLService.<service>.ext
// Every name that goes into a path (pool, module, service, the snapshot to delete) must be a
// plain name, so that no request value reaches a folder outside ZOLT_StatsDir.

#include <filesystem>
#include <initializer_list>
#include <utility>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Modules/XMLAdm/XMLAdmInternal.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"
#include "platform/os/DateTime.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

constexpr const char* kSave = "TdmdXMLAdm.ZOLT_SaveStats";

// Whether name can stand as one entry inside a folder: not empty, not "." or "..", without
// '/', '\', ':' or NUL.
bool IsPlainName(std::string_view name) {
  return XMLUtils::IsPlainFileName(name) && name.find(':') == std::string_view::npos;
}

// name, raising "<operation> - <what> is not a plain name: <name>" for any other value.
std::string PlainName(std::string name, std::string_view what, std::string_view operation) {
  if (!IsPlainName(name))
    throw Exception(std::string(operation) + " - " + std::string(what) +
                    " is not a plain name: " + name);
  return name;
}

// The init parameter ZOLT_StatsDir of the request (of the application without one).
std::string StatsDir(IXMLRequest2* request) {
  Ref<IXMLContext> initParams;
  if (request != nullptr) initParams = request->GetInitParams();
  if (!initParams) initParams = XMLAdm::Application().GetInitParams();
  return initParams ? initParams->GetValue("ZOLT_StatsDir") : std::string();
}

// The same for saving and deleting, which must not work relative to the working folder.
std::string RequireStatsDir(IXMLRequest2* request) {
  std::string folder = StatsDir(request);
  if (folder.empty()) throw Exception("ZOLT_StatsDir is not set");
  return folder;
}

// Characters [from, from + count) of text, as many as there are.
std::string Chars(const std::string& text, size_t from, size_t count) {
  return from < text.size() ? text.substr(from, count) : std::string();
}

// StatsDir, StatsDate ("yyyy/mm/dd") and StatsTime ("hh:nn:ss") of snapshot on the last element
// name of output; nothing without one.
void Stamp(const IXMLCursor::Ref& output, std::string_view name, const std::string& snapshot) {
  const IXMLCursor::Ref found = output->Select(name);
  if (found->Count() == 0) return;
  found->Last();
  found->SetValue("StatsDir", snapshot);
  found->SetValue("StatsDate", Chars(snapshot, 0, 4) + "/" + Chars(snapshot, 4, 2) + "/" +
                                   Chars(snapshot, 6, 2));
  found->SetValue("StatsTime", Chars(snapshot, 9, 2) + ":" + Chars(snapshot, 11, 2) + ":" +
                                   Chars(snapshot, 13, 2));
}

// The saved XML page file of a snapshot, loaded; the load error for a missing or broken file.
IXMLCursor::Ref LoadPage(const std::string& file) {
  const IXMLCursor::Ref page = MakeRef<TXMLCursor>();
  page->Load(file);
  return page;
}

// The snapshot folders of ZOLT_StatsDir, listed once, in the order the listing returns them;
// none without the setting.
class TSnapshotList {
 public:
  explicit TSnapshotList(IXMLRequest2* request) : folder_(StatsDir(request)) {
    if (!folder_.empty()) XMLUtils::ListDirectory(folder_, "*.*", names_, true);
  }

  bool Empty() const { return names_.Count() == 0; }

  // For each snapshot: loads its page file (the file's folders and name inside the snapshot)
  // and, for each copy (path, name), copies the elements path selects to the end of output and
  // stamps the last element name of output.
  void Compare(const IXMLCursor::Ref& output, std::initializer_list<std::string_view> file,
               std::initializer_list<std::pair<std::string_view, std::string_view>> copies) const {
    for (int i = 0; i < names_.Count(); ++i) {
      const std::string& snapshot = names_.Strings(i);
      std::string fileName = XMLUtils::CombinePath(folder_, snapshot);
      for (std::string_view part : file) fileName = XMLUtils::CombinePath(fileName, part);
      const IXMLCursor::Ref page = LoadPage(fileName);
      for (const auto& [path, name] : copies) {
        output->AppendXMLCursor(page->Select(path));
        Stamp(output, name, snapshot);
      }
    }
  }

 private:
  std::string folder_;
  TWideStrings names_;
};

// The pool folder the module and service comparisons read: ZOLT_Pool's pool (empty: the first).
std::string ComparedPool(IXMLContext& context, std::string_view operation) {
  return PlainName(XMLAdm::RequirePool(context.GetValue("ZOLT_Pool"), operation).Name, "ZOLT_Pool",
                   operation);
}

// The module comparison (the XMLServices of each snapshot's page of module XMLModule) or, with
// services, the service comparison (the XMLServiceStats of the page of service XMLService):
// XMLModule holding the context value, then the figures of every snapshot, read from the
// folder of ZOLT_Pool's pool.
void ComparePoolPages(IXMLRequest2* request, const IXMLCursor::Ref& output,
                      std::string_view operation, bool services) {
  IXMLContext& context = *request->Context();
  const std::string moduleName = context.GetValue("XMLModule");
  output->AppendChild("XMLModule", moduleName);
  const TSnapshotList snapshots(request);
  if (snapshots.Empty()) return;
  PlainName(moduleName, "XMLModule", operation);
  const std::string pool = ComparedPool(context, operation);
  if (!services) {
    snapshots.Compare(output, {pool, "ZOLT_StatsXMLModule." + moduleName + ".xml"},
                      {{"XMLModule/XMLServices", "XMLServices"}});
    return;
  }
  const std::string serviceName =
      PlainName(context.GetValue("XMLService"), "XMLService", operation);
  snapshots.Compare(output, {pool, moduleName, "ZOLT_StatsXMLService." + serviceName + ".xml"},
                    {{"XMLServiceStats", "XMLServiceStats"}});
}

// Writes the pages of a snapshot through the module's own actions, each the content its
// service produces for the current request in the format of the moment.
class TSnapshotWriter {
 public:
  TSnapshotWriter(TdmdXMLAdm& module, IXMLContext& context) : module_(module), context_(context) {}

  // The content of action written into folder as action + suffix and ".xml" while
  // ZOLT_OutputFormat is "XML" (any case), else ".html"; 8-bit text without byte-order mark.
  void Page(const std::string& folder, const std::string& action, const std::string& suffix) {
    auto* component = dynamic_cast<TCustomXMLComponent*>(module_.FindComponent(action));
    if (component == nullptr) throw Exception(std::string(kSave) + " - No action " + action);
    std::string content;
    component->CreateContent(&context_, content);
    const bool xml = WideUpperCase(context_.GetValue("ZOLT_OutputFormat")) == "XML";
    XMLUtils::WriteStringToFile(
        content, XMLUtils::CombinePath(folder, action + suffix + (xml ? ".xml" : ".html")), false);
  }

  // The pool page of collection's pool, then each module page of the collection with the page
  // of each of its services.
  void PoolPages(const std::string& folder, IXMLCollection2& collection) {
    const std::string pool = PlainName(collection.GetPoolName(), "ZOLT_Pool", kSave);
    context_.SetValue("ZOLT_Pool", pool);
    const std::string poolFolder = XMLUtils::CombinePath(folder, pool);
    Page(poolFolder, "ZOLT_PoolStats", "");
    for (int i = 0; i < collection.GetModuleCount(); ++i) {
      auto* xmlModule = dynamic_cast<TXMLModule*>(collection.GetModuleNo(i));
      if (xmlModule == nullptr) continue;
      const std::string moduleName = PlainName(xmlModule->Name(), "XMLModule", kSave);
      context_.SetValue("XMLModule", moduleName);
      Page(poolFolder, "ZOLT_StatsXMLModule", "." + moduleName);
      for (int c = 0; c < xmlModule->ComponentCount(); ++c) {
        auto* action = dynamic_cast<TCustomXMLComponent*>(xmlModule->Components(c));
        if (action == nullptr) continue;
        const std::string service = PlainName(action->Name(), "XMLService", kSave);
        context_.SetValue("XMLService", service);
        Page(XMLUtils::CombinePath(poolFolder, moduleName), "ZOLT_StatsXMLService", "." + service);
      }
    }
  }

  // ZOLT_OutputFormat and ZOLT_StandardParams for the next pages.
  void Format(const std::string& outputFormat, const std::string& standardParams) {
    context_.SetValue("ZOLT_OutputFormat", outputFormat);
    context_.SetValue("ZOLT_StandardParams", standardParams);
  }

 private:
  TdmdXMLAdm& module_;
  IXMLContext& context_;
};

}  // namespace

void TdmdXMLAdm::ZOLT_SaveStatsBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  const std::string statsDir = RequireStatsDir(request.get());
  TXMLApplication& app = XMLAdm::Application();

  // Whatever happens, the request's own format comes back and standard parameters are on.
  struct TRestore {
    IXMLContext& context;
    std::string outputFormat;
    ~TRestore() {
      context.SetValue("ZOLT_StandardParams", "1");
      context.SetValue("ZOLT_OutputFormat", outputFormat);
    }
  } restore{*context, context->GetValue("ZOLT_OutputFormat")};

  const bool html = WideUpperCase(context->GetValue("Format")) == "HTML";
  TSnapshotWriter writer(*this, *context);
  writer.Format("XML", "0");
  const std::string folder = XMLUtils::CombinePath(
      statsDir, platform::os::FormatDateTime("yyyymmdd.hhnnss.zzz", app.WallClock->Now()));
  writer.Page(folder, "ZOLT_Dashboard", "");
  writer.Page(folder, "ZOLT_Stats", "");
  for (const auto& pool : app.Pools) {
    const Ref<IXMLCollection2> first = XMLAdm::FirstCollection(*pool);
    // A pool without collection ends the walk: it and every later pool are left out.
    if (!first) break;
    writer.Format("XML", "0");
    writer.PoolPages(folder, *first);
    if (html) {
      writer.Format("HTML", "1");
      writer.Page(folder, "ZOLT_Dashboard", "");
      writer.Page(folder, "ZOLT_Stats", "");
      writer.PoolPages(folder, *first);
    }
    context->SetValue("ZOLT_StandardParams", "1");
  }
}

void TdmdXMLAdm::ZOLT_CompareStatsBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc, bool&) {
  // The three names stay as they are, though the application page holds only the first.
  TSnapshotList(GetXMLRequest().get())
      .Compare(OutputDoc, {"ZOLT_Stats.xml"},
               {{"XMLApplicationStats", "XMLApplicationStats"},
                {"XMLCollectionStats", "XMLCollectionStats"},
                {"Modules", "Modules"}});
}

void TdmdXMLAdm::ZOLT_CompareStatsXMLModuleBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc,
                                                         bool&) {
  ComparePoolPages(GetXMLRequest().get(), OutputDoc, "TdmdXMLAdm.ZOLT_CompareStatsXMLModule",
                   false);
}

void TdmdXMLAdm::ZOLT_CompareStatsXMLServiceBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc,
                                                          bool&) {
  ComparePoolPages(GetXMLRequest().get(), OutputDoc, "TdmdXMLAdm.ZOLT_CompareStatsXMLService",
                   true);
}

void TdmdXMLAdm::ZOLT_DeleteStatsBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const std::string snapshot = request->Context()->GetValue("StatsDir");
  if (snapshot.empty()) return;
  if (snapshot.find("..") != std::string::npos) throw Exception("Path cannot have \"..\"");
  PlainName(snapshot, "StatsDir", "TdmdXMLAdm.ZOLT_DeleteStats");
  const std::string folder = XMLUtils::CombinePath(RequireStatsDir(request.get()), snapshot);
  // A link is removed as a file: what it points to is not the snapshot's.
  std::error_code error;
  if (std::filesystem::is_symlink(folder, error)) {
    XMLUtils::DeleteFile(folder, false);
    return;
  }
  XMLUtils::DeleteTree(folder, false);
}

}  // namespace zolt
