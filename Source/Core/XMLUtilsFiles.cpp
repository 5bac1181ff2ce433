/*
 * Reads, writes, moves, measures and deletes files through the platform layer, whose error numbers
 * become exceptions or plain results such as false and -1. Reading as text recognises the encoding
 * from the bytes; writing converts the caller's text before it reaches the file. Timed routines
 * hold a FileTiming for their whole body, so its destructor books the duration on each way out.
 * FileAgeChecked and EntryExistsChecked put a cache of the calling thread in front of the disk.
 */
#include "Source/Core/XMLUtilsFiles.h"

#include <cerrno>
#include <unordered_map>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Core/XMLUtilsText.h"
#include "platform/os/CodePage.h"
#include "platform/os/Files.h"
#include "platform/os/SystemError.h"

namespace zolt::XMLUtils {
namespace {

using platform::os::File;
using platform::os::FileInfo;

constexpr std::string_view kByteOrderMark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kFullDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>";
// File times count 100-nanosecond units from 1601-01-01; date-times count days from 1899-12-30.
constexpr int64_t kFileTimeUnitsPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr double kDaysFrom1601To1899 = 109'205;

// Books the routine's duration into FileStats when StatsOn is set at its start and its end.
class FileTiming {
 public:
  // The counter is read only with statistics on; otherwise start_ is a mere 0 that must not be
  // booked.
  FileTiming() : on_(StatsOn), start_(on_ ? PerformanceCounter() : 0) {}
  // Both tests are needed: if StatsOn was set in between, start_ is 0 and the booking would count
  // from the counter's origin.
  ~FileTiming() {
    if (on_ && StatsOn) UpdateStats(FileStats, start_);
  }
  FileTiming(const FileTiming&) = delete;
  FileTiming& operator=(const FileTiming&) = delete;

 private:
  // Must stay declared before start_, whose initialiser reads it: members are initialised in the
  // order of declaration.
  const bool on_;
  const int64_t start_;
};

std::string SystemMessage(int error) { return platform::os::SystemErrorMessage(error); }

// Keeps the final slash, so folder plus name gives fileName again: "a/b.txt" gives "a/". A name
// without a slash gives an empty text, which stands for the current folder.
std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// The bytes of a whole file, read into a result allocated once.
std::string ReadWholeFile(const std::string& fileName) {
  File file;
  if (const int error = file.OpenForReading(fileName))
    throw Exception("Cannot open file " + fileName + " " + SystemMessage(error));
  int64_t size = 0;
  if (const int error = file.Size(size))
    throw Exception("Cannot retrieve the file size " + fileName + " " + SystemMessage(error));
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t read = 0;
  if (const int error = file.Read(bytes.data(), bytes.size(), read))
    throw Exception("Cannot open file " + fileName + " " + SystemMessage(error));
  // Cuts the unread zeros when the file shrank between Size and Read.
  bytes.resize(read);
  return bytes;
}

// The information of the first entry that fileName names; its last part may be a mask.
int FindFirst(const std::string& fileName, FileInfo& info) {
  const std::string folder = FolderOf(fileName);
  const std::string name = fileName.substr(folder.size());
  // Only a name with a mask costs a listing of its folder. The mask counts in the last part alone;
  // the folder is taken literally.
  if (name.find_first_of("*?") == std::string::npos)
    return platform::os::GetFileInfo(fileName, info);
  std::vector<platform::os::FolderEntry> entries;
  if (const int error = platform::os::ListFolder(folder.empty() ? "." : folder, entries))
    return error;
  for (const platform::os::FolderEntry& entry : entries)
    if (platform::os::MatchesMask(entry.Name, name))
      return platform::os::GetFileInfo(folder + entry.Name, info);
  // A folder that was listed but holds no match is reported just like a missing file.
  return ENOENT;
}

// xml (after its declaration) in ISO-8859-15, what the code page lacks as character references.
std::string PrepareForIso8859_15(std::string_view xml) {
  // The references must go in while the text is still UTF-8: after the conversion the characters
  // that the code page lacks could no longer be recognised.
  return platform::os::FromUtf8(ReferenceMissingCharacters(xml, platform::os::kIso8859_15),
                                platform::os::kIso8859_15);
}

// xml without the declaration (and the blanks before it) that it starts with.
std::string_view WithoutDeclaration(std::string_view xml) {
  std::string_view rest = xml;
  if (rest.starts_with(kUtf8Mark)) rest.remove_prefix(kUtf8Mark.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' ||
                           rest.front() == '\n'))
    rest.remove_prefix(1);
  // The size test guards rest[5]. The sixth character decides whether this is a declaration:
  // "<?xml-stylesheet" starts with the same five but has '-' there and stays.
  if (rest.size() > 5 && rest.starts_with("<?xml") &&
      (rest[5] == ' ' || rest[5] == '\t' || rest[5] == '\r' || rest[5] == '\n' || rest[5] == '?')) {
    const size_t end = rest.find("?>");
    if (end != std::string_view::npos) return rest.substr(end + 2);
  }
  return xml;
}

}  // namespace

