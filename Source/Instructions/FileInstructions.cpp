// File, FileExtract and FileBatch.

#include "Source/Instructions/FileInstructions.h"

#include <charconv>
#include <functional>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLUpdater.h"
#include "Source/Server/Gram/XMLGramSupport.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

// A switch that is on unless its upper-cased text is "FALSE".
bool SwitchOn(const IXMLCursor& node, const char* name) {
  // Text such as "0" or "no" leaves the switch on, and so does an empty value; "false" in any case
  // turns it off.
  return WideUpperCase(XMLInstruction::GetElementValue(node, name)) != "FALSE";
}

// Runs body; a failure adds line to the instruction's request's error trace and passes on.
template <class Body>
void Logged(TXMLInstruction& instruction, const std::string& line, Body&& body) {
  try {
    body();
  } catch (...) {
    // Without a request there is no trace to add to, and the failure still passes on.
    if (const auto request = instruction.GetXMLRequest()) request->LogError(line);
    // The bare throw passes on the original exception with its own type, so callers can still tell
    // failures apart.
    throw;
  }
}

// The last-write time kept as text beside a cached document. The whole text must be a number:
// "1700" gives 1700, while "", "17x" and a number beyond 64 bits give 0.
int64_t StoredAge(const IXMLContext2& cache, const std::string& key) {
  const std::string text = cache.GetValue(key);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The document of fileName through the collection's XML cache (see the header). missingIsEmpty:
// a missing file gives a new empty document, not cached. keep receives the TXMLDocument that
// resolved the imports, when given.
IXMLCursor::Ref CachedDocument(TXMLInstruction& instruction, const std::string& fileName,
                               bool cached, bool processImports, bool missingIsEmpty,
                               std::unique_ptr<TXMLDocument>* keep) {
  // Gram must be set by the time a document is read; PrepareFile, in contrast, copes with a null
  // one.
  const platform::automation::Ref<IXMLContext2> cache =
      instruction.Gram->GetXMLCollection()->GetXMLCache();
  // Read once, so that the look-up and the later store take the same kind of lock.
  const bool shared = XMLApp::XMLCacheShared();
  if (cached) {
    // This hold ends with the look-up, before the file is read, so a slow load does not block
    // other users of the cache. Two requests may therefore load the same file at the same time.
    const auto lock = XMLApp::LockXMLCache(shared);
    if (const auto object = cache->GetObject(fileName)) {
      // The times are compared for equality, not order, so a file put back with an older time
      // counts as changed too.
      if (StoredAge(*cache, fileName) == XMLUtils::FileAge64(fileName))
        return platform::automation::QueryInterface<IXMLCursor>(object);
      // The stale document goes at once, so that it does not stay in the cache when the load below
      // fails.
      cache->SetObject(fileName, nullptr);
    }
  }
  // This returns ahead of the store, so a file created later is found by the next call instead of
  // being hidden by a cached empty document. It also skips the check for a top element, which an
  // empty document would fail.
  if (missingIsEmpty && !XMLUtils::FileExists(fileName)) return MakeRef<TXMLCursor>();
  // The age before the load: a change during the load makes the next user load again.
  const int64_t age = XMLUtils::FileAge64(fileName);
  IXMLCursor::Ref document;
  if (processImports) {
    // The cursor is taken from the loader before the loader moves to keep. Without keep the loader
    // ends with this block, and the cursor alone carries the document on.
    auto loaded = std::make_unique<TXMLDocument>();
    loaded->LoadXMLFile(fileName);
    document = loaded->Cursor;
    if (keep != nullptr) *keep = std::move(loaded);
  } else {
    document = MakeRef<TXMLCursor>();
    document->Load(fileName);
  }
  // The check comes before the store, so a file without a top element raises its error on each use
  // and never enters the cache here.
  const IXMLCursor::Ref top = document->RootCursor();
  if (!top || top->Eof()) throw Exception("XML document is empty.");
  if (cached) {
    const auto lock = XMLApp::LockXMLCache(shared);
    // The age and the document go in by one call under the lock, so another holder of the lock
    // cannot pair the new age with the old document.
    cache->SetValueAndObject(fileName, std::to_string(age), document.get());
  }
  // With cached set this is the same object that the cache now holds. A caller that changes it or
  // hands it on must take that into account.
  return document;
}

// Writes fileName whole through a temporary file beside it, making its folder first.
void WriteWhole(const std::string& fileName, const std::function<void(const std::string&)>& write) {
  // The folder "/data/out" is made for "/data/out/a.xml". "a.xml" has no folder part and "/a.xml"
  // lies in the root, so both skip the step.
  const size_t slash = fileName.rfind('/');
  if (slash != std::string::npos && slash > 0)
    XMLUtils::ForceDirectories(fileName.substr(0, slash));
  XMLUtils::ReplaceFile(fileName, write);
}

// Blanks and control characters off both ends.
std::string Trimmed(const std::string& text) {
  // The range is half open, so a text of blanks alone ends with first equal to last and gives an
  // empty string. The unsigned casts keep bytes from 0x80 up, as in UTF-8 letters, from comparing
  // as negative and being cut off.
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// Every occurrence of what (as written) replaced by by.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view by) {
  // The search goes on behind the inserted text, so a replacement that contains what still ends:
  // "a" to "aa" turns "aba" into "aabaa". what must not be empty, since an empty text is found at
  // every position.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
    text.replace(at, what.size(), by);
  return text;
}

void TraceFileWarning(TXMLInstruction& instruction, const std::string& text) {
  if (!TraceWarningOn) return;
  TraceWarning(TraceLog.load(), XMLInstruction::Traced(instruction.GetXMLRequest().get()),
               instruction.Operation, text);
}

// Deep copies of nodes under the output node, which then moves to its last node.
void AppendToOutput(const IXMLCursor::Ref& output, const IXMLCursor::Ref& nodes) {
  // The move to the last node happens for an empty selection as well, so the children that run
  // next start from the same place either way.
  if (nodes->Count() > 0) output->AppendXMLCursor(nodes);
  output->Last();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TFileInstruction

void TFileInstruction::PrepareFile(const IXMLCursor::Ref& node, const char* switchName,
                                   const std::string& deprecation) {
  TXMLInstruction::PrepareFromDOMElement(node);
  // Traced once the name is known, so that the line names the instruction.
  TraceFileWarning(*this, (Gram ? Gram->GetName() : std::string()) + "." + Name + deprecation);
  // FileExtract calls this switch "Cached" and FileBatch calls it "Cache", hence the parameter.
  Cached = SwitchOn(*node, switchName);
  ProcessImports = SwitchOn(*node, "ProcessImports");
  FileName = XMLInstruction::GetElementValue(*node, "FileName");
  Select = XMLInstruction::GetElementValue(*node, "Select");
}

// An empty result is a normal outcome here, unlike in TFile, and makes RunOnDocument skip its
// work. The empty hashing argument means level 0, so no hashed folder is put in.
std::string TFileInstruction::ResolvedFileName(IXMLContext* context) {
  return FilePaths::Resolve(
      FileName, context, Gram->GetXMLPath(), {},
      "T" + Operation + ".DoProcess - Name=" + Name + " - File name outside its folder");
}

// A missing file is not replaced by an empty document here, so it goes on to the load. Document
// receives the loader only when a file is really loaded with its imports; a cache hit leaves the
// earlier one in place.
void TFileInstruction::GetDocument(const std::string& fileName, IXMLCursor::Ref& document) {
  Logged(*this, "TFileInstruction.GetDocument - " + fileName, [&] {
    document = CachedDocument(*this, fileName, Cached, ProcessImports, false, &Document);
  });
}

void TFileInstruction::RunOnDocument(IXMLContext* context, const IXMLCursor::Ref& input,
                                     const IXMLCursor::Ref& output, const TDocumentWork& work) {
  // The fetch counts even when the name then expands to nothing and no file is read.
  Stats.CountFetches(1);
  if (const std::string fileName = ResolvedFileName(context); !fileName.empty()) {
    IXMLCursor::Ref document;
    GetDocument(fileName, document);
    // Select is expanded before the lock is taken, and GetDocument has let go of its own hold by
    // now, so the holds do not nest.
    const std::string select = XMLUpdater::ExpandXPath(Select, context);
    // A cached document may change in place (FileBatch): no request reads it half changed.
    const auto lock = XMLApp::LockXMLCache(XMLApp::XMLCacheShared());
    // The lock covers both the selection and the work. It ends with this block, before the
    // children run, because they may use the cache themselves.
    work(fileName, document, document->Select(select));
  }
  TXMLInstruction::DoProcess(context, input, output);
}

void TFileExtract::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TFileExtract.PrepareFromDOMElement - Name=", [&] {
    PrepareFile(node, "Cached",
                " FileExtract instruction is deprecated and must be replaced by the File "
                "instruction Method=\"Load\"");
  });
}

