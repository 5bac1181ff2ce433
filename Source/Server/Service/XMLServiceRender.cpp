// The service's answer: CreateContent, the XSL rendering with the style-sheet choice and the
// collection's cache, HTML templates with their language variants, and the PDF conversion by
// an outside program.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursorXSLProc.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLUtilsCharset.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/os/DateTime.h"
#include "platform/os/Process.h"
#include "platform/os/SystemError.h"

namespace zolt {

using platform::automation::MakeRef;
using platform::automation::Ref;

namespace {

constexpr std::string_view kPlainDeclaration = "<?xml version=\"1.0\"?>";

// Logs line to the request's error trace when the service has a request.
void LogLine(TXMLService& service, const std::string& line) {
  if (service.XMLCollection() == nullptr) return;
  if (const Ref<IXMLRequest2> request = service.XMLCollection()->GetXMLRequest())
    request->LogError(line);
}

// Runs body; a failure pushes the context line prefix + the service's name and passes on.
template <class Body>
auto Logged(TXMLService& service, std::string_view prefix, Body&& body) {
  try {
    return body();
  } catch (const std::exception&) {
    LogLine(service, std::string(prefix) + service.Name);
    throw;
  }
}

bool IsTemplateFile(std::string_view fileName) {
  const std::string extension = WideLowerCase(XMLUtils::ExtractFileExt(fileName));
  return extension == ".htm" || extension == ".html";
}

// fileName with "." + variant in front of its extension.
std::string VariantName(std::string_view fileName, std::string_view variant) {
  const std::string extension = XMLUtils::ExtractFileExt(fileName);
  return XMLUtils::ChangeFileExt(fileName, "." + std::string(variant) + extension);
}

// A request value that names a file variant may not lead to another folder.
bool IsSafeVariant(std::string_view variant) {
  return variant.find_first_of("/\\") == std::string_view::npos &&
         variant.find("..") == std::string_view::npos;
}

std::string Absolute(const std::string& path) {
  if (!XMLUtils::IsRelativePath(path)) return path;
  return XMLUtils::CombinePath(std::filesystem::current_path().string(), path);
}

// A named file descriptor, closed when it goes.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return fd_; }
  // Closes now, reporting a failure.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& fileName) {
  throw EInOutError(what + fileName + " " + platform::os::SystemErrorMessage(errno));
}

// The converter's two temporary files, named "yyyymmdd.hhnnss.zzz.XXXXXX" with ".htm" and ".pdf"
// in folder; both exist (empty) once made, so that no other request can take their names, and
// both go when the object does.
class TConverterFiles {
 public:
  TConverterFiles(const std::string& folder, const platform::os::TDateTime now) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      RaiseFileError("Cannot create folder ", folder);
    const std::string stem = XMLUtils::CombinePath(
        folder, platform::os::FormatDateTime("yyyymmdd.hhnnss.zzz", now) + ".XXXXXX");
    // A PDF name taken by another request makes a new pair.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string html = stem + ".htm";
      const int htmlFd = ::mkstemps(html.data(), 4);
      if (htmlFd < 0) RaiseFileError("Cannot create file ", html);
      const std::string pdf = XMLUtils::ChangeFileExt(html, ".pdf");
      const int pdfFd = ::open(pdf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (pdfFd >= 0) {
        ::close(pdfFd);
        HTMLFile = html;
        PDFFile = pdf;
        htmlFd_ = htmlFd;
        return;
      }
      const int error = errno;
      ::close(htmlFd);
      ::unlink(html.c_str());
      if (error != EEXIST) {
        errno = error;
        RaiseFileError("Cannot create file ", pdf);
      }
    }
    throw EInOutError("Cannot create file " + stem + ".pdf");
  }
  ~TConverterFiles() {
    if (htmlFd_ >= 0) ::close(htmlFd_);
    ::unlink(HTMLFile.c_str());
    ::unlink(PDFFile.c_str());
  }
  TConverterFiles(const TConverterFiles&) = delete;
  TConverterFiles& operator=(const TConverterFiles&) = delete;

  // Writes bytes into the HTML file and closes it.
  void WriteHTML(std::string_view bytes) {
    TFileHandle file(std::exchange(htmlFd_, -1));
    while (!bytes.empty()) {
      const ssize_t written = ::write(file.Get(), bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) RaiseFileError("Cannot write file ", HTMLFile);
      bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (!file.Close()) RaiseFileError("Cannot write file ", HTMLFile);
  }

  std::string HTMLFile;
  std::string PDFFile;

 private:
  int htmlFd_ = -1;
};

// The application's init parameter name; empty without an application.
std::string InitParam(std::string_view name) {
  if (XMLApplication == nullptr || XMLApplication->GetInitParams() == nullptr) return {};
  return XMLApplication->GetInitParams()->GetValue(name);
}

// The context value ZOLT_XSLFile, or the service's XSL when that is empty; not expanded. The
// request chooses ZOLT_XSLFile, so it must stay inside the service's folder.
std::string StyleSheetName(TXMLService& service, IXMLContext* context) {
  std::string name = context->GetValue("ZOLT_XSLFile");
  if (name.empty()) return service.XSL();
  const std::string folder = Absolute(XMLUtils::BackslashesToSlashes(service.XMLPath));
  if (!XMLUtils::IsPathInside(XMLUtils::ExpandPath(name, folder), folder))
    throw Exception("XSL file name outside the module folder: " + name);
  return name;
}

}  // namespace