std::string ReadStringFromFile(const std::string& fileName) {
  FileTiming timing;
  try {
    const std::string bytes = ReadWholeFile(fileName);
    if (bytes.size() >= 2 && std::string_view(bytes).starts_with(kByteOrderMark)) {
      // The integer division drops an odd last byte: 7 bytes give (7 - 2) / 2 = 2 units, so 4
      // bytes after the mark are converted and the seventh is ignored.
      const size_t units = (bytes.size() - 2) / 2;
      return platform::os::ToUtf8(std::string_view(bytes).substr(2, 2 * units),
                                  platform::os::kUtf16LE);
    }
    // A file saved as UTF-8 (a template or script from a current editor) reads as it stands,
    // without its mark; any other 8-bit text in the system code page.
    if (platform::os::IsUtf8Text(bytes))
      return std::string_view(bytes).starts_with(kUtf8Mark) ? bytes.substr(kUtf8Mark.size())
                                                            : bytes;
    return platform::os::AnsiToUtf8(bytes);
  } catch (const Exception& e) {
    // Reraise does not return, so nothing has to be returned after the handler. An exception
    // outside the Exception class passes without the context line.
    Reraise(e, "XMLUtils.ReadStringFromFile - FileName=" + fileName);
  }
}

std::string ReadAnsiStringFromFile(const std::string& fileName) {
  FileTiming timing;
  try {
    return ReadWholeFile(fileName);
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.ReadAnsiStringFromFile - FileName=" + fileName);
  }
}

bool AppendToFile(std::string_view text, const std::string& fileName, bool rewrite,
                  bool raiseErrors) {
  FileTiming timing;
  try {
    File file;
    FileInfo info;
    // Decides three things below: whether the folder is made, how the file is opened and whether
    // the mark is written. An existing file must not get a second mark, as reading strips only the
    // one at the start.
    const bool append = !rewrite && platform::os::GetFileInfo(fileName, info) == 0;
    // Reports no failure itself; a folder that could not be made shows when Create fails.
    if (!append) ForceDirectories(FolderOf(fileName));
    if (const int error = append ? file.OpenForAppending(fileName) : file.Create(fileName))
      throw Exception("Cannot create file " + fileName + " " + SystemMessage(error));
    // One write, so that lines appended by several writers at once stay whole.
    std::string bytes(append ? "" : kByteOrderMark);
    bytes += platform::os::FromUtf8(text, platform::os::kUtf16LE);
    // Close is checked too, because a write error may surface only there.
    if (file.Write(bytes.data(), bytes.size()) != 0 || file.Close() != 0)
      throw Exception("Cannot write file " + fileName);
    return true;
  } catch (const Exception&) {
    // Only Exception is turned into false; others, such as std::bad_alloc, leave the routine even
    // without raiseErrors.
    if (raiseErrors) throw;
    return false;
  }
}

void WriteAnsiStringToFile(std::string_view text, const std::string& fileName, bool ownerOnly) {
  FileTiming timing;
  try {
    ForceDirectories(FolderOf(fileName));
    File file;
    if (const int error = file.Create(fileName, false, ownerOnly))
      throw Exception("Cannot create file " + fileName + " " + SystemMessage(error));
    int error = file.Write(text.data(), text.size());
    // Closes only after a good write, so error keeps the first failure.
    if (error == 0) error = file.Close();
    if (error != 0) {
      // The exception raised next names only the file, so the system's reason is traced here. The
      // handler below then traces a second line for the same failure.
      if (TraceErrorOn) TraceLine(1, "XMLUtils", "WriteAnsiStringToFile - " + SystemMessage(error));
      throw Exception("Cannot write file " + fileName);
    }
  } catch (const Exception& e) {
    if (TraceErrorOn)
      TraceLine(1, "XMLUtils",
                "WriteAnsiStringToFile - Cannot write file " + fileName + " - " + e.Message());
    throw;
  }
}

void WriteStringToFile(std::string_view text, const std::string& fileName, bool asWide) {
  try {
    // Holds no FileTiming, since each branch calls a routine that books its own time. The result
    // of AppendToFile needs no look: with raiseErrors set a failure arrives as an exception.
    if (asWide)
      AppendToFile(text, fileName, true, true);
    else
      WriteAnsiStringToFile(platform::os::Utf8ToAnsi(text), fileName);
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.WriteStringToFile - FileName=" + fileName);
  }
}

