#pragma once
// An ini file reader standing in for the platform's ini files: [Section] headers and Key=Value
// lines, section and key names compared without regard to case.
//
// The file is read once when the object is made. Lines are trimmed of blanks; lines starting
// with ';' are comments; a value enclosed in matching double or single quotes loses them; of a
// key written more than once in a section (or in sections of the same name) the first wins. The
// bytes are 8-bit text in the system code page, unless the file starts with a UTF-16LE (FF FE) or
// UTF-8 (EF BB BF) byte-order mark. Values are returned exactly as written: callers that read a
// path turn its '\' into '/'. A TIniFile is immutable after construction and may be read from
// several threads.

#include <string>
#include <string_view>
#include <vector>

namespace platform::forms {

class TIniFile {
 public:
  // Reads `fileName`. A missing file reads as an empty one; a file that exists but cannot be
  // read throws zolt::EInOutError.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // The value of `key` in `section`; `defaultValue` when the section or the key is missing.
  // A key that is present with nothing after '=' gives an empty value.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;

 private:
  struct Entry {
    std::string section, key, value;  // section and key upper-cased
  };

  void Parse(std::string_view text);

  std::string fileName_;
  std::vector<Entry> entries_;
};

}  // namespace platform::forms
