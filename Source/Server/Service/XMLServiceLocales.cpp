// The service's locales: for the chosen style sheet and each file it imports, the ".Locales.xml"
// file beside it holds texts per language; the texts of the user's language, with the ENGLISH
// texts of a file that lacks it, go into the output document as one Locales element.

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Server/App/XMLDocument.h"
#include "Source/Server/Service/XMLService.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

constexpr std::string_view kLocalesExtension = ".Locales.xml";
constexpr std::string_view kFallbackLanguage = "ENGLISH";

// The files a loaded style sheet was built from, the main file first.
const TWideStrings& LoadedFiles(const Ref<IXSLProc>& proc) {
  return platform::automation::QueryInterface<IXSLProcInternal>(proc)->GetFiles();
}

int64_t ToInt64(const std::string& text) {
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The element children of node, each with its name.
std::vector<IXMLCursor::Ref> ChildElements(const IXMLCursor& node) {
  std::vector<IXMLCursor::Ref> children;
  const IXMLCursor::Ref list = node.Select("*");
  for (list->First(); !list->Eof(); list->Next()) children.push_back(list->Select("."));
  return children;
}

// The first child element of node named name; none without one.
IXMLCursor::Ref ChildNamed(const std::vector<IXMLCursor::Ref>& children, const std::string& name) {
  for (const IXMLCursor::Ref& child : children)
    if (child->NodeName() == name) return child;
  return nullptr;
}

}  // namespace

void TXMLService::AddLocales(const IXMLCursor::Ref& document) {
  if (xsl_.empty()) return;
  const Ref<IXMLRequest2> request = GetXMLRequest();
  const Ref<IXMLContext> context = request->Context();
  if (context->GetValue("ZOLT_StandardParams") == "0") return;
  const std::string extension = WideLowerCase(XMLUtils::ExtractFileExt(xsl_));
  if (extension == ".htm" || extension == ".html") return;

  // Part of the standard sections' one call of the run.
  struct TPiece {
    TStats& stats;
    int64_t start = XMLCursor::TimingStatsOn ? XMLUtils::PerformanceCounter() : -1;
    ~TPiece() {
      if (start >= 0) XMLUtils::UpdateStatsLastCall(stats, start);
    }
  } piece{StandardParamsStats};

  try {
    const std::string fileName = GetUserXSLFileName(context.get());
    Ref<IXSLProc> proc;
    const TWideStrings* files = nullptr;
    if (XMLCursor::CheckFileAgeOn) {
      proc = GetXSLProc(fileName, context.get());
      files = &LoadedFiles(proc);
      const Ref<IXMLContext2> locales = GetListLocales(fileName);
      for (const TWideStringItem& file : files->Items()) {
        const std::string localeFile =
            XMLUtils::ExpandPath(XMLUtils::ChangeFileExt(file.FString, kLocalesExtension), XMLPath);
        const int64_t age = XMLUtils::FileAgeChecked(localeFile);
        if (age == ToInt64(locales->GetValue(localeFile))) continue;
        LocaleMap->SetValue(fileName, "0");
        locales->SetValue(localeFile, std::to_string(age));
      }
    }
    if (!LocalesLoaded(fileName)) LoadLocales(fileName, files);
    const std::string language = WideUpperCase(context->GetValue("ZOLT_Language"));
    if (language.empty()) return;
    if (const IXMLCursor::Ref texts = GetListLocales(fileName)->GetCursor(language))
      document->Select("/*")->AppendXMLCursor(texts);
  } catch (const std::exception&) {
    request->LogError("TXMLService.CreateDocument - AddLocales - Name=" + Name);
    throw;
  }
}

void TXMLService::LoadLocales(const std::string& fileName, const TWideStrings* files) {
  std::string name = fileName;
  Ref<IXSLProc> proc;
  if (files == nullptr) {
    const Ref<IXMLContext> context = GetXMLRequest()->Context();
    name = GetUserXSLFileName(context.get());
    proc = GetXSLProc(name, context.get());
    files = &LoadedFiles(proc);
  }

  // The locale files in load order, each with its language elements.
  std::vector<std::unique_ptr<TXMLDocument>> documents;
  std::vector<std::vector<IXMLCursor::Ref>> languagesOf;
  std::vector<std::string> languages;
  for (int i = 0; i < files->Count(); ++i) {
    std::string localeFile = XMLUtils::ExpandPath(
        XMLUtils::ChangeFileExt(files->Strings(i), kLocalesExtension), XMLPath);
    if (!XMLUtils::FileExists(localeFile)) {
      if (i > 0) continue;
      // The main style sheet may be a variant that shares the plain style sheet's locales.
      localeFile = XMLUtils::ExpandPath(XMLUtils::ChangeFileExt(xsl_, kLocalesExtension), XMLPath);
      if (!XMLUtils::FileExists(localeFile)) continue;
    }
    auto document = std::make_unique<TXMLDocument>();
    document->LoadXMLFile(localeFile);
    std::vector<IXMLCursor::Ref> children = ChildElements(*document->Cursor);
    for (const IXMLCursor::Ref& child : children) {
      const std::string language = child->NodeName();
      if (std::find(languages.begin(), languages.end(), language) == languages.end())
        languages.push_back(language);
    }
    documents.push_back(std::move(document));
    languagesOf.push_back(std::move(children));
  }

  const Ref<IXMLContext2> locales = GetListLocales(name);
  for (const std::string& language : languages) {
    const IXMLCursor::Ref texts = MakeRef<TXMLCursor>();
    texts->LoadXML("<Locales/>");
    for (const std::vector<IXMLCursor::Ref>& elements : languagesOf) {
      IXMLCursor::Ref entries;
      if (const IXMLCursor::Ref element = ChildNamed(elements, language))
        entries = element->Select("node()");
      // A file without the language lends its ENGLISH texts.
      if ((!entries || entries->Count() == 0) && language != kFallbackLanguage)
        if (const IXMLCursor::Ref english = ChildNamed(elements, std::string(kFallbackLanguage)))
          entries = english->Select("node()");
      if (entries && entries->Count() > 0) texts->AppendXMLCursor(entries);
    }
    locales->SetCursor(language, texts.get());
  }
  LocaleMap->SetValue(name, "1");
}

Ref<IXMLContext2> TXMLService::GetListLocales(const std::string& fileName) {
  try {
    if (!LocaleMap) LocaleMap = MakeRef<TXMLHashMap>();
    if (const auto object = LocaleMap->GetObject(fileName))
      if (Ref<IXMLContext2> map = platform::automation::QueryInterface<IXMLContext2>(object))
        return map;
    const Ref<IXMLContext2> map = MakeRef<TXMLHashMap>();
    LocaleMap->SetObject(fileName, map.get());
    return map;
  } catch (const std::exception&) {
    if (collection_ != nullptr)
      if (const Ref<IXMLRequest2> request = collection_->GetXMLRequest())
        request->LogError("TXMLService.GetListLocales - Name=" + Name);
    throw;
  }
}

bool TXMLService::LocalesLoaded(const std::string& fileName) {
  return LocaleMap && LocaleMap->GetValue(fileName) == "1";
}

}  // namespace zolt
