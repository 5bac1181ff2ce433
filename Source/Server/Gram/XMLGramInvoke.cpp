// Invoke and Import.

#include "Source/Server/Gram/XMLGramInvoke.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/Gram/XMLGramSupport.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

// The files whose grams this thread is preparing through imports, outermost first; the
// outermost importing gram's own file leads.
thread_local std::vector<std::string> importChain;

// A file name as the chain compares it: "." and "dir/.." spelled out.
std::string Normal(const std::string& fileName) {
  // Works on the text alone, without looking at the disk: "/a/x/../b.xml" becomes "/a/b.xml",
  // while symbolic links are not followed.
  return std::filesystem::path(fileName).lexically_normal().string();
}

// Puts fileName on the chain for a scope, after the importing gram's own file when the chain
// starts here; raises when fileName is already on it.
class TImportLink {
 public:
  // When a imports b, the empty chain becomes a, b. If b then imports a while it is being
  // prepared, a is found on the chain and the import fails.
  TImportLink(const std::string& importingFile, const std::string& fileName)
      : startsChain_(importChain.empty()) {
    if (startsChain_) importChain.push_back(importingFile);
    const auto same = [normal = Normal(fileName)](const std::string& file) {
      return Normal(file) == normal;
    };
    if (std::find_if(importChain.begin(), importChain.end(), same) != importChain.end()) {
      std::string cycle;
      for (const std::string& file : importChain) cycle += file + " -> ";
      // A constructor that throws gets no destructor call, so the entry pushed above must be
      // removed here. When an outer link started the chain, this does nothing and the outer links
      // remove their own entries.
      Unlink();
      throw Exception("TImport.PrepareFromDOMElement - Import cycle: " + cycle + fileName);
    }
    importChain.push_back(fileName);
  }
  // Relies on links ending in the reverse order of their creation, as nested scopes do: the last
  // entry is then this link's own file.
  ~TImportLink() {
    importChain.pop_back();
    Unlink();
  }
  // A copy would pop the chain a second time.
  TImportLink(const TImportLink&) = delete;
  TImportLink& operator=(const TImportLink&) = delete;

 private:
  void Unlink() {
    if (startsChain_) importChain.clear();
  }
  const bool startsChain_;
};

// The importing gram's documents, lent to the imported gram for a scope: its own instructions
// (a nested Import) find the documents of the run through it. What it held before comes back.
class TLentDocuments {
 public:
  // Each exchange puts the importing gram's document in place and keeps the former one for the
  // destructor.
  TLentDocuments(TXMLGram& imported, IXMLGram& importing)
      : imported_(imported),
        input_(std::exchange(imported.InputDoc, importing.GetInputDoc())),
        output_(std::exchange(imported.OutputDoc, importing.GetOutputDoc())) {}
  // Runs on exceptions too, so the cached gram, which outlives the run, does not keep hold of its
  // documents.
  ~TLentDocuments() {
    imported_.InputDoc = std::move(input_);
    imported_.OutputDoc = std::move(output_);
  }
  TLentDocuments(const TLentDocuments&) = delete;
  TLentDocuments& operator=(const TLentDocuments&) = delete;

 private:
  TXMLGram& imported_;
  IXMLCursor::Ref input_, output_;
};

// The parts of folder, from the last back to the nearest one named XML (any case, with or
// without its '/'); false when there is none.
bool DropToXMLFolder(TWideStrings& parts) {
  // With the parts "app/", "XML/", "sub/" the match is at index 1, and deleting from the end
  // leaves "app/", "XML/". Without a match the parts stay as they were.
  for (int i = parts.Count() - 1; i >= 0; --i) {
    const std::string part = WideUpperCase(parts.Strings(i));
    if (part == "XML" || part == "XML/") {
      while (parts.Count() > i + 1) parts.Delete(parts.Count() - 1);
      return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TInvoke

void TInvoke::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TInvoke.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    Async = node->GetValue("Async") == "1";
    ContainerName = node->GetValue("ContainerName");
    OutputDestination = WideUpperCase(node->GetValue("OutputDestination"));
    OutputFieldName = node->GetValue("OutputFieldName");
    SkipContainer = node->GetValue("SkipContainer");
    XMLService = node->GetValue("XMLService");
  });
}

void TInvoke::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                        const IXMLCursor::Ref& output) {
  Stats.CountFetches(1);
  const Ref<IXMLCollection2> collection = Gram->GetXMLCollection();
  // Async is tested first, so OutputDestination has no effect on a queued action, and the children
  // below run without waiting for its result.
  if (Async) {
    collection->ExecuteAsync(XMLService);
  } else if (OutputDestination == "CONTEXT") {
    // The cast gives null both for a missing component and for one of another class, so both end
    // in the same error.
    auto* component = dynamic_cast<TCustomXMLComponent*>(collection->GetComponent(XMLService));
    if (component == nullptr) throw Exception("Component \"" + XMLService + "\" not found.");
    std::string content;
    component->CreateContent(context, content);
    context->SetValue(OutputFieldName, content);
  } else {
    // Needs its name: an unnamed temporary would restore the context before Execute2 runs.
    const XMLGram::TContainerScope container(*context, ContainerName, SkipContainer);
    collection->Execute2(XMLService, input, output);
  }
  TXMLInstruction::DoProcess(context, input, output);
}

