#pragma once
// The instructions of the XMLGram language that reuse other work of the application.
//
// Invoke runs the service of another action component (XMLService), counting one fetch per run:
// with Async "1" it only queues the action as an asynchronous sub-request of the current request
// (IXMLCollection::ExecuteAsync); with OutputDestination "CONTEXT" (any case) the component
// renders its content for the current context into the context value OutputFieldName
// ("Component "<name>" not found." when the collection has no such component); otherwise the
// service runs on the instruction's Input and Output nodes (IXMLCollection::Execute2), writing
// under a container named ContainerName ("document" when empty), or straight into the Output
// node with SkipContainer "1". For that run the context values ZOLT_ContainerName and
// ZOLT_SkipContainer hold the instruction's settings; they are restored afterwards, also when
// the service fails. The children run last. Each setting is the text of its child element.
//
// Import splices the instructions of another XMLGram file into the gram: the file named by
// HRef (resolved against the importing gram's folder, "../" climbing one folder; when no such
// file exists, again against the nearest enclosing folder named XML, in any case) or the XMLGram
// file of the service XMLService. The imported gram is loaded and prepared once per collection,
// file and importing service, in the collection's gram cache (IXMLCollection2::GetXMLGramCache,
// key "<file name>|<service name>", the gram in the entry's flags; the collection frees it): it
// takes the importing gram's folder, service name and method resolver, so that its hooks,
// handlers and files are those of the service that runs the import. A gram whose preparation
// fails is freed, not stored. A file that imports itself, directly or through others, the
// importing gram's own file included, fails the preparation with "TImport.PrepareFromDOMElement
// - Import cycle: a -> b -> a". An unnamed Import takes the file's full name. A run gives the
// imported gram the importing gram's documents for its time, runs its instructions through the
// importing gram (without the imported gram's events or transactions), then the children.
//
// Errors: preparation failures are logged on the request as "TInvoke.PrepareFromDOMElement -
// Name=<name>" ("TImport.PrepareFromDOMElement - Name=<name>") and raised again; an Import run
// adds "TImport.DoProcess - Name=<name>" and one without imported gram fails with
// "FImportedXMLGramObject is nil". Both belong to one gram of one collection and run on the
// thread of its request; preparation runs there too (the cycle check follows the imports that
// thread is preparing).

#include <string>

#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TInvoke : public TXMLInstruction {
 public:
  TInvoke() : TXMLInstruction("TInvoke") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  bool Async = false;
  std::string ContainerName;
  std::string OutputDestination;  // upper-cased
  std::string OutputFieldName;
  std::string SkipContainer;
  std::string XMLService;

 protected:
  ~TInvoke() override = default;
};

class TImport : public TXMLInstruction {
 public:
  TImport() : TXMLInstruction("TImport") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The full name of the imported file.
  std::string FileName;
  // The gram whose instructions run here; owned by the collection's gram cache.
  TXMLGram* FImportedXMLGramObject = nullptr;

 protected:
  ~TImport() override = default;

 private:
  // The file HRef names, by the folder rule above.
  std::string ResolveHRef(const std::string& hRef) const;
  // The cached gram of FileName for the importing service, loaded and prepared when absent.
  TXMLGram* ImportedGram();
};

}  // namespace zolt
