#pragma once
// A folder of its own beside a file to come, where a step makes that file ahead, under the file's
// own name, before it moves it into place: nothing half made ever bears the name, and what is
// never moved goes with the folder.
//
// Not thread-safe; the file in it may be made by another thread.

#include <string>

namespace fennix {

class TFolderBeside {
 public:
  // A new folder in the folder of the file `beside` (a '/' path), where the file is made under
  // the file name of `beside`; none when it cannot be made.
  explicit TFolderBeside(const std::string& beside);
  // Removes the folder with the file left in it.
  ~TFolderBeside() { Remove(); }
  TFolderBeside(const TFolderBeside&) = delete;
  TFolderBeside& operator=(const TFolderBeside&) = delete;

  bool Made() const { return !folder_.empty(); }
  // Where the file is made.
  const std::string& Path() const { return path_; }
  // Renames the file over `target` (in the same file system); false, the file left where it
  // is, when that fails.
  bool MoveTo(const std::string& target) const;
  // Removes the folder with the file left in it, if any.
  void Remove();

 private:
  std::string folder_;  // empty when none was made or it was removed
  std::string path_;
};

}  // namespace fennix