// ---------------------------------------------------------------------------------------------
// TImport

void TImport::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TImport.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    const std::string serviceName = node->GetValue("XMLService");
    // XMLService wins over HRef when both are given.
    if (!serviceName.empty()) {
      const Ref<IXMLService> found = Gram->GetXMLCollection()->FindXMLService(serviceName);
      // An unknown service and one without the IXMLService2 interface both give null here.
      auto* service = dynamic_cast<IXMLService2*>(found.get());
      if (service == nullptr)
        throw Exception("TImport.PrepareFromDOMElement - " + serviceName + " has no XMLGram");
      FileName = XMLUtils::ExpandPath(service->GetXMLGram(), service->GetXMLPath());
    } else {
      FileName = ResolveHRef(node->GetValue("HRef"));
    }
    // Can only happen once the file is known, whichever branch found it.
    if (Name.empty()) Name = FileName;
    FImportedXMLGramObject = ImportedGram();
  });
}

std::string TImport::ResolveHRef(const std::string& hRef) const {
  const std::string path = XMLUtils::BackslashesToSlashes(hRef);
  // A path from the root bypasses the folder rule.
  if (path.starts_with('/')) return path;
  TWideStrings parts;
  std::string folder;
  XMLUtils::SplitPath(Gram->GetXMLPath(), parts, folder);
  std::string fileName;
  XMLUtils::ResolveRelativePath(path, parts, fileName);
  // The order of the two tests matters, since DropToXMLFolder shortens parts. For "common.xml" in
  // /app/XML/orders/, the second try is /app/XML/common.xml. Without an XML folder the first name
  // is returned although no such file exists, and loading it then reports the failure.
  if (XMLUtils::FileExists(fileName) || !DropToXMLFolder(parts)) return fileName;
  XMLUtils::ResolveRelativePath(path, parts, fileName);
  return fileName;
}

TXMLGram* TImport::ImportedGram() {
  const Ref<IXMLCollection2> collection = Gram->GetXMLCollection();
  const Ref<IXMLContext2> cache = collection->GetXMLGramCache();
  const std::string serviceName = Gram->GetXMLServiceName();
  // The service name belongs in the key because the gram carries its importer's service name and
  // event resolver; one file imported by two services gives two grams.
  const std::string key = FileName + "|" + serviceName;
  // A hit skips the cycle check. That is sound because a gram enters the cache only after its
  // preparation is complete, so a file still being prepared is not found here and reaches the
  // check.
  if (const int index = cache->IndexOf(key); index >= 0)
    return reinterpret_cast<TXMLGram*>(cache->GetFlagsFromIndex(index));

  auto* importing = dynamic_cast<TXMLGram*>(Gram.get());
  const TImportLink link(importing != nullptr ? importing->FileName : std::string(), FileName);
  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  document->Load(FileName);
  auto* gram = new TXMLGram();
  try {
    // These values must be in place before Prepare, since a nested Import reads them from its
    // gram. The path is the importing gram's, so a nested HRef is resolved against that folder,
    // not the imported file's own.
    gram->SetXMLPath(Gram->GetXMLPath());
    gram->SetXMLServiceName(serviceName);
    gram->FileName = FileName;
    gram->FindEventHandler = Gram->GetFindEventHandler();
    gram->Prepare(collection.get(), document);
  } catch (...) {
    // The cache does not hold the gram yet, so it must be released here.
    gram->Destroy();
    throw;
  }
  // From here on the cache owns the gram, and the instruction keeps only a plain pointer that must
  // not outlive the collection's cache.
  cache->SetValueAndFlags(key, "", reinterpret_cast<TContextFlags>(gram));
  return gram;
}

void TImport::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                        const IXMLCursor::Ref& output) {
  XMLGram::LogFailure(*this, "TImport.DoProcess - Name=", [&] {
    if (FImportedXMLGramObject == nullptr) throw Exception("FImportedXMLGramObject is nil");
    TXMLGram& imported = *FImportedXMLGramObject;
    // Stays in force to the end of the block, so this Import's own children also run while the
    // documents are lent.
    const TLentDocuments documents(imported, *Gram);
    if (imported.Instructions)
      Gram->ProcessXMLInstructions(imported.Instructions.get(), context, input, output);
    TXMLInstruction::DoProcess(context, input, output);
  });
}

}  // namespace zolt
