#pragma once
// The local photo folder of a run. File names are compared without regard to case, as the
// dealer's system names them. The folder is listed once, on the first name looked up, and every
// name is then found in that listing, so that thousands of photos cost no look at the disk each.
//
// Not thread-safe. The answers reflect the folder when it was first needed.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace fennix {

class TPhotoFolder {
 public:
  // `folder` as the ini file gives it, '/'-separated (it may be relative or empty).
  explicit TPhotoFolder(std::string folder = {});

  // The folder, a '/' and `name`: where the photo is looked for, as the operator sees it.
  std::string PathOf(const std::string& name) const {
    std::string path;
    path.reserve(PathLength(name));
    AppendPathOf(path, name);
    return path;
  }
  // PathOf(name) appended to `text`, and its length.
  void AppendPathOf(std::string& text, std::string_view name) const {
    text.append(folder_).append("/").append(name);
  }
  size_t PathLength(std::string_view name) const { return folder_.size() + 1 + name.size(); }

  // The path of the regular file that `name` names in the folder: the entry spelt as `name`
  // when it is a regular file, else the first entry in name order that differs from `name`
  // only by case, when that one is a regular file; nothing otherwise. `name` must be a plain
  // file name (ExportText::IsPlainFileName).
  std::optional<std::string> Find(const std::string& name);

 private:
  void List();

  std::string folder_;
  std::string resolvedFolder_;  // the folder's spelling on disk
  bool listed_ = false;
  std::unordered_map<std::string, bool> isRegularFile_;       // entry name -> regular file
  std::unordered_map<std::string, std::string> byUpperName_;  // upper-cased name -> name
};

}  // namespace fennix