// The deep copies are made while RunOnDocument holds the lock, so the output keeps no tie to a
// cached document. The children run afterwards and find the copies in place.
void TFileExtract::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                             const IXMLCursor::Ref& output) {
  RunOnDocument(context, input, output,
                [&](const std::string&, const IXMLCursor::Ref&, const IXMLCursor::Ref& selected) {
                  AppendToOutput(output, selected);
                });
}

void TFileBatch::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TFileBatch.PrepareFromDOMElement - Name=", [&] {
    PrepareFile(node, "Cache",
                " FileBatch instruction is deprecated and must be replaced by a combination of "
                "File Method=\"Update\" and XMLUpdate instructions");
  });
}

void TFileBatch::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                           const IXMLCursor::Ref& output) {
  RunOnDocument(context, input, output,
                [&](const std::string& fileName, const IXMLCursor::Ref& document,
                    const IXMLCursor::Ref& target) {
                  // The child elements already in the file decide what is fetched: with children A
                  // and B the values A and B are set, and other input values are ignored.
                  for (IXMLCursor::Ref child = target->Select("*"); !child->Eof(); child->Next()) {
                    const std::string name = child->NodeName();
                    // The source is the same for all names: with an input node, a name it lacks is
                    // not looked up in the context.
                    target->SetValue(name, input ? input->GetValue(name) : context->GetValue(name));
                  }
                  // The whole document is saved, not just the selected node, and this happens even
                  // when no child was set.
                  WriteWhole(fileName,
                             [&](const std::string& temporary) { document->Save(temporary); });
                });
}