void TXMLService::CreateContent(IXMLContext* context, std::string& content) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  XMLInstruction::TStackLine line(request.get(),
                                  [&] { return Name + " - TXMLService.CreateContent"; });
  // Declared after the line, so the booking comes before the Unstack.
  XMLInstruction::TBooking booking(XMLCursor::TimingStatsOn ? &XMLServiceStats : nullptr,
                                   XMLCursor::TimingStatsOn ? XMLUtils::PerformanceCounter() : 0);
  // A run inside this one (a gram rendering the same service) keeps its own checked sheet.
  struct TRunScope {
    TCheckedXSL& checked;
    TCheckedXSL saved;
    explicit TRunScope(TCheckedXSL& c) : checked(c), saved(std::move(c)) {
      checked = TCheckedXSL{};
      checked.running = true;
    }
    ~TRunScope() { checked = std::move(saved); }
  } run(checkedXSL_);
  try {
    IXMLCursor::Ref doc;
    CreateDocument(nullptr, nullptr, doc);
    if (!doc) return;
    const std::string format = WideUpperCase(context->GetValue("ZOLT_OutputFormat"));
    if (format == "XML" || format == "SOAP" || xsl_.empty()) {
      if (context->GetValue("ZOLT_SkipContent") == "1") return;
      request->SetContentType("text/xml");
      content = doc->XML();
      // Without a configured encoding the plain declaration stays: encoding="" is no XML.
      const std::string encoding = InitParam("ZOLT_Encoding");
      if (const size_t at = content.find(kPlainDeclaration);
          at != std::string::npos && !encoding.empty())
        content.replace(at, kPlainDeclaration.size(),
                        "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>");
      return;
    }
    if (doc->Count() == 0)
      throw Exception("TXMLService.CreateContent - " + Name + " - Document is empty");
    CreateHTMLFromXMLDocument(doc, context, content);
    if (format == "PDF") {
      ConvertHTMLtoPDF(content);
    } else {
      // The sheet's output encoding, for a text that declares none of its own (the text method).
      const std::string encoding =
          IsTemplateFile(xsl_) ? std::string() : GetUserXSLProc(context)->OutputEncoding();
      request->SetContentType(
          XMLUtils::WithCharset(format == "TEXT" ? "text/plain" : "text/html", encoding));
    }
  } catch (const std::exception&) {
    request->LogError("TXMLService.CreateContent - Name=" + Name);
    throw;
  }
}

void TXMLService::CreateHTMLFromXMLDocument(const IXMLCursor::Ref& doc, IXMLContext* context,
                                            std::string& html) {
  const Ref<IXMLRequest2> request = GetXMLRequest();
  XMLInstruction::TStackLine line(
      request.get(), [&] { return Name + " - TXMLService.CreateHTMLFromXMLDocument"; });
  Logged(*this, "TXMLService.CreateHTMLFromXMLDocument - Name=", [&] {
    DoBeforeXSL(doc);
    html.clear();
    {
      XMLInstruction::TBooking booking(
          XMLCursor::TimingStatsOn ? &XSLStats : nullptr,
          XMLCursor::TimingStatsOn ? XMLUtils::PerformanceCounter() : 0);
      if (!IsTemplateFile(xsl_))
        html = GetUserXSLProc(context)->Process(doc);
      else
        html = ExpandHTMLTemplate(context);
    }
    DoAfterXSL(html);
  });
}

std::string TXMLService::GetUserXSLFileName(IXMLContext* context) {
  return Logged(*this, "TXMLService.GetUserXSLFileName - Name=", [&] {
    const std::string name = StyleSheetName(*this, context);
    const std::string formatter = context->GetValue("ZOLT_Formatter");
    if (formatter.empty() || !IsSafeVariant(formatter)) return name;
    std::string candidate = VariantName(name, formatter);
    return XMLUtils::FileExists(XMLUtils::ExpandPath(candidate, XMLPath)) ? candidate : name;
  });
}

Ref<IXSLProc> TXMLService::GetUserXSLProc(IXMLContext* context) {
  return Logged(*this, "TXMLService.GetUserXSLProc - Name=", [&] {
    return GetXSLProc(GetUserXSLFileName(context), context);
  });
}

