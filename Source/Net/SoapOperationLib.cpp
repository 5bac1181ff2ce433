// TLibOperation and TCOMOperation: the remote operations that run in this process.

#include <dlfcn.h>

#include <vector>

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Net/SoapOperation.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

// The file names a library name stands for: itself, and for a ".dll" name the same with ".so".
std::vector<std::string> LibraryFileNames(std::string_view name) {
  const std::string path = XMLUtils::BackslashesToSlashes(name);
  std::vector<std::string> names{path};
  constexpr std::string_view kDll = ".dll";
  if (path.size() > kDll.size() &&
      platform::os::SameAsciiText(std::string_view(path).substr(path.size() - kDll.size()), kDll))
    names.push_back(path.substr(0, path.size() - kDll.size()) + ".so");
  return names;
}

}  // namespace

void* SoapOperation::LoadLibrary(std::string_view name) {
  for (const std::string& file : LibraryFileNames(name)) {
    // A bare name means the program's own library first, as the system's loader looks there
    // before its search path.
    if (file.find('/') == std::string::npos) {
      const std::string beside = XMLUtils::ModuleDir() + file;
      if (XMLUtils::FileExists(beside))
        if (void* library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    }
    if (void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  throw Exception("Cannot load " + std::string(name));
}

// --- TLibOperation ---

platform::automation::Ref<TCustomSoapOperation> TLibOperation::Create() {
  return MakeRef<TLibOperation>();
}

void TLibOperation::InternalPrepare() {
  decltype(library_) library(SoapOperation::LoadLibrary(url_));
  void* address = dlsym(library.get(), soapAction_.c_str());
  if (address == nullptr) throw Exception("Cannot find function " + soapAction_ + " in " + url_);
  function_ = reinterpret_cast<TEntryPoint>(address);
  library_ = std::move(library);
}

void TLibOperation::InternalExecute(const std::string& request) {
  const std::string bytes = platform::os::Utf8ToAnsi(request);
  const char* reply = function_(bytes.c_str());
  // The reply is the library's memory: copied now, never kept nor freed.
  response_ = reply ? platform::os::AnsiToUtf8(reply) : std::string();
}

// --- TCOMOperation ---

platform::automation::Ref<TCustomSoapOperation> TCOMOperation::Create() {
  return MakeRef<TCOMOperation>();
}

void TCOMOperation::InternalExecute(const std::string&) {
  throw Exception(
      "TCOMOperation.Execute - COM servers do not exist on this platform (ProgID=" + url_ + ")");
}

}  // namespace zolt
