// TZip: reading the archive's end record and central directory.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "export/Zip.h"
#include "platform/automation/HandlePtr.h"
#include "platform/os/CodePage.h"

namespace fennix {
namespace {

// The bytes 'P', 'K', 5, 6 read as a little-endian number.
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLongestSearch = 65535;
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
// The code page of names that MS-DOS and OS/2 tools wrote on Western European systems.
constexpr const char* kOemCodePage = "ibm-850";

// Little-endian fields read one after the other from a block of bytes.
class FieldReader {
 public:
  // Keeps only the pointer and checks no bounds: the block must outlive the reader and hold every
  // field read from it.
  explicit FieldReader(const unsigned char* bytes) : bytes_(bytes) {}
  std::uint16_t U16() {
    const std::uint16_t value = static_cast<std::uint16_t>(bytes_[0] | bytes_[1] << 8);
    bytes_ += 2;
    return value;
  }
  std::uint32_t U32() {
    // The low half is read in its own statement because the operands of | have no fixed order of
    // evaluation, and each U16 call moves the pointer.
    const std::uint32_t low = U16();
    return low | static_cast<std::uint32_t>(U16()) << 16;
  }

 private:
  const unsigned char* bytes_;
};

std::uint32_t Signature(const unsigned char* bytes) { return FieldReader(bytes).U32(); }

bool ReadAt(std::FILE* file, std::int64_t position, void* buffer, std::size_t size) {
  return fseeko(file, position, SEEK_SET) == 0 && std::fread(buffer, 1, size, file) == size;
}

// Reads from the file's current position. The text has the full size even after a short read, so
// callers must test ok before using it.
std::string ReadText(std::FILE* file, std::size_t size, bool* ok) {
  std::string text(size, '\0');
  *ok = std::fread(text.data(), 1, size, file) == size;
  return text;
}

std::string NotValid(const std::string& name) {
  return "\"" + name + "\"\nis not a valid Zip file.";
}

}  // namespace

// Finds the end record, then walks the central directory it describes. Entries are gathered in a
// local list and moved to directory_ only when all were read, so an exception leaves directory_
// empty.
void TZip::ReadDirectory() {
  directory_.clear();
  if (zipFileName_.empty()) return;
  platform::automation::HandlePtr<std::FILE, std::fclose> file(
      std::fopen(zipFileName_.c_str(), "rb"));
  struct stat info {};
  if (!file || fstat(fileno(file.get()), &info) != 0) {
    throw ZipException("Unable to open \n\"" + zipFileName_ + "\"");
  }
  const std::int64_t size = info.st_size;

  // The end record: at the very end, or followed by a comment of up to 64 KiB.
  unsigned char record[kEndRecordSize];
  endRecordPosition_ = -1;
  // A shorter file cannot hold an end record, and the check keeps the unsigned subtraction in the
  // search below from wrapping.
  if (size >= static_cast<std::int64_t>(kEndRecordSize)) {
    if (ReadAt(file.get(), size - kEndRecordSize, record, kEndRecordSize) &&
        Signature(record) == kEndRecordSignature) {
      endRecordPosition_ = size - kEndRecordSize;
    } else {
      const std::size_t length = static_cast<std::size_t>(
          std::min<std::int64_t>(size, static_cast<std::int64_t>(kLongestSearch)));
      std::string tail(length, '\0');
      if (ReadAt(file.get(), size - length, tail.data(), length)) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
        // Searches backwards, so the signature nearest the end of the file wins. In a 100-byte
        // file with a 10-byte comment, length is 100, the first position tried is 78, the last
        // where a whole record fits, and the record is found at 68.
        for (std::size_t at = length - kEndRecordSize + 1; at-- > 0;) {
          if (Signature(bytes + at) == kEndRecordSignature) {
            endRecordPosition_ = size - length + at;
            std::copy_n(bytes + at, kEndRecordSize, record);
            break;
          }
        }
      }
    }
  }
  if (endRecordPosition_ < 0) throw ZipException(NotValid(zipFileName_));

  FieldReader fields(record + 4);
  endRecord_.diskNumber = fields.U16();
  endRecord_.centralDirectoryDisk = fields.U16();
  endRecord_.entriesOnDisk = fields.U16();
  endRecord_.totalEntries = fields.U16();
  endRecord_.centralDirectorySize = fields.U32();
  endRecord_.centralDirectoryOffset = fields.U32();
  endRecord_.commentLength = fields.U16();
  // Implausible disk numbers mark the signature as a chance match or a damaged file; 1000 itself
  // still passes.
  if (endRecord_.diskNumber > 1000 || endRecord_.centralDirectoryDisk > 1000) {
    throw ZipException(NotValid(zipFileName_));
  }

