// The request's uploaded files: reading, saving elsewhere, and the clean-up of those left.

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsFiles.h"

namespace zolt {
namespace {

// The folder part of a path: up to its last '/'.
std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash);
}

}  // namespace

std::string TXMLRequest::GetUploadedFile(int index) const {
  uploadedFiles_.Strings(index);  // the list's index error for an index outside it
  return XMLUtils::ReadStringFromFile(uploadedFiles_.ValueFromIndex(index));
}

std::string TXMLRequest::GetUploadedFileName(int index) const {
  uploadedFiles_.Strings(index);
  return uploadedFiles_.Names(index);
}

void TXMLRequest::SaveUploadedFile(int index, const std::string& fileName) {
  uploadedFiles_.Strings(index);
  const std::string source = uploadedFiles_.ValueFromIndex(index);
  const std::string folder = FolderOf(fileName);
  if (!folder.empty()) XMLUtils::ForceDirectories(folder);
  // Across file systems the file is copied and the source removed. The item keeps its path,
  // so the clean-up finds nothing left there.
  XMLUtils::MoveFile(source, fileName, true, true);
}

void TXMLRequest::DeleteRemainingUploads() noexcept {
  for (int i = 0; i < uploadedFiles_.Count(); ++i) {
    try {
      const std::string path = uploadedFiles_.ValueFromIndex(i);
      if (!XMLUtils::FileExists(path)) continue;
      XMLUtils::DeleteFile(path, false);
      if (TraceInfoOn)
        TraceInfo(TraceLog, nullptr, "TXMLRequest", "Remainging file [" + path + "] deleted");
    } catch (...) {
      // A file that cannot be removed stays; the request goes all the same.
    }
  }
}

}  // namespace zolt
