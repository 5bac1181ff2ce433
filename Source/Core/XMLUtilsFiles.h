#pragma once
// The framework's file routines: text files that are either UTF-16LE after the byte-order mark
// FF FE or 8-bit in the system code page, copies, moves, deletions, ages, sizes, listings and
// tree deletion, with messages that name the file and carry the system's message.
//
// The routines marked "timed" book their duration into FileStats while StatsOn is set (at
// their start and at their end), whether they succeed or fail. Any thread may call them; the
// bookings take FileStats' own lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Source/Core/XMLClassesStats.h"
#include "Source/Core/XMLUtilsClock.h"

namespace zolt {
class TWideStrings;
}

namespace zolt::XMLUtils {

// The process-wide statistics of the timed file routines.
inline TStats FileStats;

// The whole file as text: UTF-16LE after FF FE (an odd last byte is dropped), well-formed
// UTF-8 as it stands (without the mark EF BB BF), otherwise 8-bit text in the system code page.
// Failures ("Cannot open file ", "Cannot retrieve the file size ") are re-raised with the context
// line "XMLUtils.ReadStringFromFile - FileName=" and the name. Timed.
std::string ReadStringFromFile(const std::string& fileName);

// The whole file's bytes. Failures are re-raised with the context line
// "XMLUtils.ReadAnsiStringFromFile - FileName=" and the name. Timed.
std::string ReadAnsiStringFromFile(const std::string& fileName);

// Appends text as UTF-16LE. Without rewrite an existing file is appended to as it is;
// otherwise the file (and its folder) is created new and first receives FF FE. A failure
// ("Cannot create file ", "Cannot write file ") raises with raiseErrors, else gives false.
// Timed.
bool AppendToFile(std::string_view text, const std::string& fileName, bool rewrite,
                  bool raiseErrors);

// Writes the bytes of an 8-bit text as a new file, creating its folder. A failure raises
// ("Cannot create file " name, a space and the system message; or "Cannot write file " name)
// and, while TraceErrorOn is set, is also traced. With ownerOnly the file is readable by its
// owner only (also one that existed). Timed.
void WriteAnsiStringToFile(std::string_view text, const std::string& fileName,
                           bool ownerOnly = false);

// asWide: a new UTF-16LE file with its byte-order mark; otherwise the text in the system code
// page through WriteAnsiStringToFile. Failures are re-raised with the context line
// "XMLUtils.WriteStringToFile - FileName=" and the name.
void WriteStringToFile(std::string_view text, const std::string& fileName, bool asWide);

// An XML text as the bytes of ISO-8859-15 under the declaration
// <?xml version="1.0" encoding="ISO-8859-15"?>, which replaces any declaration the text starts
// with. Characters that ISO-8859-15 lacks become character references (split out of CDATA
// sections; '?' inside comments and processing instructions).
std::string XMLWithEncoding(std::string_view xml);
// Writes XMLWithEncoding(xml). Failures are re-raised with the context line
// "XMLUtils.SaveXMLWithEncoding - FileName=" and the name. ownerOnly as for
// WriteAnsiStringToFile.
void SaveXMLWithEncoding(std::string_view xml, const std::string& fileName, bool ownerOnly = false);

// Copies a file, keeping its last-write time. With strict an existing target makes it fail and
// a failure raises "Cannot copy file " source " to " target, CR LF and the system message;
// without strict the target is overwritten and a failure gives false. Timed.
bool CopyFile(const std::string& source, const std::string& target, bool strict);

// Deletes a file; a failure raises "Cannot delete file " name, CR LF and the system message
// with raiseErrors, else gives false. Timed.
bool DeleteFile(const std::string& fileName, bool raiseErrors);

// Moves or renames a file; across file systems it is copied and the source deleted.
// replaceExisting lets it replace an existing target. A failure raises "Cannot move file "
// source " to " target, CR LF and the system message with raiseErrors, else gives false. Timed.
bool MoveFile(const std::string& source, const std::string& target, bool replaceExisting,
              bool raiseErrors);

// Writes fileName anew so that a crash never leaves half a file there: write fills a new
// temporary file beside it (named fileName + ".XXXXXX", readable by its owner only), which is
// flushed to the disk and renamed over fileName, so the file ends readable by its owner only.
// A failure removes the temporary file and raises "Cannot create file <fileName>.XXXXXX <system
// message>", "Cannot write file <temporary> <system message>" or "Cannot move file <temporary>
// to <fileName>" CR LF and the system message; an exception of write passes unchanged. Timed.
void ReplaceFile(const std::string& fileName,
                 const std::function<void(const std::string& temporaryName)>& write);

// The last-write time of the first entry matching fileName (whose last part may hold '*' and
// '?') as a file time: 100-nanosecond units since 1601-01-01 UTC. -1 when nothing matches, 0
// for a folder. Timed.
int64_t FileAge64(const std::string& fileName);

// How long a thread takes the age it last read of a file for its age on disk (FileAgeChecked),
// in milliseconds; 0 reads the disk at every check.
inline std::atomic<int> FileCheckMilliseconds{1000};

// FileAge64 as the calling thread last read it, read again once that is FileCheckMilliseconds
// old. The checks of cached grams, services files, style sheets, locale files and the trace
// file run on every request: so they cost a look at the disk a second, a missing file is taken
// for missing as long, and a change on disk is still seen within that time. Each thread keeps
// its own ages, so a check takes no lock.
int64_t FileAgeChecked(const std::string& fileName);
// Whether an entry of any kind (a file, a folder, a fifo, what a link names) is at fileName, as
// the calling thread last looked, looked at again by the same rule. Not timed.
bool EntryExistsChecked(const std::string& fileName);

// Whether fileName (taken literally, no mask) names an existing file, not a folder.
bool FileExists(const std::string& fileName);

// The size in bytes of the first entry matching fileName; -1 when nothing matches or the
// search fails.
int64_t FileSize(const std::string& fileName);

// A file time given as its two 32-bit halves as a date-time, without time-zone conversion.
TDateTime FileTimeToDateTime(uint32_t low, uint32_t high);

// Creates a missing folder with its parents; a failure is not reported.
void ForceDirectories(const std::string& folder);

// Appends to list (not cleared) the names of folder's entries that match mask (without regard
// to case), never "." or "..": only sub-folders with directories, else only files. Nothing when
// the folder does not exist.
void ListDirectory(const std::string& folder, const std::string& mask, TWideStrings& list,
                   bool directories);

// Deletes every file of folder (DeleteFile, raiseErrors passed on), then each sub-folder the
// same way, then the folder itself (that last failure is not reported). Symbolic links are
// removed, never followed.
void DeleteTree(const std::string& folder, bool raiseErrors);

}  // namespace zolt::XMLUtils