// ---------------------------------------------------------------------------------------------
// TFile

void TFile::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TFile.PrepareFromDOMElement - Name=", [&] {
    TXMLInstruction::PrepareFromDOMElement(node);
    const auto read = [&](const char* name) {
      return XMLInstruction::GetElementValue(*node, name);
    };
    // Upper-casing here lets DoProcess, Save and Load compare with plain constants; an empty value
    // takes the fallback.
    const auto upper = [&](const char* name, const char* fallback) {
      const std::string value = WideUpperCase(read(name));
      return value.empty() ? std::string(fallback) : value;
    };
    // An empty Method has no default. It is refused when the instruction runs, not while the gram
    // is prepared.
    Method = upper("Method", "");
    Source = upper("Source", "CONTEXT");
    Destination = upper("Destination", "CONTEXT");
    Usage = upper("Usage", "");
    FieldName = read("FieldName");
    FileName = read("FileName");
    Select = read("Select");
    // Text that is no number gives 100 here and 0 for HashLevel, and a level of 0 leaves hashing
    // off.
    HashMod = XMLUtils::StrToIntDef(read("HashMod"), 100);
    HashLevel = XMLUtils::StrToIntDef(read("HashLevel"), 0);
    Cached = SwitchOn(*node, "Cached");
    ProcessImports = SwitchOn(*node, "ProcessImports");
    Unicode = SwitchOn(*node, "Unicode");
    Fragments = node->Select("Fragments");
  });
}

std::string TFile::RunMessage(const std::string& text) const {
  return "TFile.DoProcess - Name=" + Name + " - " + text;
}

// DoProcess can test only the name as written. A FileName of "{$Doc}" passes there, yet expands to
// nothing when Doc is empty, so the result is tested again here.
std::string TFile::ResolvedFileName(IXMLContext* context) {
  const std::string fileName =
      FilePaths::Resolve(FileName, context, Gram->GetXMLPath(), {HashLevel, HashMod},
                         RunMessage("File name outside its folder"));
  if (fileName.empty()) throw Exception(RunMessage("FileName is undefined"));
  return fileName;
}

// A missing file is no error here, but an existing file without a top element still is. The import
// loader is not kept, as nothing in this class uses it later.
void TFile::GetDocument(const std::string& fileName, IXMLCursor::Ref& document) {
  Logged(*this, "TFile.GetDocument - " + fileName, [&] {
    document = CachedDocument(*this, fileName, Cached, ProcessImports, true, nullptr);
  });
}

void TFile::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                      const IXMLCursor::Ref& output) {
  if (Method == "SAVE" || Method == "LOAD") {
    const bool save = Method == "SAVE";
    // The end that names a context value: the source of a save, the destination of a load.
    if ((save ? Source : Destination) != "OUTPUT" && FieldName.empty())
      throw Exception(RunMessage("FieldName is undefined"));
    if (FileName.empty()) throw Exception(RunMessage("FileName is undefined"));
    const std::string fileName = ResolvedFileName(context);
    if (save)
      Save(context, output, fileName);
    else
      Load(context, output, fileName);
  } else if (Method == "DELETE") {
    Delete(ResolvedFileName(context));
  } else if (Method == "UPDATE") {
    Update(context, input, output, ResolvedFileName(context));
    // Update has already run the children, between its change and its save; going on to the call
    // below would run them twice.
    return;
  } else {
    throw Exception(RunMessage("Undefined Method " + Method));
  }
  TXMLInstruction::DoProcess(context, input, output);
}