std::string XMLWithEncoding(std::string_view xml) {
  std::string bytes(kFullDeclaration);
  bytes += PrepareForIso8859_15(WithoutDeclaration(xml));
  return bytes;
}

void SaveXMLWithEncoding(std::string_view xml, const std::string& fileName, bool ownerOnly) {
  try {
    // The text is converted in full before the file is created, so a failing conversion leaves an
    // existing file as it was.
    WriteAnsiStringToFile(XMLWithEncoding(xml), fileName, ownerOnly);
  } catch (const Exception& e) {
    Reraise(e, "XMLUtils.SaveXMLWithEncoding - FileName=" + fileName);
  }
}

bool CopyFile(const std::string& source, const std::string& target, bool strict) {
  FileTiming timing;
  const int error = platform::os::CopyFileContents(source, target, strict);
  if (error != 0 && strict)
    throw Exception("Cannot copy file " + source + " to " + target + "\r\n" + SystemMessage(error));
  return error == 0;
}

bool DeleteFile(const std::string& fileName, bool raiseErrors) {
  FileTiming timing;
  const int error = platform::os::RemoveFile(fileName);
  if (error != 0 && raiseErrors)
    throw Exception("Cannot delete file " + fileName + "\r\n" + SystemMessage(error));
  return error == 0;
}

bool MoveFile(const std::string& source, const std::string& target, bool replaceExisting,
              bool raiseErrors) {
  FileTiming timing;
  int error = platform::os::RenameFile(source, target, replaceExisting);
  // A rename cannot cross file systems; EXDEV reports just that, and any other error is final.
  if (error == EXDEV) {
    // The last argument is CopyFile's strict, the opposite of replaceExisting: true makes an
    // existing target an error.
    error = platform::os::CopyFileContents(source, target, !replaceExisting);
    // A source that cannot be removed keeps the file in one place only: the copy goes.
    if (error == 0 && (error = platform::os::RemoveFile(source)) != 0)
      platform::os::RemoveFile(target);
  }
  if (error != 0 && raiseErrors)
    throw Exception("Cannot move file " + source + " to " + target + "\r\n" + SystemMessage(error));
  return error == 0;
}

void ReplaceFile(const std::string& fileName,
                 const std::function<void(const std::string& temporaryName)>& write) {
  FileTiming timing;
  // Kept apart from temporaryName, which CreateUnique changes into the real name; the message for
  // a failed creation shows the pattern.
  const std::string pattern = fileName + ".XXXXXX";
  std::string temporaryName = pattern;
  {
    File file;
    if (const int error = file.CreateUnique(temporaryName))
      throw Exception("Cannot create file " + pattern + " " + SystemMessage(error));
  }
  try {
    write(temporaryName);
    // The callback gives back no handle, so the file is opened again to flush it. The flush must
    // come before the rename, or a crash could leave fileName pointing at data that never reached
    // the disk.
    File written;
    int error = written.OpenForReading(temporaryName);
    if (error == 0) error = written.Sync();
    if (error != 0)
      throw Exception("Cannot write file " + temporaryName + " " + SystemMessage(error));
    // Until this step the old file stands untouched under its name.
    if ((error = platform::os::RenameFile(temporaryName, fileName, true)) != 0)
      throw Exception("Cannot move file " + temporaryName + " to " + fileName + "\r\n" +
                      SystemMessage(error));
  } catch (...) {
    // Also reached by exceptions of write that are no Exception. The result of the removal is
    // ignored, so the first failure is the one the caller sees.
    platform::os::RemoveFile(temporaryName);
    throw;
  }
}