Ref<IXSLProc> TXMLService::GetXSLProc(const std::string& fileName, IXMLContext*) {
  try {
    const std::string path = XMLUtils::ExpandPath(fileName, XMLPath);
    if (checkedXSL_.running && checkedXSL_.proc && checkedXSL_.path == path)
      return checkedXSL_.proc;
    const auto checked = [&](const Ref<IXSLProc>& proc) {
      if (checkedXSL_.running) checkedXSL_ = {true, path, proc};
      return proc;
    };
    Ref<IXMLContext2> cache;
    if (XMLApplication != nullptr && XMLApplication->CacheXSL && collection_ != nullptr)
      cache = collection_->GetXSLCache();
    const auto object = cache ? cache->GetObject(path) : nullptr;
    const Ref<IXSLProc> cached =
        object ? platform::automation::QueryInterface<IXSLProc>(object) : nullptr;
    // A sheet whose files kept their ages still has its file: no other look at it.
    if (cached && cached->IsUpToDate()) return checked(cached);
    if (!XMLUtils::FileExists(path)) throw Exception("XSL file not found \"" + path + "\".");
    if (object) {
      if (!cached) throw Exception("TXMLService.GetXSLProc - Cached item is not an IXSLProc.");
      cache->SetObject(path, nullptr);
    }
    const int64_t age = XMLUtils::FileAge64(path);
    const Ref<IXSLProc> proc = MakeRef<TXSLProc>();
    proc->Load(path);
    // Stored only once loaded: a style sheet that failed stays out of the cache.
    if (cache) cache->SetValueAndObject(path, std::to_string(age), proc.get());
    return checked(proc);
  } catch (const std::exception&) {
    LogLine(*this, "TXMLService.GetXSLProc - Name=" + Name + "- FileName=" + fileName);
    throw;
  }
}

std::string TXMLService::GetHTMLTemplateFileName(IXMLContext* context) {
  std::string name = StyleSheetName(*this, context);
  const std::string formatter = context->GetValue("ZOLT_Formatter");
  if (!formatter.empty() && IsSafeVariant(formatter)) name = VariantName(name, formatter);
  std::vector<std::string> candidates;
  const std::string language = context->GetValue("ZOLT_Language");
  if (!language.empty() && IsSafeVariant(language))
    candidates.push_back(VariantName(name, language));
  candidates.push_back(VariantName(name, "ENGLISH"));
  candidates.push_back(name);
  for (const std::string& candidate : candidates) {
    std::string path = XMLUtils::ExpandPath(candidate, XMLPath);
    if (XMLUtils::FileExists(path)) return path;
  }
  return {};
}

std::string TXMLService::ExpandHTMLTemplate(IXMLContext* context) {
  const std::string fileName = GetHTMLTemplateFileName(context);
  if (fileName.empty()) return {};
  return XMLApp::ExpandParams(XMLUtils::ReadStringFromFile(fileName), context);
}

void TXMLService::ConvertHTMLtoPDF(std::string& content) {
  try {
    const Ref<IXMLRequest2> request = GetXMLRequest();
    const Ref<IXMLContext> context = request->Context();
    // The format goes in every case, so that nothing later renders the answer again.
    struct TFormatReset {
      IXMLContext* context;
      ~TFormatReset() { context->SetValue("ZOLT_OutputFormat", ""); }
    } formatReset{context.get()};

    const std::string converter = InitParam("ZOLT_HTML2PDF");
    if (converter.empty()) throw Exception("ZOLT_HTML2PDF is not set");
    const std::string normal = XMLUtils::BackslashesToSlashes(converter);
    const std::string folder = normal.substr(0, normal.find_last_of('/') + 1);

    const std::string tempFolder = XMLService::ConverterTempFolder.empty()
                                       ? XMLUtils::ModuleDir() + "Temp"
                                       : XMLService::ConverterTempFolder;
    TXMLRequest* instance = request->GetInstance();
    TConverterFiles files(tempFolder, instance != nullptr ? instance->WallClock().Now()
                                                          : platform::os::SystemClock().Now());
    if (context->GetValue("ZOLT_OutputFileName").empty())
      context->SetValue("ZOLT_OutputFileName",
                        std::filesystem::path(files.PDFFile).filename().string());

    std::vector<std::string> argv{converter, files.HTMLFile, "-f", files.PDFFile};
    for (std::string& word :
         platform::os::SplitArguments(context->GetValue("ZOLT_HTML2PDF_OPTIONS")))
      argv.push_back(std::move(word));
    // Every character beyond ASCII as a reference, the text of a text-method sheet included:
    // the page reads the same in whatever encoding the converter takes it, and still agrees
    // with what its meta element names.
    files.WriteHTML(XMLUtils::EncodeMarkup(content, "US-ASCII"));
    // A converter killed at the end of the wait may have left half a file; the reserved file is
    // empty until the converter writes it.
    const bool ended = XMLService::ExecuteAndWait(argv, folder);
    if (!ended || XMLUtils::FileSize(files.PDFFile) <= 0)
      throw Exception("Temp PDF file has not been generated");
    context->SetValue("ZOLT_OutputContentType", "application/pdf");
    request->StreamFile(files.PDFFile, true);
    content.clear();
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "ConvertHTMLtoPDF");
  }
}

bool XMLService::ExecuteAndWait(const std::vector<std::string>& argv,
                                const std::string& currentDirectory,
                                std::chrono::milliseconds wait) {
  // A program still running at the end of the wait has its group killed and reaped by Wait.
  platform::os::Process process(argv, currentDirectory);
  return process.Wait(wait);
}

}  // namespace zolt