  bool ok = true;
  fseeko(file.get(), endRecordPosition_ + kEndRecordSize, SEEK_SET);
  std::string comment = ReadText(file.get(), endRecord_.commentLength, &ok);
  // An incomplete comment is dropped without rejecting the archive.
  if (!ok) comment.clear();

  // A central directory on another disk of a set cannot be reached here: no directory.
  if (endRecord_.totalEntries > 0 && endRecord_.centralDirectoryDisk == endRecord_.diskNumber) {
    // On a single disk the start is counted back from the end record, because the stored offset
    // does not include data placed before the archive. With the end record at 1000 and a directory
    // of 200 bytes, reading starts at 800 even if the stored offset is 700.
    const std::int64_t start =
        MultiDisk()
            ? endRecord_.centralDirectoryOffset
            : endRecordPosition_ - static_cast<std::int64_t>(endRecord_.centralDirectorySize);
    std::vector<TFileInfo> entries;
    std::int64_t smallestOffset = std::numeric_limits<std::int64_t>::max();
    ok = start >= 0 && fseeko(file.get(), start, SEEK_SET) == 0;
    for (int i = 0; ok && i < endRecord_.totalEntries; ++i) {
      unsigned char header[kCentralHeaderSize];
      if (std::fread(header, 1, kCentralHeaderSize, file.get()) != kCentralHeaderSize) {
        ok = false;
        break;
      }
      FieldReader reader(header);
      TFileInfo entry;
      // The reads must keep this order, which is that of the stored header; their sizes add up to
      // its 46 bytes.
      entry.signature = reader.U32();
      entry.versionMadeBy = reader.U16();
      entry.versionNeeded = reader.U16();
      entry.flags = reader.U16();
      entry.compressionMethod = reader.U16();
      entry.time = reader.U16();
      entry.date = reader.U16();
      entry.crc32 = reader.U32();
      entry.compressedSize = reader.U32();
      entry.uncompressedSize = reader.U32();
      entry.fileNameLength = reader.U16();
      entry.extraFieldLength = reader.U16();
      entry.fileCommentLength = reader.U16();
      entry.diskNumberStart = reader.U16();
      entry.internalAttributes = reader.U16();
      entry.externalAttributes = reader.U32();
      entry.relativeOffset = reader.U32();
      if (entry.signature != kCentralHeaderSignature) {
        ok = false;
        break;
      }
      if (i == 0) {
        // The high byte names the writer's system, the low byte its version: 0x0014 gives host 0
        // and version 20, so OEM names, while 0x031E gives host 3 and the system code page. The
        // first entry decides for the whole archive.
        const int host = entry.versionMadeBy >> 8;
        const int version = entry.versionMadeBy & 0xFF;
        oemNames_ = host == 0 || host == 6 || (host == 11 && version == 50);
      }
      entry.encrypted = entry.flags & 1;
      entry.fileName = ReadText(file.get(), entry.fileNameLength, &ok);
      // Each read runs only after the previous one succeeded, since ReadText overwrites ok and
      // would hide an earlier failure.
      if (ok) entry.extraField = ReadText(file.get(), entry.extraFieldLength, &ok);
      if (ok) entry.fileComment = ReadText(file.get(), entry.fileCommentLength, &ok);
      if (!ok) break;
      // Names flagged as UTF-8 are kept; others are 8-bit text of the writer's code page.
      if (!(entry.flags & kUtf8NamesFlag)) {
        const char* codePage = oemNames_ ? kOemCodePage : platform::os::kSystemCodePage;
        // Conversion can change the number of bytes, so fileNameLength and fileCommentLength
        // remain the stored lengths, not those of these strings.
        entry.fileName = platform::os::ToUtf8(entry.fileName, codePage);
        entry.fileComment = platform::os::ToUtf8(entry.fileComment, codePage);
      }
      smallestOffset = std::min<std::int64_t>(smallestOffset, entry.relativeOffset);
      entries.push_back(std::move(entry));
    }
    if (!ok) throw ZipException("Error reading CentralFileHeader.");
    directory_ = std::move(entries);
    // The distance between where the directory lies and where the record says it lies, added to
    // the smallest entry offset. With the figures above and a smallest offset of 0, 1000 + 0 - 700
    // - 200 gives 100 bytes before the archive.
    const std::int64_t shift = endRecordPosition_ + smallestOffset -
                               endRecord_.centralDirectoryOffset - endRecord_.centralDirectorySize;
    // An offset beyond the file or a negative result makes no sense as a position, so 0 is kept
    // instead.
    dataOffset_ = MultiDisk() || smallestOffset >= size || shift < 0 ? 0 : shift;
  }
  // Converted last because oemNames_ is known only after the first entry has been read.
  comment_ =
      platform::os::ToUtf8(comment, oemNames_ ? kOemCodePage : platform::os::kSystemCodePage);
}

}  // namespace fennix