int64_t FileAge64(const std::string& fileName) {
  FileTiming timing;
  FileInfo info;
  if (FindFirst(fileName, info) != 0) return -1;
  if (info.IsFolder) return 0;
  // Shifts the epoch, then changes units. For 250 nanoseconds after 1970-01-01 this is
  // 11,644,473,600 * 10,000,000 + 2 = 116,444,736,000,000,002; the division drops the odd 50
  // nanoseconds.
  return (info.ModifiedSeconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond +
         info.ModifiedNanoseconds / 100;
}

namespace {

// What Read gives for fileName as the calling thread last asked it, asked again once that is
// FileCheckMilliseconds old. Each reader keeps its own answers.
template <int64_t (*Read)(const std::string&)>
int64_t AskedRecently(const std::string& fileName) {
  // Relaxed order is enough: the interval is a lone number and no other data is published with it.
  const int interval = FileCheckMilliseconds.load(std::memory_order_relaxed);
  if (interval <= 0) return Read(fileName);
  struct TAnswer {
    int64_t Value;
    int64_t AskedAt;
  };
  // The names come from the configuration, a few dozen a thread; the bound only guards the
  // memory should a caller name many.
  constexpr size_t kMaxNames = 4096;
  thread_local std::unordered_map<std::string, TAnswer> answers;
  // Taken before Read, so an answer's age counts from before the look at the disk and a slow look
  // cannot lengthen its validity.
  const int64_t now = PerformanceCounter();
  // Widened before multiplying: an int would overflow from 2,148 ms on. The default 1,000 ms gives
  // 1,000,000,000.
  const int64_t valid = int64_t{interval} * 1'000'000;  // the counter counts nanoseconds
  const auto found = answers.find(fileName);
  // A counter that reads lower than at the last look also leads to a new look, instead of a
  // negative age that would pass as fresh.
  if (found != answers.end() && now >= found->second.AskedAt && now - found->second.AskedAt < valid)
    return found->second.Value;
  const int64_t value = Read(fileName);
  // The iterator found before Read still holds, because neither reader touches this map.
  if (found != answers.end()) {
    found->second = {value, now};
  } else {
    // Dropping all answers costs only new looks at the disk. It happens only where found is the
    // end iterator, so no entry in use is lost.
    if (answers.size() >= kMaxNames) answers.clear();
    answers.emplace(fileName, TAnswer{value, now});
  }
  return value;
}

// Returns int64_t rather than bool to fit the signature that AskedRecently takes as its template
// argument.
int64_t EntryExists(const std::string& fileName) {
  FileInfo info;
  return platform::os::GetFileInfo(fileName, info) == 0 ? 1 : 0;
}

}  // namespace

int64_t FileAgeChecked(const std::string& fileName) { return AskedRecently<FileAge64>(fileName); }

bool EntryExistsChecked(const std::string& fileName) {
  return AskedRecently<EntryExists>(fileName) != 0;
}

bool FileExists(const std::string& fileName) {
  FileInfo info;
  return !fileName.empty() && platform::os::GetFileInfo(fileName, info) == 0 && !info.IsFolder;
}

int64_t FileSize(const std::string& fileName) {
  FileInfo info;
  if (FindFirst(fileName, info) != 0) return -1;
  // A folder gives 0, just like an empty file; callers that must tell them apart need FileExists.
  return info.IsFolder ? 0 : info.Size;
}

TDateTime FileTimeToDateTime(uint32_t low, uint32_t high) {
  // The high half is widened first, as shifting a 32-bit value by 32 is undefined.
  const uint64_t fileTime = uint64_t{high} << 32 | low;
  // The file time of 1970-01-01, 116,444,736,000,000,000, is 134,774 days, less 109,205 gives
  // 25,569, the date-time of that day. The time of day is the fraction.
  return static_cast<double>(fileTime) / (86400.0 * kFileTimeUnitsPerSecond) - kDaysFrom1601To1899;
}

void ForceDirectories(const std::string& folder) {
  // FolderOf gives an empty text for a name without a folder: there is nothing to create.
  if (folder.empty()) return;
  FileInfo info;
  if (platform::os::GetFileInfo(folder, info) == 0 && info.IsFolder) return;
  platform::os::MakeFolders(folder);
}

void ListDirectory(const std::string& folder, const std::string& mask, TWideStrings& list,
                   bool directories) {
  std::vector<platform::os::FolderEntry> entries;
  if (platform::os::ListFolder(folder, entries) != 0) return;
  for (const platform::os::FolderEntry& entry : entries)
    if (entry.IsFolder == directories && platform::os::MatchesMask(entry.Name, mask))
      list.Add(entry.Name);
}

void DeleteTree(const std::string& folder, bool raiseErrors) {
  std::vector<platform::os::FolderEntry> entries;
  platform::os::ListFolder(folder, entries);
  // Links count as files here, so a link to a folder is removed itself and the recursion below
  // does not enter it. With raiseErrors the first file that cannot be deleted ends the work before
  // any sub-folder is touched.
  for (const platform::os::FolderEntry& entry : entries)
    if (!entry.IsFolder || entry.IsLink) DeleteFile(CombinePath(folder, entry.Name), raiseErrors);
  for (const platform::os::FolderEntry& entry : entries)
    if (entry.IsFolder && !entry.IsLink) DeleteTree(CombinePath(folder, entry.Name), raiseErrors);
  platform::os::RemoveFolder(folder);
}

}  // namespace zolt::XMLUtils