void TFile::Save(IXMLContext* context, const IXMLCursor::Ref& output, const std::string& fileName) {
  if (Source == "CONTEXT") {
    std::string text = Trimmed(context->GetValue(FieldName));
    // The trimming is already done, so blanks that stand in for entities at the ends stay:
    // "&lt;b&gt;" is saved as " b ".
    if (Usage == "CONTENTINDEX")
      text = XMLUtils::RemoveAccents(ReplaceAll(ReplaceAll(text, "&lt;", " "), "&gt;", " "));
    WriteWhole(fileName, [&](const std::string& temporary) {
      XMLUtils::WriteStringToFile(text, temporary, Unicode);
    });
  } else if (Source == "XMLCURSOR") {
    // With nothing held under FieldName no file is written, and an existing one stays as it was.
    if (const IXMLCursor::Ref document = context->GetCursor(FieldName))
      WriteWhole(fileName, [&](const std::string& temporary) { document->Save(temporary); });
  } else if (Source == "OUTPUT") {
    // The children have not run yet, so what they add to the output is not in this file.
    WriteWhole(fileName, [&](const std::string& temporary) { output->Save(temporary); });
  }
}

void TFile::Load(IXMLContext* context, const IXMLCursor::Ref& output, const std::string& fileName) {
  const auto request = GetXMLRequest();
  if (TraceDetailOn)
    TraceDetail(TraceLog.load(), XMLInstruction::Traced(request.get()), Operation,
                "Loading file: " + fileName);
  // This result serves the warning and the CONTEXT branch. The document branches check again in
  // GetDocument, so a file that appears in between is still loaded.
  const bool exists = XMLUtils::FileExists(fileName);
  if (!exists) TraceFileWarning(*this, "File not found: " + fileName);
  if (Destination == "CONTEXT") {
    // The text is read past the cache, and neither imports nor Select apply. A missing file still
    // sets the value, so that an older one does not linger under FieldName.
    context->SetValue(FieldName, exists ? XMLUtils::ReadStringFromFile(fileName) : std::string());
    return;
  }
  if (Destination != "XMLCURSOR" && Destination != "OUTPUT") return;
  IXMLCursor::Ref document;
  // This must come before the lock below, since GetDocument takes and releases the cache's lock
  // itself.
  GetDocument(fileName, document);
  const std::string select =
      Select.empty() ? std::string() : XMLUpdater::ExpandXPath(Select, context);
  const bool shared = XMLApp::XMLCacheShared();
  // Held until Load returns, over the selection and the copying; the children run after that
  // without it.
  const auto lock = XMLApp::LockXMLCache(shared);
  if (Destination == "OUTPUT") {
    AppendToOutput(output, select.empty() ? document : document->Select(select));
    return;
  }
  // Another request may hold the shared document: this one gets a copy of its own.
  if (shared && document->Document()) {
    // Writing the document out and parsing it again gives a copy that shares no nodes with the
    // cached one. A cursor with no document behind it has nothing to copy and is passed on as it
    // is.
    const IXMLCursor::Ref copy = MakeRef<TXMLCursor>();
    copy->LoadXML(document->XML());
    document = copy;
  }
  // The selection runs after the copy, so the nodes put into the context belong to the copy.
  // Selecting first would leave them in the shared document.
  const IXMLCursor::Ref nodes = select.empty() ? document : document->Select(select);
  context->SetCursor(FieldName, nodes.get());
}

// The file is loaded into a document of its own, past the cache and without resolving imports, so
// the changes never touch a document that others use. Cached and ProcessImports have no effect on
// this method.
void TFile::Update(IXMLContext* context, const IXMLCursor::Ref& input,
                   const IXMLCursor::Ref& output, const std::string& fileName) {
  const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
  if (XMLUtils::FileExists(fileName)) document->Load(fileName);
  TXMLUpdater updater;
  updater.Fragments = Fragments && !Fragments->Eof() ? Fragments : nullptr;
  updater.Target = document;
  updater.Update(context, input.get(), output.get());
  // The children run before anything is written, so a failure in them leaves the old file in
  // place.
  TXMLInstruction::DoProcess(context, input, output);
  // When the file was missing and the target still has no document after the update, no file is
  // created.
  if (document->Document())
    WriteWhole(fileName, [&](const std::string& temporary) { document->Save(temporary); });
}

void TFile::Delete(const std::string& fileName) {
  if (!XMLUtils::FileExists(fileName)) return;
  try {
    // A failed deletion ends as a warning, so DoProcess goes on to the children.
    XMLUtils::DeleteFile(fileName, true);
  } catch (const Exception& e) {
    TraceFileWarning(*this, e.Message());
  }
}

}  // namespace zolt
